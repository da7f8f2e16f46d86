// The launch parameters: the program's own file name carries the edition, the game
// package and the campaign identifiers; a launcher may add a game package on the
// command line.
#pragma once

#include <optional>
#include <string>

#include "acquire/app_record.h"

struct FileNameParameters {
  std::wstring type;      // part 1, empty when not taken
  std::wstring package;   // stored only when longer than 3 characters
  std::wstring openId;    // stored only when longer than 2 characters and all digits
  std::wstring gameId;    // stored only when not empty and all digits
  bool taken = false;     // the name had 4 or more parts
};

// Parses the file name (without folder and extension). Logs the parts it found
// under "QrDownloaderModel::init".
FileNameParameters parseFileNameParameters(const std::wstring& fileName);

// Parses the launcher's command line; an "apkurl" gives one game package.
// Logs "cmdline is %s, %s, %s" when at least one key=value pair was found.
std::optional<AppRecord> parseCommandLineParameters(const std::wstring& commandLine);
