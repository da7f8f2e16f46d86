// Replays every stored fuzz corpus through its target once: the inputs that found a
// fault stay fixed, and the targets stay buildable with the ordinary compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "support/test_machine.h"

namespace {

// Collects every regular file under the source tree's fuzz/corpus/<target> folder, subfolders
// included. A missing folder gives an empty list, which the test then reports as a failure.
// Directory iteration order is unspecified, so the list is sorted to make the replay order, and
// with it the first failing input, the same on every run.
std::vector<std::filesystem::path> corpusFiles(const std::string& target) {
  std::vector<std::filesystem::path> files;
  std::filesystem::path folder = std::filesystem::path(CORVANE_SOURCE_DIR) / "fuzz" / "corpus" / target;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Binary mode lets bytes such as CR LF or zero reach the target unchanged.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzCorpusReplay : public ::testing::TestWithParam<corvane_fuzz::Target> {
 protected:
  testing_support::TestMachine machine;
};

}  // namespace

namespace corvane_fuzz {
// gtest prints the parameter by its name in failure messages instead of dumping its raw bytes.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }
}  // namespace corvane_fuzz

TEST_P(FuzzCorpusReplay, EveryStoredInputRunsCleanly) {
  const corvane_fuzz::Target& target = GetParam();
  std::vector<std::filesystem::path> files = corpusFiles(target.name);
  ASSERT_FALSE(files.empty()) << "no corpus for " << target.name;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::string bytes = readAll(file);
    EXPECT_EQ(target.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  }
  // The empty input too.
  EXPECT_EQ(target.entry(nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusReplay, ::testing::ValuesIn(corvane_fuzz::kTargets),
                         [](const ::testing::TestParamInfo<corvane_fuzz::Target>& info) {
                           // The target's name becomes the test name suffix, so every name in
                           // kTargets must be unique and valid as a gtest name.
                           return std::string(info.param.name);
                         });
