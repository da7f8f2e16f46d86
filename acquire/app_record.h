// One game package to install into the emulator after the installation.
#pragma once

#include <string>
#include <vector>

struct AppRecord {
  std::wstring apkUrl;
  std::wstring package;
  std::wstring name = L"app";
  std::wstring pictureUrl;
  std::wstring resolution;
  std::wstring gameId;
  bool fromAppStore = false;
  bool xapk = false;
};

using AppList = std::vector<AppRecord>;
