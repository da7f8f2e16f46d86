/*
 * Checks the decision taken when the installer ends, and the launch argument builder.
 * routeInstallEnded maps the stopped and success flags, a launch game id or package and the app
 * list to a route and an argument, and the table below pins each route. launchArgument joins a
 * game id or a package with the package, putting the game id first.
 */
#include <gtest/gtest.h>

#include "ui/flow_routing.h"

using namespace flow;

namespace {
// Builds one app record; every record gets the same name and picture URL, which show up in the
// app-store argument.
AppRecord record(std::wstring url, std::wstring package, std::wstring gameId, bool store) {
  AppRecord r;
  r.apkUrl = url;
  r.package = package;
  r.gameId = gameId;
  r.fromAppStore = store;
  r.name = L"Game";
  r.pictureUrl = L"https://h/p.png";
  return r;
}
}  // namespace

// Being stopped ignores everything. A launch game id or package starts the launch game even with
// an empty list or a failure. An empty list gives the finished page on success and stays finished
// on failure. A store record, a record with a game id, or one with no URL runs the emulator with
// the argument shown. Records with URLs lead to a package download.
TEST(InstallEndedRouting, Table) {
  AppList none;
  AppList store{record(L"https://h/a.apk", L"com.a", L"", true)};
  AppList byId{record(L"https://h/a.apk", L"com.a", L"77", false)};
  AppList byPackage{record(L"", L"com.a", L"", false)};
  AppList file{record(L"https://h/a.apk", L"com.a", L"", false), record(L"https://h/b.apk", L"com.b", L"", false)};
  struct Case {
    const char* name;
    bool stopped, success;
    std::wstring gameId, package;
    const AppList* apps;
    EndRoute route;
    std::wstring argument;
  } cases[] = {
      {"after an install error", true, true, L"5", L"com.x", &file, EndRoute::Ignore, L""},
      {"launch game id wins over the list", false, true, L"5567", L"com.x", &file, EndRoute::StartLaunchGame, L""},
      {"launch package, empty list", false, false, L"", L"com.x", &none, EndRoute::StartLaunchGame, L""},
      {"nothing more to do", false, true, L"", L"", &none, EndRoute::FinishedPage, L""},
      {"failure, nothing to do", false, false, L"", L"", &none, EndRoute::StayFinished, L""},
      {"from the app store", false, true, L"", L"", &store, EndRoute::RunEmulator,
       L"apk=|show=true|package=com.a|downloadapkurl=https://h/a.apk;S.package=com.a;S.appname=Game;"
       L"S.appicon=https://h/p.png;S.appsize=96"},
      {"by game id", false, true, L"", L"", &byId, EndRoute::RunEmulator,
       L"apk=|show=true|package=com.a|downloadgameid=77"},
      {"by package", false, true, L"", L"", &byPackage, EndRoute::RunEmulator,
       L"apk=|show=true|package=com.a|downloadpackage=com.a"},
      {"a package file to fetch", false, true, L"", L"", &file, EndRoute::DownloadPackages, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndDecision d = routeInstallEnded(c.stopped, c.success, c.gameId, c.package, *c.apps);
    EXPECT_EQ(d.route, c.route);
    EXPECT_EQ(d.argument, c.argument);
  }
  // withShortcut is checked only for a successful launch by game id with an empty list.
  EXPECT_TRUE(routeInstallEnded(false, true, L"1", L"", none).withShortcut);
}

// A game id takes priority and adds the package after it; with only a package, the package appears
// twice; with neither, the argument is empty.
TEST(InstallEndedRouting, LaunchArgument) {
  EXPECT_EQ(launchArgument(L"5567", L"com.a"), L"downloadgameid=5567|package=com.a");
  EXPECT_EQ(launchArgument(L"", L"com.a"), L"downloadpackage=com.a|package=com.a");
  EXPECT_EQ(launchArgument(L"", L""), L"");
}
