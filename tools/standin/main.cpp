// Multi-call entry: the program's own file name chooses the role, so a copy that
// was downloaded under an installer name runs as the full installer.
#include <cctype>
#include <clocale>
#include <string>
#include <vector>

#include "tools/standin/standin.h"
#include "utility/codec.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  std::string self = argc > 0 ? argv[0] : "";
  std::string name = self.substr(self.find_last_of('/') == std::string::npos ? 0 : self.find_last_of('/') + 1);
  std::string folder = self.find('/') == std::string::npos ? "." : self.substr(0, self.find_last_of('/'));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  standin::Settings settings = standin::readSettings(folder);

  // Windows file names ignore case: "QRHOST.EXE" is still the emulator's program.
  std::string role = name;
  for (char& c : role) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (role == "qrconsole.exe") return standin::runConsole(self, args, settings);
  if (role == "qrhost.exe" || role == "qrmulti.exe" || role == "qrmultiex.exe" || role == "bugreport.exe")
    return standin::runEmulatorProgram(self, args, settings);
  return standin::runFullInstaller(self, args, settings);
}
