// The stand-in for the outside programs of the emulator.
//
// Switches come from key=value lines appended to the program file after the line
// kEmbeddedMarker (a copy served by the local services can carry them), then from
// "standin.ini" beside the running program, then from the environment variable
// CORVANE_STANDIN ("key=value;key=value"); a later source wins. Keys:
//   result    success (default) | fail | hang | silent (ends without a message)
//   code      the error code posted with 11124 (default 1603)
//   progress  how many 11126 messages are posted, a pause before each (default 3)
//   burst     how many further 11126 messages are posted back to back, without a
//             pause, before the result (default 0; wParam counts from 0)
//   start_after  a file name: the full installer waits (up to 2 min) for that file
//             in its install folder before it posts anything (a test's go-ahead)
//   delay_ms  pause before each step, for slow runs (default 0)
//   version   the "Version" value written (default: from the file name zeruzu_<v>.exe)
//   edition   0..5, the edition whose registry key and shortcut are written (default 3)
//   exit      the full installer's exit code (default 0)
//   host      qrhost.exe and friends: "stay" (default) runs until stopped, "exit" ends
//
// Every run appends one JSON line to "standin.jsonl" in the program's folder (the
// full installer: in the install folder): {"program":..., "args":[...], "pid":...,
// "commandLine":...} (the Windows command line, when the starter passed it on).
// qrconsole.exe appends what it did to instance 0 to "instance0.jsonl" there. The
// full installer appends {"pid":..., "posted":..., "refused":...} (its window
// messages, and how many of them the installer's endpoint refused) to
// "standin_posts.jsonl" in the install folder once it has posted its result.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace standin {

inline constexpr const char* kEmbeddedMarker = "\n#corvane-standin-settings\n";

// The stand-in's bytes with settings appended ("key=value" lines).
inline std::string withEmbeddedSettings(const std::string& program, const std::string& lines) {
  return program + kEmbeddedMarker + lines + "\n";
}

using Settings = std::map<std::string, std::string>;

Settings readSettings(const std::string& programFolder);
std::string jsonString(const std::string& text);
void appendLine(const std::string& hostFile, const std::string& line);
void recordRun(const std::string& hostFolder, const std::string& program, const std::vector<std::string>& args);

int runFullInstaller(const std::string& self, const std::vector<std::string>& args, const Settings& settings);
int runEmulatorProgram(const std::string& self, const std::vector<std::string>& args, const Settings& settings);
int runConsole(const std::string& self, const std::vector<std::string>& args, const Settings& settings);

}  // namespace standin
