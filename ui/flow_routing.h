// Where the installer goes when the installation has ended: the finished page, the
// game-package download, or the emulator started straight away with a game.
#pragma once

#include <string>

#include "acquire/app_record.h"

namespace flow {

enum class EndRoute {
  Ignore,             // an install error was shown before
  StartLaunchGame,    // startEmulatorForLaunch, shortcut when withShortcut, then quit
  FinishedPage,       // page 3, finished
  StayFinished,       // finished, the window stays on its page
  RunEmulator,        // runPlayer(argument), hide, quit
  DownloadPackages,   // page 2 and the game-package worker
};

struct EndDecision {
  EndRoute route = EndRoute::Ignore;
  std::wstring argument;      // for RunEmulator
  bool withShortcut = false;  // for StartLaunchGame
};

EndDecision routeInstallEnded(bool stopped, bool success, const std::wstring& launchGameId,
                              const std::wstring& launchPackage, const AppList& apps);

// The emulator argument that opens a record of the campaign list.
std::wstring appArgument(const AppRecord& record);

// The argument of startEmulatorForLaunch.
std::wstring launchArgument(const std::wstring& gameId, const std::wstring& package);

}  // namespace flow
