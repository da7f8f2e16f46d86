/*
 * Loads the tab-separated multi-language table into the toolkit's text table and parses XML string
 * bundles into LanguageStrings. The table text comes from a file next to the program or from the
 * skin package. It is split into lines of UTF-8 fields that are converted to wide strings, and the
 * header row picks which column is copied for each key. getText reads that table and adds any
 * missing key as its own text.
 */
#include "ui/language_texts.h"

#include <cstring>
#include <vector>

#include "toolkit/toolkit.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/wintypes.h"
#include "utility/xml_document.h"

namespace ui {

namespace {

constexpr std::size_t kFieldBuffer = 512;  // wide characters, with the terminator

std::size_t utf16Length(const std::wstring& s) {
  std::size_t n = 0;
  // Counts UTF-16 code units, so a wchar_t above 0xFFFF counts as two.
  for (wchar_t c : s) n += static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
  return n;
}

// A field that does not fit the conversion buffer becomes empty.
std::wstring convertField(const std::string& field) {
  std::wstring wide = utility::utf8ToWide(field);
  // 511 units fit together with the terminator; 512 or more give an empty field.
  return utf16Length(wide) < kFieldBuffer ? wide : std::wstring();
}

std::vector<std::vector<std::wstring>> splitTable(const std::string& text) {
  std::vector<std::vector<std::wstring>> lines;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Each pass first skips tabs and line breaks, so blank lines vanish, and then reads up to the
  // next CR or LF.
  while (i < n) {
    while (i < n && (text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= n) break;
    std::size_t end = i;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    std::vector<std::wstring> fields;
    std::size_t start = i;
    // Letting j reach end itself closes the last field; "a\tb\r\n" gives the fields a and b.
    for (std::size_t j = i; j <= end; ++j) {
      if (j == end || text[j] == '\t') {
        fields.push_back(convertField(text.substr(start, j - start)));
        start = j + 1;
      }
    }
    lines.push_back(std::move(fields));
    i = end;
  }
  return lines;
}

}  // namespace

bool applyMultiLanguageTable(const std::string& utf8) {
  std::vector<std::vector<std::wstring>> lines = splitTable(utf8);
  if (lines.size() < 2) return false;
  const std::vector<std::wstring>& header = lines[0];
  const std::vector<std::wstring>& names = lines[1];
  // Row 0 holds a language code per column, and row 1 must name column 1 "language_name"; data
  // rows start at index 2 with the key in column 1.
  if (header.size() < 2 || names.size() < 2 || names[1] != L"language_name") return false;

  std::size_t column = 2;
  const std::wstring& language = toolkit::GetLanguage();
  // The search also covers columns 0 and 1; with no match, column 2 is used.
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == language) {
      column = i;
      break;
    }
  }
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::vector<std::wstring>& fields = lines[i];
    // Rows too short for the chosen column are skipped, so their keys keep any earlier text.
    if (fields.size() <= column || fields.size() < 2) continue;
    toolkit::TextTable::Set(fields[1], fields[column]);
  }
  return true;
}

bool loadMultiLanguageTable() {
  std::wstring beside = utility::ufile::getExeDir() + kMultiLanguageFile;
  long long size = 0;
  std::string text;
  // Comparing the length read with the file size rejects a partial read.
  if (toolkit::DiskFileSize(beside, size) && size >= 1 && size <= kMaxMultiLanguageFileBytes &&
      toolkit::ReadDiskFile(beside, text, static_cast<std::size_t>(kMaxMultiLanguageFileBytes)) &&
      static_cast<long long>(text.size()) == size) {
    writeLog("ui::loadMultiLanguageTable", __LINE__, L"multi language table from %s", beside.c_str());
  } else {
    // Partial text from a refused file must not reach the package fallback.
    text.clear();
    if (!toolkit::ReadSkinFile(kMultiLanguageFile, text) || text.size() <= 10) {
      writeLog("ui::loadMultiLanguageTable", __LINE__, L"multi language table not found");
      return false;
    }
  }
  if (!applyMultiLanguageTable(text)) {
    writeLog("ui::loadMultiLanguageTable", __LINE__, L"multi language table header does not match");
    return false;
  }
  return true;
}

}  // namespace ui

std::wstring getText(const char* key) {
  char buffer[128] = {0};
  // Copying at most 127 bytes into the zeroed 128-byte buffer keeps the terminator.
  if (key != nullptr) std::strncpy(buffer, key, 127);
  std::wstring wide = utility::utf8ToWide(buffer);
  std::wstring text;
  if (toolkit::TextTable::Find(wide, text)) return text;
  // Storing the key as its own text makes later lookups of it hit the table.
  toolkit::TextTable::Set(wide, wide);
  return wide;
}

bool LanguageStrings::loadLanguage(const std::wstring& document) {
  const int length = static_cast<int>(document.size());
  writeLog("QrDownloaderModel::loadLanguage", __LINE__, L"load language length %d", length);
  utility::XmlDocument doc;
  if (!doc.loadFromString(document)) {
    writeLog("QrDownloaderModel::loadLanguage", __LINE__, L"language load from string error. length:%d, error:%d",
             length, static_cast<int>(utility::GetLastError()));
    return false;
  }
  const utility::XmlNode* root = doc.root();
  if (root == nullptr) {
    writeLog("QrDownloaderModel::loadLanguage", __LINE__, L"load language error. root is null");
    return false;
  }
  for (int i = 0; i < root->childCount(); ++i) {
    const utility::XmlNode* node = root->child(i);
    if (node->name() != L"String") continue;
    std::wstring id = node->getAttribute(L"id");
    if (id.empty() || node->text().empty()) continue;
    // Existing entries are never cleared, so loading a second bundle adds to the first and
    // overrides it.
    strings_[id] = node->text();
  }
  return true;
}

std::wstring LanguageStrings::get(const std::wstring& id) const {
  auto it = strings_.find(id);
  // An unknown id gives an empty string.
  return it == strings_.end() ? std::wstring() : it->second;
}
