// Shared pieces of the install tests: the stand-in program, its JSON-lines records
// and a recorder for the installer's window messages.
#pragma once

#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_machine.h"
#include "utility/task.h"
#include "utility/window_ipc.h"

namespace install_test {

// CORVANE_BINARY_DIR must be defined at build time; the program is taken from the tools/standin
// build output.
inline std::string standinBinary() { return std::string(CORVANE_BINARY_DIR) + "/tools/standin/corvane-standin"; }

// Copies the stand-in to a Windows path of the machine (its name picks its role).
inline void placeStandin(const testing_support::TestMachine& machine, const std::wstring& windowsPath) {
  std::string host = machine.host(windowsPath);
  // copy_file does not create missing folders, so the parent is created first.
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::filesystem::copy_file(standinBinary(), host, std::filesystem::copy_options::overwrite_existing);
  // Sets owner read, write and execute, so the copy can be run as a program.
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
}

// One run recorded in standin.jsonl; commandLine stays empty when the record has none.
struct Record {
  std::string program;
  std::vector<std::string> args;
  std::string commandLine;
  int pid = 0;
};

inline std::vector<rapidjson::Document> readJsonLines(const std::string& hostPath) {
  std::vector<rapidjson::Document> docs;
  std::ifstream in(hostPath);
  for (std::string line; std::getline(in, line);) {
    // Blank lines are skipped. A line that fails to parse still adds a document, which readRuns
    // drops through its IsObject check.
    if (line.empty()) continue;
    docs.emplace_back();
    docs.back().Parse(line.c_str());
  }
  return docs;
}

inline std::vector<Record> readRuns(const std::string& hostFolder) {
  std::vector<Record> runs;
  // The records are read from standin.jsonl directly inside the given host folder.
  for (auto& d : readJsonLines(hostFolder + "/standin.jsonl")) {
    if (!d.IsObject()) continue;
    Record r;
    r.program = d["program"].GetString();
    for (auto& a : d["args"].GetArray()) r.args.push_back(a.GetString());
    if (d.HasMember("commandLine")) r.commandLine = d["commandLine"].GetString();
    r.pid = d["pid"].GetInt();
    runs.push_back(r);
  }
  return runs;
}

// onUiThread records whether the message was handled on the UI thread.
struct Message {
  unsigned id;
  long long wParam;
  bool onUiThread;
};

class MessageRecorder : public utility::IWindowIPCHandle {
 public:
  // Every message is kept in arrival order and answered with 0; the last parameter is ignored.
  long onHandleWindowIPC(unsigned message, long long wParam, long long) override {
    messages.push_back({message, wParam, utility::UiDispatcher::isUiThread()});
    return 0;
  }
  std::vector<Message> messages;
};

}  // namespace install_test
