#!/usr/bin/env bash
# Runs one installation of the demo against the local services:
#   run_demo.sh <build folder> <output folder>
#
# Makes a demo machine root (C: and D: with quotas), starts corvane-services with the
# demo campaign, and starts a copy of the installer named like a launcher would name
# it. With a display the user clicks through the window; without one the same runs
# under Xvfb, driven by xdotool, with a screenshot of each page. Leaves the log,
# screenshots and report.md in the output folder and stops everything it started.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
# Only what an earlier demo left there is removed.
for old in machine served services bin screens path report.md downloader.log xvfb.display xvfb.log opened_urls.txt; do
  rm -rf "${out:?}/$old"
done

machine=$out/machine
served=$out/served
state=$out/services
bin=$out/bin
screens=$out/screens
# No game id in the name: with one the emulator would fetch the game itself and the
# installer would skip its game-package page.
launch_name=${DEMO_LAUNCH_NAME:-Corvane9_com.example.game_100234_x.exe}
deadline_s=${DEMO_DEADLINE_SECONDS:-180}
mkdir -p "$machine/drive_c" "$machine/drive_d" "$served" "$state" "$bin" "$screens"

started=()
cleanup() {
  local pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    pid=${started[$i]}
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
say() { printf 'demo: %s\n' "$*"; }

# ---- the machine: C: and D: with quotas, Windows 10 64-bit ----
cat > "$machine/machine.ini" <<'INI'
[system]
reported_version=6.2
reported_build=9200
real_version=10.0
real_build=19045
architecture=amd64
codepage=936
network=connected
user=demo

[drive C]
path=drive_c
type=fixed
filesystem=NTFS
ssd=0
quota_mib=51200

[drive D]
path=drive_d
type=fixed
filesystem=NTFS
ssd=1
quota_mib=20480
INI
export CORVANE_MACHINE=$machine
# A machine where the product family ran before: its roaming folder exists, so the
# campaign's window images can be stored there.
mkdir -p "$machine/drive_c/users/demo/AppData/Roaming/rizozorizava"

# ---- the local services ----
"$build/tools/services/corvane-services" --root "$served" --state "$state" \
  --fault-prefix /download/ --slow "${DEMO_DOWNLOAD_BLOCK_MS:-25}" > "$state/services.out" 2> "$state/services.err" &
started+=($!)
port=""
for _ in $(seq 200); do
  port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$state/services.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { cat "$state/services.err"; say "the local services did not start"; exit 1; }
hostport=127.0.0.1:$port
say "local services on $hostport"
CORVANE_SIGNING_STATE=$state "$here/make_campaign.sh" "$served" "$hostport" "$build/tools/standin/corvane-standin"
for name in RESOURCE CONFIG CDN TELEMETRY WEB; do export "CORVANE_${name}_HOST=$hostport"; done
export CORVANE_CA_BUNDLE=$state/ca.pem
export CORVANE_INSTALLER_PUBLISHER="Corvane Test Publisher"  # the signer of the demo's installers

# ---- the installer, alone under its launch name (it stops emulator programs itself) ----
cp "$build/app/corvane-installer" "$bin/$launch_name"
# Links and help pages open through xdg-open: record them instead of opening a browser.
mkdir -p "$out/path"
printf '#!/bin/sh\necho "$@" >> "%s/opened_urls.txt"\n' "$out" > "$out/path/xdg-open"
chmod +x "$out/path/xdg-open"
export PATH="$out/path:$PATH"

log_file() { find "$machine/drive_c/users" -name downloader.log 2>/dev/null | head -n 1; }
log_has() { local f; f=$(log_file); [ -n "$f" ] && grep -aq -- "$1" "$f"; }
wait_log() {  # pattern, seconds
  local end=$((SECONDS + $2))
  while ((SECONDS < end)); do
    log_has "$1" && return 0
    kill -0 "$installer" 2>/dev/null || { log_has "$1"; return; }
    sleep 0.1
  done
  return 1
}

if [ -n "${DISPLAY:-}" ] && [ -z "${DEMO_HEADLESS:-}" ]; then
  say "starting the installer on $DISPLAY; click through its window"
  "$bin/$launch_name" &
  installer=$!
  started+=($installer)
  wait "$installer" || true
else
  # ---- headless: Xvfb, xdotool, screenshots ----
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9> "$out/xvfb.display" 2> "$out/xvfb.log" &
  started+=($!)
  for _ in $(seq 100); do [ -s "$out/xvfb.display" ] && break; sleep 0.05; done
  [ -s "$out/xvfb.display" ] || { say "Xvfb did not start"; exit 1; }
  export DISPLAY=:$(head -n 1 "$out/xvfb.display")
  say "Xvfb on $DISPLAY"
  "$bin/$launch_name" &
  installer=$!
  started+=($installer)

  window=""
  find_window() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$installer" 2>/dev/null); do
      # the main window is 640 pixels wide; the shadow and the boxes are not
      if xdotool getwindowgeometry "$id" 2>/dev/null | grep -q 'Geometry: 640x'; then window=$id; return 0; fi
    done
    return 1
  }
  shot_number=0
  shot() {  # name: the main window and its surroundings
    shot_number=$((shot_number + 1))
    local file x y
    file=$(printf '%s/%02d-%s.png' "$screens" "$shot_number" "$1")
    eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null || echo X=0 Y=0)"
    x=$((X > 60 ? X - 60 : 0)); y=$((Y > 60 ? Y - 60 : 0))
    import -display "$DISPLAY" -window root -crop "760x564+$x+$y" +repage "$file" 2>/dev/null \
      && say "screenshot $(basename "$file")" || say "screenshot $1 failed"
  }
  click() {  # x y in window coordinates
    xdotool mousemove --window "$window" "$1" "$2" sleep 0.1 click 1
  }

  end=$((SECONDS + 30))
  until find_window; do
    ((SECONDS < end)) && kill -0 "$installer" 2>/dev/null || { say "no main window appeared"; exit 1; }
    sleep 0.1
  done
  say "main window $window"
  # The ready controls appear once the process watch found no emulator running.
  wait_log "has net?" 20 || true
  sleep 1
  shot ready
  # The licence option is selected by the layout; the click is repeated until the
  # download starts (the button shows once the emulator check has answered).
  clicked=0
  for _ in 1 2 3 4 5; do
    click 320 284
    if wait_log "start download player\|downloader_start_install\|installer has downloaded" 3; then clicked=1; break; fi
  done
  ((clicked)) || { shot no-start; say "the install click did not start the download"; exit 1; }
  say "install clicked"
  sleep 1.5
  log_has "download file success" || shot downloading
  wait_log "install player wait" 60 && sleep 1.5 && shot installing
  if wait_log "apkPath:" 60; then sleep 1.2; shot game-package; fi
  # Without a game package to fetch the finished page offers the start button.
  end=$((SECONDS + deadline_s))
  while kill -0 "$installer" 2>/dev/null && ((SECONDS < end)); do
    if log_has "start save config" && ! log_has "apkPath:"; then
      sleep 3
      if kill -0 "$installer" 2>/dev/null && find_window; then
        shot finished
        click 320 284
      fi
      break
    fi
    log_has "apkPath:" && break
    sleep 0.2
  done
  end=$((SECONDS + deadline_s))
  while kill -0 "$installer" 2>/dev/null && ((SECONDS < end)); do sleep 0.2; done
  if kill -0 "$installer" 2>/dev/null; then
    find_window && shot stuck
    say "the installer did not end within ${deadline_s}s"
    exit 1
  fi
fi
wait "$installer" 2>/dev/null || true
say "the installer ended"

# Let the collection service take the reporter's last batch before the report.
sleep 0.5
cp "$(log_file)" "$out/downloader.log" 2>/dev/null || true
"$build/tools/demo/corvane-demo-report" "$state" > "$out/report.md"
{
  echo "## Screenshots"
  echo
  for f in "$screens"/*.png; do [ -e "$f" ] && echo "- screens/$(basename "$f")"; done
  echo
  echo "## Pages opened through the shell"
  echo
  if [ -s "$out/opened_urls.txt" ]; then sed 's/^/- /' "$out/opened_urls.txt"; else echo "none"; fi
} >> "$out/report.md"
cat "$out/report.md"
say "output in $out (report.md, screens/, downloader.log, machine/)"
# The road ends with the emulator started: the stand-in records its start.
if ! find "$machine" -name standin.jsonl -exec grep -l '"program":"qrhost.exe"' {} + 2>/dev/null | grep -q .; then
  say "the installation did not complete (no emulator start recorded)"
  exit 1
fi
