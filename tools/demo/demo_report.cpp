// corvane-demo-report <services state folder>
//
// Prints, as Markdown, what the installer left on the machine root named by
// CORVANE_MACHINE: the edition's registry values, the install folder, data.ini,
// the desktop shortcuts, the emulator programs the stand-ins recorded and the
// telemetry batches the local collection service accepted.
#include <rapidjson/document.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "acquire/config_imp.h"
#include "telemetry/machine_identity.h"
#include "tools/services/telemetry_collection.h"
#include "utility/codec.h"
#include "utility/machine.h"
#include "utility/registry.h"
#include "utility/shell_link.h"

namespace fs = std::filesystem;

namespace {

// Every wide string in the report goes through this UTF-8 conversion before it reaches printf.
std::string narrow(const std::wstring& text) { return utility::wideToUtf8(text); }

// Reads the file as raw bytes, with no line-ending translation; when the file cannot be opened the
// result is an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Prints the Registry section and returns InstallDir as read; main skips the install-folder,
// data.ini and JSON-lines sections when this comes back empty.
std::wstring installFolderFromRegistry() {
  std::wstring key = ConfigImp::instance().getRegistryKey();
  std::wstring folder, version;
  utility::reg::readString(utility::reg::HKEY_CURRENT_USER, key, L"InstallDir", folder);
  utility::reg::readString(utility::reg::HKEY_CURRENT_USER, key, L"Version", version);
  std::printf("## Registry\n\n");
  std::printf("- `HKEY_CURRENT_USER\\%s`: InstallDir = `%s`, Version = `%s`\n", narrow(key).c_str(),
              narrow(folder).c_str(), narrow(version).c_str());
  std::wstring pcid;
  std::wstring identityKey = utility::utf8ToWide(identity::kRegistryKey);
  // Only the length of the protected identifier is printed, never its content, and the line
  // appears only when the read succeeds.
  if (utility::reg::readString(utility::reg::HKEY_CURRENT_USER, identityKey, utility::utf8ToWide(identity::kProtectedValue), pcid))
    std::printf("- `HKEY_CURRENT_USER\\%s`: %s present (%zu characters, encrypted machine identifier)\n",
                identity::kRegistryKey, identity::kProtectedValue, pcid.size());
  std::printf("\n");
  return folder;
}

// Recursively lists each regular file with its size. Collecting into a std::map sorts the lines by
// relative path, so the output does not depend on the order the directory returns.
void listFolder(const std::wstring& windowsFolder) {
  std::string host = utility::machine::toHostPath(windowsFolder);
  std::printf("## Install folder `%s`\n\n(host folder `%s`)\n\n", narrow(windowsFolder).c_str(), host.c_str());
  std::error_code error;
  // An empty host path and a path that is not a directory both print "missing".
  if (host.empty() || !fs::is_directory(host, error)) {
    std::printf("missing\n\n");
    return;
  }
  std::map<std::string, std::uintmax_t> entries;
  for (auto it = fs::recursive_directory_iterator(host, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // The error_code overloads keep iteration from throwing; the first error ends the listing with
    // whatever was gathered so far.
    if (error) break;
    if (!it->is_regular_file()) continue;
    entries[fs::relative(it->path(), host).string()] = it->file_size();
  }
  for (auto& [name, size] : entries) std::printf("- `%s` (%ju bytes)\n", name.c_str(), size);
  std::printf("\n");
}

// Prints the file as an ini code block, or "missing" with its host path when it does not exist.
void printFile(const char* title, const std::string& hostPath) {
  std::printf("## %s\n\n", title);
  std::error_code error;
  if (!fs::exists(hostPath, error)) {
    std::printf("missing (`%s`)\n\n", hostPath.c_str());
    return;
  }
  // The W profile functions write the ANSI code page, the A ones bytes as given
  // (UTF-8 for the title): show each line in whichever it is.
  std::istringstream lines(readAll(hostPath));
  std::printf("```ini\n");
  for (std::string line; std::getline(lines, line);) {
    // Drops the CR of a CRLF line ending so it does not end up in the printed line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line counts as UTF-8 when converting it to wide and back gives the same bytes (plain ASCII
    // always does); a line that does not round-trip is decoded from the ANSI code page instead.
    bool utf8 = utility::wideToUtf8(utility::utf8ToWide(line)) == line;
    std::printf("%s\n", utf8 ? line.c_str() : narrow(utility::ansiToWide(line)).c_str());
  }
  std::printf("```\n\n");
}

// Only .lnk files are considered. Files that fail to decode get a bullet but are not counted, so
// "none" means no decodable shortcut; an unreadable desktop folder ends the loop at once and also
// prints "none".
void listShortcuts() {
  std::wstring desktop = utility::machine::desktopDir();
  std::string host = utility::machine::toHostPath(desktop);
  std::printf("## Desktop shortcuts (`%s`)\n\n", narrow(desktop).c_str());
  std::error_code error;
  int count = 0;
  for (auto it = fs::directory_iterator(host, error); it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().extension() != ".lnk") continue;
    utility::shelllink::ShellLink link;
    if (!utility::shelllink::decode(readAll(it->path().string()), link)) {
      std::printf("- `%s`: not a shell link\n", it->path().filename().c_str());
      continue;
    }
    ++count;
    std::printf("- `%s` -> `%s`", it->path().filename().c_str(), narrow(link.targetPath).c_str());
    if (!link.arguments.empty()) std::printf(" arguments `%s`", narrow(link.arguments).c_str());
    if (!link.iconLocation.empty()) std::printf(" icon `%s`", narrow(link.iconLocation).c_str());
    std::printf("\n");
  }
  if (count == 0) std::printf("none\n");
  std::printf("\n");
}

// Prints each nonempty line as-is in backticks. A missing file reads no lines and prints "none".
void printJsonLines(const char* title, const std::string& hostPath) {
  std::printf("## %s\n\n", title);
  std::ifstream in(hostPath);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    std::printf("- `%s`\n", line.c_str());
    ++count;
  }
  if (count == 0) std::printf("none\n");
  std::printf("\n");
}

