// Basic types of the toolkit: rectangles, colours and the Windows-style message
// vocabulary that window code uses (messages, styles, show commands).
#pragma once

#include <cstdint>
#include <string>

// Windows-style truth values for BOOL results and bHandled (GLib defines the same).
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

namespace toolkit {

class WindowImplBase;
using HWND = WindowImplBase*;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using BOOL = int;
using DWORD = std::uint32_t;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

struct Size {
  int cx = 0, cy = 0;
};

// 0xAARRGGBB; alpha 0 in a colour written without alpha means opaque.
using Color = std::uint32_t;

// "#RRGGBB", "#AARRGGBB", "RRGGBB", "0xAARRGGBB"; false when not a colour.
bool parseColor(const std::wstring& text, Color& color);
// "a,b,c,d" into up to four integers; missing ones stay 0.
Rect parseRect(const std::wstring& text);
Size parseSize(const std::wstring& text);
bool parseBool(const std::wstring& text);

// Window messages the toolkit delivers to HandleMessage.
enum : UINT {
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_MOVE = 0x0003,
  WM_SIZE = 0x0005,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_CLOSE = 0x0010,
  WM_TIMER = 0x0113,
  WM_USER = 0x0400,
};

// Window styles (kept for callers that pass them; all toolkit windows are borderless).
enum : DWORD {
  WS_POPUP = 0x80000000u,
  WS_VISIBLE = 0x10000000u,
  WS_BORDER = 0x00800000u,
  WS_SYSMENU = 0x00080000u,
  WS_EX_TOOLWINDOW = 0x00000080u,
  WS_EX_TOPMOST = 0x00000008u,
  WS_EX_NOACTIVATE = 0x08000000u,
  UI_WNDSTYLE_FRAME = 0x16CF0000u,
  UI_WNDSTYLE_DIALOG = 0x16C80000u,
};

// ShowWindow commands.
enum : int {
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_MINIMIZE = 6,
  SW_SHOWNOACTIVATE = 4,
  SW_SHOW = 5,
};

inline WPARAM MakeSizeParam(int w, int h) {
  return static_cast<WPARAM>((static_cast<std::uint32_t>(h & 0xFFFF) << 16) | (w & 0xFFFF));
}
inline int LowWord(LPARAM v) { return static_cast<int>(v & 0xFFFF); }
inline int HighWord(LPARAM v) { return static_cast<int>((v >> 16) & 0xFFFF); }

}  // namespace toolkit
