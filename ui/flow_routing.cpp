/*
 * Turns the end of an installation, together with the campaign list, into an EndDecision, and
 * builds the emulator arguments that the chosen route passes on.
 */
#include "ui/flow_routing.h"

namespace flow {

std::wstring appArgument(const AppRecord& e) {
  // Example: a record that is not from the app store, with package p and gameId g, gives
  // "apk=|show=true|package=p|downloadgameid=g".
  std::wstring arg = L"apk=|show=true|package=" + e.package;
  if (e.fromAppStore) {
    return arg + L"|downloadapkurl=" + e.apkUrl + L";S.package=" + e.package + L";S.appname=" + e.name +
           L";S.appicon=" + e.pictureUrl + L";S.appsize=96";
  }
  if (!e.gameId.empty()) return arg + L"|downloadgameid=" + e.gameId;
  // A record that is not from the store and has an apkUrl, or has neither gameId nor package,
  // yields an empty argument, which sends routeInstallEnded to DownloadPackages.
  if (!e.package.empty() && e.apkUrl.empty()) return arg + L"|downloadpackage=" + e.package;
  return {};
}

std::wstring launchArgument(const std::wstring& gameId, const std::wstring& package) {
  if (!gameId.empty()) return L"downloadgameid=" + gameId + L"|package=" + package;
  if (!package.empty()) return L"downloadpackage=" + package + L"|package=" + package;
  return {};
}

EndDecision routeInstallEnded(bool stopped, bool success, const std::wstring& launchGameId,
                              const std::wstring& launchPackage, const AppList& apps) {
  EndDecision d;
  // A stopped flow keeps the default Ignore route.
  if (stopped) return d;
  if (!launchGameId.empty()) {
    d.route = EndRoute::StartLaunchGame;
    d.withShortcut = true;
    return d;
  }
  // Only the first campaign record is ever looked at; with no records, a launch package starts the
  // game without a shortcut.
  if (apps.empty()) {
    if (!launchPackage.empty()) d.route = EndRoute::StartLaunchGame;
    else d.route = success ? EndRoute::FinishedPage : EndRoute::StayFinished;
    return d;
  }
  d.argument = appArgument(apps.front());
  d.route = d.argument.empty() ? EndRoute::DownloadPackages : EndRoute::RunEmulator;
  return d;
}

}  // namespace flow