// One numbered line per stored batch. A body that is not a JSON array, or does not parse, prints
// only the status and count.
void printTelemetry(const std::string& stateFolder) {
  std::printf("## Telemetry batches received by the collection service\n\n");
  auto batches = services::readCollectedBatches(services::telemetryStoreFile(stateFolder));
  if (batches.empty()) std::printf("none\n");
  int index = 0;
  for (const auto& batch : batches) {
    // The count comes from the stored batch, not from the events parsed out of its body, so the
    // two can differ.
    std::printf("%d. %s, %zu events:", ++index, batch.accepted ? "accepted" : "REJECTED", batch.count);
    rapidjson::Document body;
    body.Parse(batch.body.c_str());
    if (body.IsArray()) {
      for (auto& event : body.GetArray()) {
        // Events without a string eventKey are skipped entirely, including their properties; of
        // the properties, only the three listed keys are shown, and only when their values are
        // strings.
        if (!event.IsObject() || !event.HasMember("eventKey") || !event["eventKey"].IsString()) continue;
        std::printf(" `%s`", event["eventKey"].GetString());
        if (event.HasMember("properties") && event["properties"].IsObject()) {
          for (const char* key : {"failure_reason", "cancel_reason", "link_address"}) {
            auto found = event["properties"].FindMember(key);
            if (found != event["properties"].MemberEnd() && found->value.IsString())
              std::printf(" (%s=%s)", key, found->value.GetString());
          }
        }
      }
    }
    std::printf("\n");
  }
  std::printf("\n");
}

}  // namespace

// Exits with 2 when the services state folder argument is missing.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: CORVANE_MACHINE=<root> corvane-demo-report <services state folder>\n");
    return 2;
  }
  std::printf("# Corvane installer demo report\n\n");
  std::printf("Machine root: `%s`\n\n", utility::machine::root().c_str());
  std::wstring folder = installFolderFromRegistry();
  // Adds a trailing backslash so relative names join correctly: C:\App becomes C:\App\, and
  // data.ini then resolves to C:\App\data\data.ini.
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  if (!folder.empty()) {
    listFolder(folder);
    printFile("data.ini", utility::machine::toHostPath(folder + L"data\\data.ini"));
    std::string host = utility::machine::toHostPath(folder);
    printJsonLines("Programs the stand-ins recorded (standin.jsonl)", host + "/standin.jsonl");
    printJsonLines("Console commands to emulator instance 0 (instance0.jsonl)", host + "/instance0.jsonl");
  }
  // The shortcuts and telemetry sections are printed even when the registry gave no install
  // folder.
  listShortcuts();
  printTelemetry(argv[1]);
  return 0;
}
