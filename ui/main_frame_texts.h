// Fixed texts of the main window that more than one of its files use.
#pragma once

#include <string>

inline constexpr const wchar_t* kSpaceBoxText =
    L"该目录可用空间不足4G，模拟器可能运行异常。<n>请清理空间后重试，或者 <c #6666FF>下载云游戏版本<c>";
inline constexpr const wchar_t* kInstallingNotice = L"正在安装，请不要退出<n><c 939395>因系统差异，可能耗时1-10分钟</c>";

// A multi-language text; keys the table lacks are answered by the language bundle.
std::wstring mainFrameText(const char* key);
