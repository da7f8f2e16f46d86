// The launcher settings of a campaign, read from the campaign configuration.
#pragma once

#include <string>

struct CampaignSettings {
  std::wstring loadingImageH;     // horizontal loading image URL
  std::wstring loadingImageV;     // vertical loading image URL
  std::wstring startupTitle;
  std::wstring runApp;            // package the emulator opens
  std::wstring qqLink;            // QQ group link
  std::wstring shortcutName;
  std::wstring shortcutIconUrl;
  std::wstring desktopIconUrl;    // desktop icon image URL
  std::wstring heapSize;
  std::wstring installBgUrl;      // installation background URL
  std::wstring wallpaperUrl;      // desktop wallpaper URL
  int generateIcon = 0;
  bool adSupport = true;          // no campaign: ads stay on and data.ini is not touched
  bool cleanModel = false;
  bool runAppStore = true;
  int root = -1;                  // -1 not given, 0 false, 1 true
};
