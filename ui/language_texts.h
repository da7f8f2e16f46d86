// The installer's two text stores:
// - the multi-language table "multi_language.tsv" (one row per key, one column per
//   language) that fills the toolkit's text table; getText() and the "@key" texts of
//   the layouts read it;
// - the language bundle "language\downloader_<code>.xml" that the main window loads
//   into the model's string table (LanguageStrings).
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace ui {

inline constexpr const wchar_t* kMultiLanguageFile = L"multi_language.tsv";
inline constexpr long long kMaxMultiLanguageFileBytes = 4194304;

// Loads the table: the file of that name in the program's folder when its size is
// 1 to 4 MiB and it reads whole, else the package entry when it is longer than 10 bytes.
// False when no source served or the table was refused.
bool loadMultiLanguageTable();
// Fills the toolkit's text table from the table's text (UTF-8) for the toolkit's
// language (the third column when no column has it). False when the header or the
// names line does not match; the text table is then left as it was.
bool applyMultiLanguageTable(const std::string& utf8);

}  // namespace ui

// The code's text lookup: key (at most 127 characters are used) -> its text; a key
// missing from the table is stored as its own text and returned.
std::wstring getText(const char* key);

// The model's string table, filled from a language bundle.
class LanguageStrings {
 public:
  // Parses a StringBundle document and keeps each String's id and text (both not
  // empty; a later id replaces an earlier one). False when it does not parse.
  bool loadLanguage(const std::wstring& document);
  std::wstring get(const std::wstring& id) const;
  std::size_t size() const { return strings_.size(); }

 private:
  std::map<std::wstring, std::wstring> strings_;
};
