// Fuzz targets that read their input from a file on the machine: the shell link
// reader of the platform layer (the parser in memory, then the short reader that
// resolves a shortcut from its file).
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_target.h"
#include "utility/machine.h"
#include "utility/shell_link.h"
#include "utility/usystem.h"

namespace corvane_fuzz {

int shellLink(const std::uint8_t* data, std::size_t size) {
  prepareMachine();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  utility::shelllink::ShellLink link;
  if (utility::shelllink::decode(bytes, link)) {
    // Whatever was read can be written again, and that reads back.
    utility::shelllink::ShellLink again;
    check(utility::shelllink::decode(utility::shelllink::encode(link), again), "encode(decode(x)) decodes");
  }

  const std::wstring path = L"C:\\fuzz\\input.lnk";
  std::string host = utility::machine::toHostPath(path);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ignored);
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::wstring target;
  utility::usystem::resolveShortcutFromFile(path, target);
  return 0;
}

}  // namespace corvane_fuzz
