// A small INI document: sections of key=value lines, as Windows profile files.
// Section and key names compare case-insensitively (ASCII); values keep their bytes.
// Used for the machine profile and, through the profile-string functions, for
// settings files such as the emulator's data.ini.
#pragma once

#include <string>
#include <vector>

namespace utility {

class IniDocument {
 public:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  // Parses text; lines are "[section]", "key=value", blank, or comments (";" or "#").
  // Keys are trimmed of blanks and tabs; values are trimmed too.
  static IniDocument parse(const std::string& text);
  // Reads a file; a missing or unreadable file gives an empty document and false.
  bool load(const std::string& hostPath);
  // Writes the document with "\r\n" line ends; true when every byte was written.
  bool save(const std::string& hostPath) const;
  std::string serialize() const;

  bool has(const std::string& section, const std::string& key) const;
  std::string get(const std::string& section, const std::string& key,
                  const std::string& fallback = "") const;
  void set(const std::string& section, const std::string& key, const std::string& value);
  bool remove(const std::string& section, const std::string& key);
  const std::vector<Section>& sections() const { return sections_; }

 private:
  Section* findSection(const std::string& name);
  const Section* findSection(const std::string& name) const;
  std::vector<Section> sections_;
};

// ASCII case-insensitive comparison used by the INI and registry code.
bool equalsNoCase(const std::string& a, const std::string& b);

}  // namespace utility
