// Packs the skin package: every file under the given folders, by its path relative
// to its folder, into one 7z archive compressed with LZMA2.
//   skinpack <output.7z> <folder> [<folder> ...]
// A later folder's file replaces an earlier one's of the same path.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

// Exit codes: 2 for wrong usage, 1 for any read, archive or rename failure, 0 on success.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: skinpack <output.7z> <folder> [<folder> ...]\n");
    return 2;
  }
  std::map<std::string, fs::path> files;  // sorted: the archive is reproducible
  for (int i = 2; i < argc; ++i) {
    fs::path root = argv[i];
    std::error_code ec;
    // Iteration stops at the first error, which is reported just below; a folder that does not
    // exist fails here too.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string name = fs::relative(it->path(), root).generic_string();
      // Only the first character of the relative path is checked, so top-level entries starting
      // with a dot are skipped, while "sub/.x" is still packed.
      if (name.empty() || name[0] == '.') continue;
      files[name] = it->path();
    }
    if (ec) {
      std::fprintf(stderr, "skinpack: cannot read %s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
  }

  // The archive is written to <output>.part and renamed only after a successful close, so a failed
  // run leaves nothing under the final name.
  std::string tmp = std::string(argv[1]) + ".part";
  struct archive* a = archive_write_new();
  if (archive_write_set_format_7zip(a) != ARCHIVE_OK ||
      archive_write_set_format_option(a, "7zip", "compression", "lzma2") != ARCHIVE_OK ||
      archive_write_open_filename(a, tmp.c_str()) != ARCHIVE_OK) {
    std::fprintf(stderr, "skinpack: %s\n", archive_error_string(a));
    archive_write_free(a);
    return 1;
  }
  bool ok = true;
  for (const auto& [name, path] : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string bytes = buffer.str();
    // Only a state other than good or end-of-file counts as a read error; an empty file reads as
    // zero bytes and still becomes an entry.
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "skinpack: cannot read %s\n", path.c_str());
      ok = false;
      break;
    }
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // Fixed permissions and a zero mtime keep the archive bytes independent of the source files'
    // metadata, which the reproducible ordering relies on.
    archive_entry_set_mtime(e, 0, 0);
    if (archive_write_header(a, e) != ARCHIVE_OK ||
        (!bytes.empty() && archive_write_data(a, bytes.data(), bytes.size()) < 0)) {
      std::fprintf(stderr, "skinpack: %s: %s\n", name.c_str(), archive_error_string(a));
      ok = false;
    }
    archive_entry_free(e);
    if (!ok) break;
  }
  // Closing flushes the compressed stream, so a close failure also fails the run and the .part
  // file is removed.
  if (archive_write_close(a) != ARCHIVE_OK) ok = false;
  archive_write_free(a);
  if (!ok) {
    std::remove(tmp.c_str());
    return 1;
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "skinpack: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("skinpack: %zu files into %s\n", files.size(), argv[1]);
  return 0;
}
