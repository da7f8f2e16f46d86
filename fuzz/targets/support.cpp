/*
 * Support shared by the fuzz targets. It provides a one-time setup that points the machine layer
 * at a fresh temporary directory, a check that aborts so the fuzzer records a failure, and a
 * byte-to-wide decoder whose first byte picks the encoding.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "fuzz/fuzz_target.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"

namespace corvane_fuzz {

void prepareMachine() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  const char* existing = std::getenv("CORVANE_MACHINE");
  // A CORVANE_MACHINE that is already set and not empty is kept; otherwise a randomly named
  // directory is created, exported, and the machine layer reloads from it.
  if (existing != nullptr && *existing != '\0') return;
  std::random_device random;
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("corvane-fuzz-" + std::to_string(random()));
  std::filesystem::create_directories(root);
  ::setenv("CORVANE_MACHINE", root.c_str(), 1);
  utility::machine::reload();
}

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

std::wstring wideFromBytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::wstring();
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Odd first byte: the remaining bytes are read as UTF-16LE; even: as UTF-8.
  if (data[0] & 1) return utility::utf16leToWide(bytes);
  return utility::utf8ToWide(bytes);
}

}  // namespace corvane_fuzz
