// The blue links of the boxes clicked with the real pointer (xdotool) at the place of
// the screen where their words are drawn, on boxes of their own so that no other
// window of the flow can come between.
#include <gtest/gtest.h>

#include "screen_probe.h"
#include "ui/downloader_error_box.h"
#include "ui/main_frame_texts.h"
#include "ui/message_box.h"
#include "ui/web_addresses.h"
#include "window_fixture.h"

namespace {

class PointerLinkTest : public uitest::WindowTest {
 protected:
  void SetUp() override {
    if (!uitest::usePrivateDisplay()) GTEST_SKIP() << "needs Xvfb or a display";
    uitest::WindowTest::SetUp();
    browser.install(machine->root());
    pointerWas = uitest::pointerPosition();
  }
  // The pointer goes back where it was, for tests after this one on the same display.
  void TearDown() override {
    if (pointerWas.first >= 0) uitest::pointerMove(pointerWas.first, pointerWas.second);
    browser.remove();
    uitest::WindowTest::TearDown();
  }
  // The blue words of the box's text as it draws them, one rectangle per line.
  static std::vector<toolkit::Rect> blueWords(toolkit::WindowImplBase* w) {
    std::shared_ptr<toolkit::Image> image = uitest::renderWindow(w);
    toolkit::Control* label = w->FindControl(L"descriptlabel");
    if (!image || label == nullptr) return {};
    return uitest::blueTextLines(*image, label->GetPos());
  }
  // Waits until the window is on the screen, then clicks at its window point (x, y).
  void pointerClickAt(toolkit::WindowImplBase* w, const std::string& title, int x, int y) {
    ASSERT_TRUE(uitest::pumpUntilProbe([&] { return uitest::xWindowByTitle(title).viewable; }, 20000)) << title;
    toolkit::Rect r = w->GetWindowRect();
    ASSERT_TRUE(uitest::pointerClick(r.left + x, r.top + y));
  }
  uitest::BrowserRecorder browser;
  std::pair<int, int> pointerWas{-1, -1};
};

std::string ascii(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace

TEST_F(PointerLinkTest, ErrorBoxLinkOpensThePageOnARealClickAtItsWords) {
  auto* box = new DownloaderErrorBox(nullptr);
  ASSERT_NE(box->Create(nullptr, L"corvane-error-box", toolkit::WS_POPUP, toolkit::WS_EX_TOOLWINDOW), nullptr);
  box->CenterWindow();
  box->ShowWindow(true, true);
  std::vector<toolkit::Rect> words = blueWords(box);
  ASSERT_FALSE(words.empty());
  auto [x, y] = uitest::middleOf(words.back());
  pointerClickAt(box, "corvane-error-box", x, y);
  ASSERT_TRUE(pumpUntil([&] { return !browser.opened().empty(); }, 20000)) << "the click did not open the page";
  EXPECT_EQ(browser.opened().front(), ascii(web::fixedFullInstaller()));
}

TEST_F(PointerLinkTest, SpaceBoxLinkRunsOnARealClickAtItsWords) {
  int linked = 0;
  msg::IMessageBox* made = msg::showWideBox(nullptr, L"提示", kSpaceBoxText, msg::ButtonDesc(L"好的", nullptr, 1));
  ASSERT_NE(made, nullptr);
  // As the main window does it: the area first, then the box grows to two lines.
  made->setLink(228, 56, 100, 24, [&] { ++linked; });
  made->setContent(kSpaceBoxText, 2);
  msg::MessageBoxWindow* box = boxWith(kSpaceBoxText);
  box->SetWindowText(L"corvane-space-box");
  std::vector<toolkit::Rect> words = blueWords(box);
  ASSERT_EQ(words.size(), 1u);
  auto [x, y] = uitest::middleOf(words.front());
  pointerClickAt(box, "corvane-space-box", x, y);
  EXPECT_TRUE(pumpUntil([&] { return linked == 1; }, 20000)) << "the click did not reach the link";
}
