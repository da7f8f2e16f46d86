// The custom control and the two auxiliary windows of the main window.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

#include "acquire/remote_config.h"
#include "app/entry.h"
#include "app/qr_downloader_model.h"
#include "app/ui_startup.h"
#include "screen_probe.h"
#include "support/test_machine.h"
#include "toolkit/toolkit.h"
#include "toolkit/window.h"
#include "ui/downloader_error_box.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/qr_image_control.h"
#include "ui/shadow_frame.h"
#include "ui/to32_player_frame.h"
#include "ui/language_texts.h"
#include "utility/machine.h"
#include "utility/ufile.h"
#include "utility/task.h"
#include "window_fixture.h"

namespace {

class SkinWindows : public ::testing::Test {
 protected:
  void SetUp() override { initUiToolkit(); }
  testing_support::TestMachine machine;
};

// A window holding one QrImageControl of the given size.
class ImageWindow : public toolkit::WindowImplBase {
 public:
  std::wstring GetWindowClassName() const override { return L"ImageWindow"; }
  std::wstring GetSkinFile() override { return L"mainframe.xml"; }
};

// Writes a PNG of width x height whose rows are coloured by band(y).
std::wstring writeBandedPng(testing_support::TestMachine& machine, const std::wstring& name, int width, int height,
                            const std::function<std::uint32_t(int)>& band) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(s);
  for (int y = 0; y < height;) {
    std::uint32_t color = band(y);
    int end = y;
    while (end < height && band(end) == color) ++end;
    cairo_set_source_rgb(cr, ((color >> 16) & 255) / 255.0, ((color >> 8) & 255) / 255.0, (color & 255) / 255.0);
    cairo_rectangle(cr, 0, y, width, end - y);
    cairo_fill(cr);
    y = end;
  }
  cairo_destroy(cr);
  std::wstring path = L"C:\\images\\" + name;
  machine.writeFile(path, "");
  cairo_surface_write_to_png(s, machine.host(path).c_str());
  cairo_surface_destroy(s);
  return path;
}

std::uint32_t rgb(toolkit::Color c) { return c & 0xFFFFFF; }

TEST_F(SkinWindows, CropBandFollowsTheControlShape) {
  // 400 x 1920 / 640 = 1200 rows, more than the image has: the whole image.
  EXPECT_EQ(QrImageControl::cropRect(1920, 1080, 640, 400), (toolkit::Rect{0, 0, 1920, 1080}));
  // 400 x 1000 / 640 = 625 rows, centred: (2000 - 625) / 2 = 687.
  EXPECT_EQ(QrImageControl::cropRect(1000, 2000, 640, 400), (toolkit::Rect{0, 687, 1000, 1312}));
  EXPECT_EQ(QrImageControl::cropRect(0, 10, 640, 400), (toolkit::Rect{}));
}

TEST_F(SkinWindows, ExternalImageIsCroppedAndScaled) {
  QrImageControl control;
  control.SetPos(toolkit::Rect{0, 0, 640, 400});

  // Rows 0..686 red, 687..1311 green, the rest blue: only green survives the crop.
  std::wstring tall = writeBandedPng(machine, L"tall.png", 1000, 2000, [](int y) -> std::uint32_t {
    return y < 687 ? 0xFF0000 : (y < 1312 ? 0x00FF00 : 0x0000FF);
  });
  control.externalFile = 1;
  control.setImage(tall);
  ASSERT_NE(control.image(), nullptr);
  EXPECT_EQ(control.externalFile, 1);
  control.prepareScaled();
  ASSERT_NE(control.scaled(), nullptr);
  EXPECT_EQ(control.scaled()->Width(), 640);
  EXPECT_EQ(control.scaled()->Height(), 400);
  for (int y : {1, 100, 200, 398}) EXPECT_EQ(rgb(control.scaled()->PixelAt(320, y)), 0x00FF00u) << y;

  // A wide image: the whole height is kept, so the top and bottom stripes show.
  std::wstring wide = writeBandedPng(machine, L"wide.png", 1920, 1080, [](int y) -> std::uint32_t {
    return y < 54 ? 0xFF0000 : (y >= 1026 ? 0x0000FF : 0x808080);
  });
  control.setImage(wide);
  control.prepareScaled();
  ASSERT_NE(control.scaled(), nullptr);
  EXPECT_EQ(rgb(control.scaled()->PixelAt(10, 5)), 0xFF0000u);
  EXPECT_EQ(rgb(control.scaled()->PixelAt(10, 200)), 0x808080u);
  EXPECT_EQ(rgb(control.scaled()->PixelAt(10, 395)), 0x0000FFu);

  // The scaled copy stays when the control is resized later.
  const toolkit::Image* before = control.scaled();
  control.SetPos(toolkit::Rect{0, 0, 320, 200});
  control.prepareScaled();
  EXPECT_EQ(control.scaled(), before);
}

