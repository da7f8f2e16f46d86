/*
 * Parsers that turn layout attribute text into colours, rectangles, sizes and flags. Each one
 * works on its own copy of the text and never throws.
 */
#include "toolkit/types.h"

#include <cwchar>
#include <cwctype>

namespace toolkit {

bool parseColor(const std::wstring& text, Color& color) {
  std::wstring s = text;
  while (!s.empty() && std::iswspace(s.front())) s.erase(s.begin());
  while (!s.empty() && std::iswspace(s.back())) s.pop_back();
  if (!s.empty() && s[0] == L'#') s.erase(0, 1);
  else if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) s.erase(0, 2);
  // After trimming and dropping one "#" or "0x" prefix, only six or eight hex digits count as a
  // colour.
  if (s.size() != 6 && s.size() != 8) return false;
  std::uint32_t value = 0;
  for (wchar_t c : s) {
    int digit;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    else return false;
    value = value * 16 + digit;
  }
  // Six digits get an opaque alpha: "#FF8000" gives 0xFFFF8000, while "80FF8000" keeps its 0x80
  // alpha.
  if (s.size() == 6) value |= 0xFF000000u;
  color = value;
  return true;
}

Rect parseRect(const std::wstring& text) {
  int v[4] = {0, 0, 0, 0};
  const wchar_t* p = text.c_str();
  for (int i = 0; i < 4 && *p; ++i) {
    wchar_t* end = nullptr;
    v[i] = static_cast<int>(std::wcstol(p, &end, 10));
    // Parsing stops at the first text that is not a number. wcstol itself skips leading spaces, so
    // "1, 2,3" gives {1,2,3,0} and "1;2" gives {1,0,0,0}.
    if (end == p) break;
    p = end;
    while (*p == L',' || *p == L' ') ++p;
  }
  return Rect{v[0], v[1], v[2], v[3]};
}

Size parseSize(const std::wstring& text) {
  Rect r = parseRect(text);
  // The first two numbers become width and height: "640,480" gives 640 by 480.
  return Size{r.left, r.top};
}

bool parseBool(const std::wstring& text) { return text == L"true" || text == L"1" || text == L"TRUE"; }

}  // namespace toolkit
