// Fuzz targets for the text and binary formats that come from outside the program.
#include <rapidjson/document.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acquire/remote_config.h"
#include "app/launch_parameters.h"
#include "fuzz/fuzz_target.h"
#include "toolkit/toolkit.h"
#include "ui/language_texts.h"
#include "utility/codec.h"
#include "utility/process.h"
#include "utility/shell_link.h"
#include "utility/xml_document.h"
#include "utility/xml_markup.h"

namespace corvane_fuzz {

namespace {

// Copies the bytes unchanged, embedded NULs included, so the parsers see exactly the length the
// fuzzer gave.
std::string bytesOf(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Visits every element the cursor reaches, reading what a caller would read.
void walkMarkup(utility::XmlMarkup& markup, int depth, int& budget) {
  // The budget is decremented on every test, including the last, failing one, so it also bounds
  // calls that find nothing.
  while (budget-- > 0 && markup.findElem()) {
    markup.getTagName();
    // At most 16 attribute names are read per element, and an empty name is taken as the end of
    // the list.
    for (int i = 0; i < 16; ++i) {
      std::wstring name = markup.getAttribName(i);
      if (name.empty()) break;
      markup.getAttrib(name);
    }
    markup.getData();
    // Depth stops at 256 so deeply nested input cannot exhaust the stack; every successful
    // intoElem must be matched by a successful outOfElem.
    if (depth < 256 && markup.intoElem()) {
      walkMarkup(markup, depth + 1, budget);
      check(markup.outOfElem(), "outOfElem after intoElem");
    }
  }
}

void walkNode(const utility::XmlNode* node, int depth) {
  check(node != nullptr, "child index in range gives a node");
  node->name();
  node->text();
  for (const auto& [name, value] : node->attributes()) node->getAttribute(name);
  // The indices -1 and childCount() lie just outside the valid range and must both give null.
  check(node->child(-1) == nullptr && node->child(node->childCount()) == nullptr, "child index out of range");
  for (int i = 0; i < node->childCount(); ++i) walkNode(node->child(i), depth + 1);
}

}  // namespace

// The first input byte picks the text encoding in wideFromBytes, so the same bytes reach every
// parser below as either UTF-8 or UTF-16LE.
int xmlMarkup(const std::uint8_t* data, std::size_t size) {
  std::wstring text = wideFromBytes(data, size);

  // The tokenizer alone, node by node.
  std::size_t pos = 0;
  // The step cap of 100000 and the break on a token that does not move past pos keep the loop
  // finite; for example, a token whose end equals pos ends the loop instead of spinning.
  for (int steps = 0; pos < text.size() && steps < 100000; ++steps) {
    utility::XmlMarkup::Token token = utility::XmlMarkup::readNode(text, pos);
    if (token.kind == utility::XmlMarkup::kNodeEnd || token.end <= pos) break;
    check(token.end <= text.size(), "token ends inside the text");
    pos = token.end;
  }
  // Entities are decoded over the whole raw text, outside any well-formed element, and the result
  // is not used.
  utility::XmlMarkup::decodeEntities(text, 0, text.size());

  utility::XmlMarkup markup;
  markup.setDoc(text);
  markup.isWellFormed();
  markup.getError();
  // One budget covers the whole walk at every depth, so 20000 limits the findElem calls in total,
  // not per level.
  int budget = 20000;
  walkMarkup(markup, 0, budget);
  // The cursor goes back to the start so the search for the named element covers the whole
  // document again.
  markup.resetPos();
  markup.findElem(L"String");

  utility::XmlDocument document;
  // Only a document that loaded is walked; a failed load gives no guarantee of a root.
  if (document.loadFromString(text)) {
    check(document.root() != nullptr, "a loaded document has a root");
    walkNode(document.root(), 0);
  }
  return 0;
}

int languageBundle(const std::uint8_t* data, std::size_t size) {
  LanguageStrings strings;
  if (strings.loadLanguage(wideFromBytes(data, size))) strings.get(L"IDS_TITLE");
  return 0;
}

int multiLanguageTable(const std::uint8_t* data, std::size_t size) {
  toolkit::TextTable::Clear();
  ui::applyMultiLanguageTable(bytesOf(data, size));
  return 0;
}

int catalogue(const std::uint8_t* data, std::size_t size) {
  static const wchar_t* const kSections[] = {L"mnq5", L"mnq9", L"mnq9_64", L"mnq7", L"mnq64", L"mnq"};
  // An empty input has no selector byte, so nothing is parsed.
  if (size == 0) return 0;
  // Bit 0 of the first byte becomes the flag argument of parseCatalogue, and the remaining bits
  // pick the section; for example, 0x05 gives flag 1 and index (5 >> 1) % 6 = 2, the third name.
  const wchar_t* section = kSections[(data[0] >> 1) % (sizeof kSections / sizeof kSections[0])];
  CatalogueValues values, alt32;
  remote_config::parseCatalogue(bytesOf(data + 1, size - 1), section, data[0] & 1, values, alt32);
  return 0;
}

int campaignData(const std::uint8_t* data, std::size_t size) {
  AppList apps;
  CampaignSettings settings;
  std::wstring package;
  remote_config::parseCampaignData(bytesOf(data, size), apps, settings, package);
  return 0;
}

int campaignResult(const std::uint8_t* data, std::size_t size) {
  AppList apps;
  CampaignSettings settings;
  std::string text = bytesOf(data, size);
  remote_config::parseCampaignResult(text, apps);
  remote_config::parseLauncherSettings(text, settings);
  return 0;
}

int launchParameters(const std::uint8_t* data, std::size_t size) {
  std::wstring text = wideFromBytes(data, size);
  // The file name is the text before the first newline and the command line is the rest; with no
  // newline, npos makes substr take the whole text and the command line is empty.
  std::size_t split = text.find(L'\n');
  std::wstring fileName = text.substr(0, split);
  std::wstring commandLine = split == std::wstring::npos ? std::wstring() : text.substr(split + 1);
  FileNameParameters parameters = parseFileNameParameters(fileName);
  // These checks state the parser's contract: an openId that is set has more than two characters,
  // and both IDs hold only ASCII digits; empty IDs pass because all_of over nothing is true.
  check(parameters.openId.empty() || parameters.openId.size() > 2, "a stored openid is longer than 2");
  auto all_digits = [](const std::wstring& s) {
    return std::all_of(s.begin(), s.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
  };
  check(all_digits(parameters.openId) && all_digits(parameters.gameId), "openid and gameid are digits");
  parseCommandLineParameters(commandLine);
  return 0;
}

int base64(const std::uint8_t* data, std::size_t size) {
  std::string bytes = bytesOf(data, size);
  // This decode only probes for crashes on arbitrary bytes. The round trip below must give back
  // every byte string exactly.
  utility::base64Decode(bytes);
  std::string encoded = utility::base64Encode(bytes);
  check(utility::base64Decode(encoded) == bytes, "base64 decode(encode(x)) == x");
  return 0;
}

int commandLine(const std::uint8_t* data, std::size_t size) {
  std::wstring text = wideFromBytes(data, size);
  utility::process::splitCommandLine(text);

  // Any arguments, quoted and joined, split back into themselves. A command line
  // cannot carry a NUL, so the arguments hold none.
  std::vector<std::wstring> arguments = {L"C:\\Program Files\\prog.exe"};
  std::wstring current;
  // Newlines split arguments and NULs are dropped; for example, "a\nb" gives the program path, "a"
  // and "b". An empty input still adds one empty argument, which the join and split must preserve.
  for (wchar_t c : text) {
    if (c == L'\n') {
      arguments.push_back(current);
      current.clear();
    } else if (c != L'\0') {
      current += c;
    }
  }
  arguments.push_back(current);
  std::wstring joined = utility::process::joinCommandLine(arguments);
  check(utility::process::splitCommandLine(joined) == arguments, "split(join(arguments)) == arguments");
  return 0;
}

}  // namespace corvane_fuzz