TEST_F(SkinWindows, SameSizeImageIsNotScaled) {
  QrImageControl control;
  control.SetPos(toolkit::Rect{10, 10, 106, 106});
  control.externalFile = 1;
  control.setImage(writeBandedPng(machine, L"icon.png", 96, 96, [](int) -> std::uint32_t { return 0x123456; }));
  ASSERT_NE(control.image(), nullptr);
  control.prepareScaled();
  EXPECT_EQ(control.scaled(), nullptr);
}

TEST_F(SkinWindows, FileThatIsNotAnImageFallsBackAndClearsTheFlag) {
  testing_support::LogRecorder log;
  machine.writeFile(L"C:\\images\\broken.png", "this is not an image");
  QrImageControl control;
  control.SetBkImage(L"icon.png");
  control.externalFile = 1;
  control.setImage(L"C:\\images\\broken.png");
  EXPECT_EQ(control.externalFile, 0);
  EXPECT_EQ(control.image(), nullptr);
  EXPECT_EQ(control.GetBkImage(), L"icon.png");  // the layout's image stays
  EXPECT_TRUE(log.contains(L"Ximage load png error!  C:\\images\\broken.png"));
  // Without the flag the path names a skin image.
  control.setImage(L"bg.png");
  EXPECT_EQ(control.GetBkImage(), L"bg.png");
}

TEST_F(SkinWindows, ImageControlClicksOnPressWhileVisibleAndEnabled) {
  ImageWindow window;
  ASSERT_NE(window.Create(nullptr, L"", toolkit::WS_POPUP, 0), nullptr);
  int clicks = 0;
  window.BindNotify(L"iconControl", L"click", [&](toolkit::TNotifyUI&) { ++clicks; });
  auto* icon = window.FindControlAs<QrImageControl>(L"iconControl");
  ASSERT_NE(icon, nullptr);
  toolkit::TEventUI down{toolkit::kEventButtonDown, icon, 300, 120, 0};
  icon->DoEvent(down);
  toolkit::TEventUI dbl{toolkit::kEventDblClick, icon, 300, 120, 0};
  icon->DoEvent(dbl);
  toolkit::TEventUI up{toolkit::kEventButtonUp, icon, 300, 120, 0};
  icon->DoEvent(up);
  EXPECT_EQ(clicks, 2);
  icon->SetEnabled(false);
  icon->DoEvent(down);
  icon->SetEnabled(true);
  icon->SetVisible(false);
  icon->DoEvent(down);
  EXPECT_EQ(clicks, 2);
  window.DestroyWindow();
}

TEST_F(SkinWindows, FactoryMatchesTheClassNameExactly) {
  toolkit::Control* c = createCustomControl(L"QrImageControl");
  ASSERT_NE(dynamic_cast<QrImageControl*>(c), nullptr);
  delete c;
  EXPECT_EQ(createCustomControl(L"qrimagecontrol"), nullptr);
  EXPECT_EQ(createCustomControl(L"QrImageControl2"), nullptr);
  EXPECT_EQ(createCustomControl(L""), nullptr);
}

TEST_F(SkinWindows, ShadowContentFollowsTheWindowSize) {
  testing_support::LogRecorder log;
  bool destroyed = false;
  auto* shadow = new CvShadowBgFrame([&] { destroyed = true; });
  ASSERT_NE(shadow->Create(nullptr, L"", toolkit::WS_POPUP, toolkit::WS_EX_TOOLWINDOW), nullptr);
  EXPECT_EQ(shadow->GetWindowClassName(), L"cvshadowwindow_install");
  shadow->MoveWindow(100, 100, 738, 500);
  EXPECT_TRUE(log.contains(L"OnSize, w = 738, h = 500"));
  shadow->repaint();
  toolkit::Control* content = shadow->FindControl(L"contentLayout");
  EXPECT_EQ(content->GetPos(), (toolkit::Rect{48, 40, 48 + 642, 40 + 404}));
  shadow->Close();
  EXPECT_TRUE(uitest::pumpUntilState([&] { return destroyed; }));
}

