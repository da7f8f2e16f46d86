/*
 * Parses, queries, edits and writes INI text, held as an ordered list of sections that each hold
 * an ordered list of key/value entries. parse sends every key=value line through set, so parsing,
 * lookup and editing all use the same case-insensitive matching in findSection and equalsNoCase.
 * load replaces the whole document with a parse of the file. serialize walks sections and entries
 * in insertion order, and save writes that text with POSIX calls, so a load/save round trip keeps
 * the order but drops comments and blank lines.
 */
#include "utility/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace utility {

namespace {
// Strips spaces, tabs, CR and LF from both ends, so "  a b \r" becomes "a b"; a string that is all
// blanks gives an empty result.
std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

// Only A to Z are folded, so other bytes, such as those of UTF-8 sequences, must match exactly;
// strings of different lengths fail before any byte is compared.
bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

IniDocument IniDocument::parse(const std::string& text) {
  IniDocument doc;
  std::istringstream in(text);
  std::string line;
  std::string current;
  bool haveSection = false;
  while (std::getline(in, line)) {
    std::string t = trimmed(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    // A repeated header in any case reuses the first section, so its keys merge into that section.
    if (t.front() == '[') {
      std::size_t close = t.find(']');
      // A header without ']' takes the rest of the line as its name. Example: "[ Net ]" has close
      // 6, substr(1, 5) gives " Net ", and trimming gives "Net".
      current = trimmed(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      haveSection = true;
      if (doc.findSection(current) == nullptr) doc.sections_.push_back({current, {}});
      continue;
    }
    std::size_t eq = t.find('=');
    // Lines before the first header and lines without '=' are dropped. The split is at the first
    // '=', so "a=b=c" gives key "a" and value "b=c".
    if (eq == std::string::npos || !haveSection) continue;
    // Because set is used, a duplicate key in one section keeps its first position but takes the
    // last value.
    doc.set(current, trimmed(t.substr(0, eq)), trimmed(t.substr(eq + 1)));
  }
  return doc;
}

bool IniDocument::load(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    // The document is emptied on failure, so callers never see the contents of an earlier load.
    sections_.clear();
    return false;
  }
  std::ostringstream ss;
  // The whole file is read into memory first; on success the old contents are replaced, not
  // merged.
  ss << in.rdbuf();
  *this = parse(ss.str());
  return true;
}

std::string IniDocument::serialize() const {
  std::string out;
  for (const auto& section : sections_) {
    // A section with no entries still writes its header line.
    out += "[" + section.name + "]\r\n";
    for (const auto& e : section.entries) out += e.key + "=" + e.value + "\r\n";
  }
  return out;
}

bool IniDocument::save(const std::string& hostPath) const {
  std::string text = serialize();
  // The file is created with mode 0644 when missing and truncated when present; O_CLOEXEC keeps
  // the descriptor out of child processes.
  int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop moves forward by each count; zero or an
  // error closes the file and returns false.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The result also counts a failing close, which can report a deferred write error.
  return ::close(fd) == 0;
}

// Linear search that returns the first match; the pointer stays valid only until sections_ grows.
IniDocument::Section* IniDocument::findSection(const std::string& name) {
  for (auto& s : sections_)
    if (equalsNoCase(s.name, name)) return &s;
  return nullptr;
}

const IniDocument::Section* IniDocument::findSection(const std::string& name) const {
  for (const auto& s : sections_)
    if (equalsNoCase(s.name, name)) return &s;
  return nullptr;
}

bool IniDocument::has(const std::string& section, const std::string& key) const {
  const Section* s = findSection(section);
  if (s == nullptr) return false;
  for (const auto& e : s->entries)
    if (equalsNoCase(e.key, key)) return true;
  return false;
}

std::string IniDocument::get(const std::string& section, const std::string& key,
                             const std::string& fallback) const {
  const Section* s = findSection(section);
  if (s == nullptr) return fallback;
  for (const auto& e : s->entries)
    if (equalsNoCase(e.key, key)) return e.value;
  return fallback;
}

void IniDocument::set(const std::string& section, const std::string& key, const std::string& value) {
  Section* s = findSection(section);
  if (s == nullptr) {
    // A missing section is appended after the existing ones, named as the caller spelled it.
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  for (auto& e : s->entries) {
    if (equalsNoCase(e.key, key)) {
      e.value = value;
      return;
    }
  }
  s->entries.push_back({key, value});
}

// Only the first matching key is removed, and the section stays even when it becomes empty.
bool IniDocument::remove(const std::string& section, const std::string& key) {
  Section* s = findSection(section);
  if (s == nullptr) return false;
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    if (equalsNoCase(it->key, key)) {
      s->entries.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace utility
