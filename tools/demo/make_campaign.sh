#!/usr/bin/env bash
# Writes the demo campaign into the folder the local services serve:
#   make_campaign.sh <served folder> <host:port> <stand-in program> [openid]
#
# With CORVANE_SIGNING_STATE set to the state folder of the running local services,
# each full installer is wrapped into a PE image and signed by the test publisher
# (corvane-services --sign-installer), as the installer only runs signed installers.
#
#   cv/duzudidov                       edition catalogue, all six editions
#   download/demo/zeruzu_e<N>.exe      the stand-in full installer of edition N, with
#                                      its settings appended (slow enough to watch),
#                                      signed by the test publisher
#   mnq/properties/<openid>.json       campaign configuration, format "data"
#   player_files/openidconfig/<openid>.data   the same on the content-delivery host
#   img/*.jpg, img/*.png               generated campaign images
#   download/apk/demo_game.apk         a game package (2 MiB of random bytes)
#
# The campaign's record has an apk URL and no game id, so the installer downloads the
# package itself and installs it through the console program.
set -euo pipefail
root=$1
host=$2
standin=$3
openid=${4:-100234}
base="https://$host"
services_program=${CORVANE_SERVICES_PROGRAM:-$(dirname "$standin")/../services/corvane-services}

mkdir -p "$root/cv" "$root/download/demo" "$root/mnq/properties" "$root/player_files/openidconfig" \
  "$root/img" "$root/download/apk"

# The full installer of each edition: the stand-in with its settings appended.
sections=("mnq" "mnq4" "mnq64" "mnq9" "mnq5" "mnq5(64)")
catalogue="{"
for edition in 0 1 2 3 4 5; do
  file="$root/download/demo/zeruzu_e$edition.exe"
  cp "$standin" "$file"
  printf '\n#corvane-standin-settings\nedition=%s\nprogress=6\ndelay_ms=%s\nhost=exit\n' \
    "$edition" "${DEMO_INSTALL_STEP_MS:-400}" >> "$file"
  if [ -n "${CORVANE_SIGNING_STATE:-}" ]; then
    "$services_program" --sign-installer "$file" "$file.signed" --state "$CORVANE_SIGNING_STATE"
    mv "$file.signed" "$file"
  fi
  [ "$edition" -gt 0 ] && catalogue+=","
  catalogue+="\"${sections[$edition]}\":{\"url\":\"$base/download/demo/zeruzu_e$edition.exe\","
  catalogue+="\"url_spare\":\"$base/download/demo/zeruzu_e$edition.exe\",\"ver\":\"9.0.2026\",\"vershow\":\"9.0\"}"
done
catalogue+="}"
printf '%s\n' "$catalogue" > "$root/cv/duzudidov"

# Campaign images, drawn by ImageMagick (the same seed gives the same pictures).
image() { convert -seed 7 -size "$1" "plasma:$2" -blur 0x1 "$root/img/$3"; }
image 640x400 "#1d3b6e-#3a8fd8" install_bg.jpg
image 960x540 "#2b5876-#4e4376" launch_h.jpg
image 540x960 "#4e4376-#2b5876" launch_v.jpg
image 1280x720 "#0f2027-#2c5364" wallpaper.jpg
image 256x256 "#f7971e-#ffd200" game_icon.png
image 256x256 "#ff512f-#dd2476" desktop_icon.png

# The game package: larger than 1 MiB, so the installer keeps it.
head -c 2097152 /dev/urandom > "$root/download/apk/demo_game.apk"

campaign=$(cat <<JSON
{"code":0,"data":{
  "packageName":"com.example.game",
  "installFileName":"演示游戏",
  "installApkUrl":"$base/download/apk/demo_game.apk",
  "playerLoadingBgH":"$base/img/launch_h.jpg",
  "playerLoadingBgV":"$base/img/launch_v.jpg",
  "startupTitle":"Corvane 演示",
  "desktopGameIco":"$base/img/game_icon.png",
  "desktopGamePng":"$base/img/desktop_icon.png",
  "desktopGameName":"演示游戏",
  "installBg":"$base/img/install_bg.jpg",
  "desktopWallpaper":"$base/img/wallpaper.jpg",
  "generateIcon":1,
  "resolution":"1280,720,240",
  "cleanmodel":1,
  "blockAds":0,
  "xapk":0
}}
JSON
)
printf '%s\n' "$campaign" > "$root/mnq/properties/$openid.json"
printf '%s\n' "$campaign" > "$root/player_files/openidconfig/$openid.data"