class To32Frame : public SkinWindows {
 protected:
  void TearDown() override { QrDownloaderModel::instance().remoteConfig().setCatalogue(CatalogueValues{}); }

  // Runs ticks until the window is gone; returns the number of ticks it took.
  static int ticksUntilClosed(bool versionKnown) {
    CatalogueValues values;
    if (versionKnown) values.playerVersion = L"9.0.1.1";
    QrDownloaderModel::instance().remoteConfig().setCatalogue(values);
    bool switched = false;
    std::function<void()> tick;
    unsigned interval = 0;
    auto* frame = new CvTo32PlayerFrame([&] { switched = true; },
                                        [&](unsigned ms, std::function<void()> t) {
                                          interval = ms;
                                          tick = std::move(t);
                                          return true;
                                        });
    EXPECT_NE(frame->Create(nullptr, L"", toolkit::WS_POPUP, toolkit::WS_EX_TOOLWINDOW), nullptr);
    EXPECT_EQ(interval, 60u);
    EXPECT_EQ(frame->frame(), 1);  // the first tick runs at once
    EXPECT_EQ(frame->FindControl(L"msgiconimage")->GetBkImage(), L"loading\\1.png");
    int ticks = 1;
    for (;;) {
      // A close request is a posted message: let the loop deliver everything posted.
      EXPECT_TRUE(uitest::settle());
      if (switched) return ticks;
      if (ticks > 200) return -1;
      if (ticks == 13) {
        EXPECT_EQ(frame->frame(), 1);  // frames run 1..12, then 1 again
      }
      tick();
      ++ticks;
    }
  }
};

TEST_F(To32Frame, ClosesOnThe34thTickWhenTheVersionIsKnown) { EXPECT_EQ(ticksUntilClosed(true), 34); }

TEST_F(To32Frame, ClosesOnThe134thTickOtherwise) { EXPECT_EQ(ticksUntilClosed(false), 134); }

TEST_F(To32Frame, CloseButtonClosesAndRunsTheSwitch) {
  bool switched = false;
  auto* frame = new CvTo32PlayerFrame([&] { switched = true; }, [](unsigned, std::function<void()>) { return true; });
  ASSERT_NE(frame->Create(nullptr, L"", toolkit::WS_POPUP, 0), nullptr);
  EXPECT_TRUE(frame->ClickControl(L"closebtn"));
  EXPECT_TRUE(uitest::pumpUntilState([&] { return switched; }));
}

}  // namespace

namespace {

TEST_F(SkinWindows, ToolkitStartUpLoadsThePackageAndItsTable) {
  EXPECT_EQ(toolkit::GetLanguage(), L"zh_CN");
  EXPECT_TRUE(toolkit::HasSkinArchive());
  EXPECT_EQ(getText("prompt"), L"提示");
  EXPECT_EQ(getText("install_mainframe_running_notice"), L"检测到模拟器正在运行，继续安装将会退出");
  toolkit::Control* custom = toolkit::CreateCustomControl(L"QrImageControl");
  EXPECT_NE(dynamic_cast<QrImageControl*>(custom), nullptr);
  delete custom;
  EXPECT_EQ(toolkit::GetResourcePath(), utility::ufile::getExeDir() + L"skin");
}

}  // namespace

// ---- what the X display shows: transparency only where the display composites,
// boxes above the window that owns them ----

namespace {

// A private Xvfb per test process (no compositing manager, no window manager). The
// owner is a plain window of the main layout, so that nothing of the installer's flow
// (an emulator found running, say) opens boxes of its own.
class ScreenTest : public uitest::WindowTest {
 protected:
  void SetUp() override {
    if (!uitest::usePrivateDisplay()) GTEST_SKIP() << "needs Xvfb or a display";
    uitest::WindowTest::SetUp();
  }
  void TearDown() override {
    compositor.Stop();
    if (owner != nullptr) owner->DestroyWindow();
    delete owner;
    uitest::WindowTest::TearDown();
  }

