#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "acquire/notification.h"

// The campaign images can arrive before the main window listens: they must not be lost.
TEST(LatchedNotification, CallsBeforeAListenerAreDeliveredOnceWhenItIsSet) {
  LatchedNotification<const std::wstring&, int> n;
  std::thread early([&] { n(L"bg.jpg", 1); });
  early.join();
  std::vector<std::wstring> seen;
  n = [&](const std::wstring& s, int i) { seen.push_back(s + std::to_wstring(i)); };
  EXPECT_EQ(seen, std::vector<std::wstring>{L"bg.jpg1"});
  n(L"icon.png", 2);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"bg.jpg1", L"icon.png2"}));
  n = nullptr;
  n(L"late", 3);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(static_cast<bool>(n));
}