  // The owner with a shadow behind it, and a notice box owned by it, all on screen.
  void openWindowAndBox() {
    owner = new ImageWindow();
    ASSERT_NE(owner->Create(nullptr, L"corvane-owner-under-test", toolkit::WS_POPUP, 0), nullptr);
    owner->CenterWindow();
    owner->ShowWindow(true, true);
    shadow = new CvShadowBgFrame();
    ASSERT_NE(shadow->Create(nullptr, L"", toolkit::WS_POPUP, toolkit::WS_EX_TOOLWINDOW), nullptr);
    shadow->ShowWindow(true, false);
    toolkit::Rect f = owner->GetWindowRect();
    shadow->SetWindowPos(owner, f.left - 49, f.top - 41, f.width() + 98, f.height() + 100);
    shadow->repaint();
    ASSERT_TRUE(uitest::pumpUntilProbe([&] { return uitest::xWindowByTitle("corvane-owner-under-test").viewable; }, 20000));
    // The owner's own picture, before the box covers part of it.
    ASSERT_TRUE(uitest::pumpUntilProbe([&] {
      before = uitest::screenArea(f);
      return before && (before->PixelAt(f.width() / 2, 5) & 0xFFFFFF) != 0;
    }, 20000));
    ASSERT_NE(msg::showNoticeBox(owner, L"提示", L"屏幕上的提示框"), nullptr);
    box = boxWith(L"屏幕上的提示框");
    ASSERT_NE(box, nullptr);
    box->SetWindowText(L"corvane-box-under-test");
    ASSERT_TRUE(uitest::pumpUntilProbe([&] { return uitest::xWindowByTitle("corvane-box-under-test").viewable; }, 20000));
  }

  // Pixels of the box's outer band of 18 (its transparent margin) that differ from
  // what the owner showed there before the box came.
  int changedMarginPixels(const toolkit::Image& after) {
    toolkit::Rect f = owner->GetWindowRect();
    toolkit::Rect b = box->GetWindowRect();
    int changed = 0;
    for (int y = b.top; y < b.bottom; ++y) {
      for (int x = b.left; x < b.right; ++x) {
        bool inner = x >= b.left + 18 && x < b.right - 18 && y >= b.top + 18 && y < b.bottom - 18;
        if (inner) continue;
        toolkit::Color was = before->PixelAt(x - f.left, y - f.top), now = after.PixelAt(x - f.left, y - f.top);
        for (int shift : {0, 8, 16}) {
          if (std::abs(static_cast<int>((was >> shift) & 0xFF) - static_cast<int>((now >> shift) & 0xFF)) > 2) {
            ++changed;
            break;
          }
        }
      }
    }
    return changed;
  }

  ImageWindow* owner = nullptr;
  CvShadowBgFrame* shadow = nullptr;  // deletes itself
  msg::MessageBoxWindow* box = nullptr;
  std::shared_ptr<toolkit::Image> before;
  uitest::Compositor compositor;
};

TEST_F(ScreenTest, WithoutACompositorThereIsNoShadowWindowAndNoBlackBand) {
  openWindowAndBox();
  EXPECT_FALSE(uitest::xWindowByTitle("cvshadowwindow_install").viewable)
      << "the shadow window is shown without a compositor";
  // The box shows only its body: the window on the screen is 36 pixels smaller.
  toolkit::Rect b = box->GetWindowRect();
  uitest::XWindowInfo onScreen = uitest::xWindowByTitle("corvane-box-under-test");
  EXPECT_EQ(onScreen.width, b.width() - 36);
  EXPECT_EQ(onScreen.height, b.height() - 36);
  EXPECT_EQ(onScreen.x, b.left + 18);
  EXPECT_EQ(onScreen.y, b.top + 18);

  // Where the margin was, the owner still shows; the body is the box's white.
  toolkit::Rect f = owner->GetWindowRect();
  std::shared_ptr<toolkit::Image> after;
  ASSERT_TRUE(uitest::pumpUntilProbe([&] {
    after = uitest::screenArea(f);
    return after && (after->PixelAt(b.left - f.left + 60, b.top - f.top + 90) & 0xFFFFFF) == 0xFFFFFF;
   }, 20000)) << "the box body is not drawn";
  EXPECT_EQ(changedMarginPixels(*after), 0);
}

// A box that grows after it is shown (the two-line space box) shows all of its body.
TEST_F(ScreenTest, WithoutACompositorAGrownBoxShowsAllOfItsBody) {
  openWindowAndBox();
  box->DestroyWindow();
  const std::wstring text = L"第一行<n>第二行";
  msg::IMessageBox* made = msg::showWideBox(owner, L"提示", text, msg::ButtonDesc(L"好的", nullptr, 1));
  ASSERT_NE(made, nullptr);
  made->setContent(text, 2);
  msg::MessageBoxWindow* grown = boxWith(text);
  grown->SetWindowText(L"corvane-grown-box");
  ASSERT_TRUE(uitest::pumpUntilProbe([&] { return uitest::xWindowByTitle("corvane-grown-box").viewable; }, 20000));
  toolkit::Rect body = grown->FindControl(L"rootLayout")->GetPos();
  toolkit::Rect b = grown->GetWindowRect();
  EXPECT_EQ(body.height(), 204);
  // Down to its last rows, the body is the box's white on the screen.
  toolkit::Rect f = owner->GetWindowRect();
  std::vector<int> rows = {body.top + 40, body.bottom - 6, body.bottom - 3};
  std::shared_ptr<toolkit::Image> after;
  bool white = uitest::pumpUntilProbe([&] {
    after = uitest::screenArea(f);
    if (!after) return false;
    for (int y : rows) {
      if ((after->PixelAt(b.left + body.left + 20 - f.left, b.top + y - f.top) & 0xFFFFFF) != 0xFFFFFF) return false;
    }
    return true;
   }, 20000);
  EXPECT_TRUE(white) << "the lower part of the body is cut off";
}

TEST_F(ScreenTest, ACompositorBringsTheShadowAndTheMarginAndTheirLeavingTakesThemAway) {
  openWindowAndBox();
  if (!compositor.Start()) GTEST_SKIP() << "xcompmgr is not installed";
  toolkit::Rect b = box->GetWindowRect();
  EXPECT_TRUE(uitest::pumpUntilProbe(
      [&] {
        return uitest::xWindowByTitle("cvshadowwindow_install").viewable &&
               uitest::xWindowByTitle("corvane-box-under-test").width == b.width();
      },
      10000))
      << "the shadow window and the box margin did not come with the compositor";
  uitest::XWindowInfo onScreen = uitest::xWindowByTitle("corvane-box-under-test");
  EXPECT_EQ(onScreen.x, b.left);
  EXPECT_EQ(onScreen.height, b.height());

  compositor.Stop();
  EXPECT_TRUE(uitest::pumpUntilProbe(
      [&] {
        return !uitest::xWindowByTitle("cvshadowwindow_install").viewable &&
               uitest::xWindowByTitle("corvane-box-under-test").width == b.width() - 36;
      },
      10000))
      << "the shadow window and the box margin stayed after the compositor left";
}

TEST_F(ScreenTest, ABoxStaysAboveItsOwnerWhenTheOwnerIsRaised) {
  openWindowAndBox();
  // A window of its own, shown after the box: raising the owner must pass it.
  auto* other = new DownloaderErrorBox(nullptr);
  ASSERT_NE(other->Create(nullptr, L"corvane-other-under-test", toolkit::WS_POPUP, toolkit::WS_EX_TOOLWINDOW), nullptr);
  other->ShowWindow(true, false);
  ASSERT_TRUE(uitest::pumpUntilProbe([&] { return uitest::xWindowByTitle("corvane-other-under-test").viewable; }, 20000));
  unsigned long ownerId = uitest::xWindowByTitle("corvane-owner-under-test").id;
  unsigned long boxId = uitest::xWindowByTitle("corvane-box-under-test").id;
  unsigned long otherId = uitest::xWindowByTitle("corvane-other-under-test").id;
  auto depth = [](const std::vector<unsigned long>& order, unsigned long id) {
    return std::find(order.begin(), order.end(), id) - order.begin();
  };
  // Each way the program raises its main window: a second start, show, bring to top.
  const std::vector<std::pair<const char*, std::function<void()>>> raises = {
      {"BringToFront", [&] { toolkit::WindowImplBase::BringToFront(owner); }},
      {"ShowWindow", [&] { owner->ShowWindow(true, true); }},
      {"BringWindowToTop", [&] { owner->BringWindowToTop(); }},
  };
  for (const auto& [name, raise] : raises) {
    SCOPED_TRACE(name);
    other->BringWindowToTop();
    ASSERT_TRUE(uitest::pumpUntilProbe([&] {
      auto order = uitest::xStackingTopFirst();
      return depth(order, otherId) < depth(order, ownerId);
    }, 20000));
    raise();
    std::vector<unsigned long> order;
    bool raised = uitest::pumpUntilProbe([&] {
      order = uitest::xStackingTopFirst();
      return depth(order, ownerId) < depth(order, otherId) && depth(order, boxId) < depth(order, ownerId);
     }, 20000);
    EXPECT_TRUE(raised) << "box " << depth(order, boxId) << ", owner " << depth(order, ownerId) << ", other window "
                        << depth(order, otherId) << " (0 = top)";
  }
  other->DestroyWindow();
}

}  // namespace
