// Every layout the installer opens, built from the linked skin package: control
// names, window sizes, the custom control, and a screenshot of the ready page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/entry.h"
#include "support/test_machine.h"
#include "toolkit/render.h"
#include "toolkit/toolkit.h"
#include "toolkit/window.h"
#include "ui/qr_image_control.h"
#include "utility/task.h"

namespace {

// Minimal window built from one named layout file; the class name and the skin file are all it
// supplies to WindowImplBase.
class LayoutWindow : public toolkit::WindowImplBase {
 public:
  explicit LayoutWindow(std::wstring file) : file_(std::move(file)) {}
  std::wstring GetWindowClassName() const override { return L"LayoutWindow"; }
  std::wstring GetSkinFile() override { return file_; }

 private:
  std::wstring file_;
};

// The machine member is constructed before SetUp runs, so initUiToolkit is called with the private
// root already in place.
class SkinLayouts : public ::testing::Test {
 protected:
  void SetUp() override { initUiToolkit(); }
  testing_support::TestMachine machine;  // the program's folder maps into a private root
};

// One layout file, the client size it must report and the control names that must resolve in it.
struct LayoutCase {
  const wchar_t* file;
  int width, height;
  std::vector<const wchar_t*> controls;
};

// Controls common to both main layouts; layoutCases appends the ones only one variant has.
const std::vector<const wchar_t*> kMainControls = {
    L"maintab", L"protocoleLayout", L"acceptprotocolopt", L"protocollinkbtn", L"userdefinitionLayout",
    L"userdefinitionBtn", L"backLayout", L"backBtn", L"userdefinitionsui", L"pathedit", L"browsebtn",
    L"spaceDefineControl", L"installnowbtn", L"preReadyLabel", L"installprogresslabel", L"filenamelabel",
    L"installprogressbar", L"homepageBtn", L"apkinstallprogresslabel", L"apkfilenamelabel",
    L"apkinstallprogressbar", L"tastenowbtn", L"titlename", L"minbtn", L"closebtn", L"backgroundImage",
    L"maskLayerControl", L"iconControl", L"nameLabel", L"addQQGroupBtn"};

std::vector<LayoutCase> layoutCases() {
  std::vector<const wchar_t*> main = kMainControls;
  // The standard main layout adds three buttons, while the _xp variant adds its own two controls
  // instead.
  main.insert(main.end(), {L"connectUsBtn", L"downloadByBrowserBtn", L"restartPCBtn"});
  std::vector<const wchar_t*> xp = kMainControls;
  xp.insert(xp.end(), {L"protocoledit", L"confirmprotocolbtn"});
  std::vector<const wchar_t*> box = {L"rootLayout", L"titlelabel", L"closebtn", L"msgiconimage",
                                     L"descriptlabel", L"bottombar"};
  // The extended message box is the plain box plus two controls.
  std::vector<const wchar_t*> boxEx = box;
  boxEx.insert(boxEx.end(), {L"noMorePromptOpt", L"linkBtn"});
  return {
      {L"mainframe.xml", 640, 400, main},
      {L"mainframe_xp.xml", 640, 400, xp},
      {L"common/xml_messagebox_noicon.xml", 436, 220, box},
      {L"common/xml_messageboxex.xml", 436, 220, boxEx},
      {L"downloaderbox.xml", 436, 220, {L"descriptlabel", L"btnLeft", L"btnRight", L"btnSure", L"closebtn"}},
      {L"downloaderErrorBox.xml", 436, 220, {L"titlelabel", L"descriptlabel", L"tryBtn", L"browserBtn", L"btnCancel"}},
      {L"xml_shadowframe.xml", 900, 680, {L"contentLayout"}},
      {L"xml_to32player.xml", 436, 266, {L"msgiconimage", L"closebtn", L"titlelabel", L"descriptlabel"}},
  };
}

TEST_F(SkinLayouts, EveryLayoutBuildsWithItsControlsAndSize) {
  for (const LayoutCase& c : layoutCases()) {
    LayoutWindow window(c.file);
    // ASSERT ends the whole test at the first layout that fails to build, naming its file.
    ASSERT_NE(window.Create(nullptr, L"", toolkit::WS_POPUP, 0), nullptr) << c.file;
    EXPECT_EQ(window.GetClientSize().cx, c.width) << c.file;
    EXPECT_EQ(window.GetClientSize().cy, c.height) << c.file;
    // Each missing name is reported with its file, and the loop carries on so every missing
    // control is listed.
    for (const wchar_t* name : c.controls) EXPECT_NE(window.FindControl(name), nullptr) << c.file << " " << name;
    window.DestroyWindow();
  }
}

TEST_F(SkinLayouts, MainLayoutPagesAndCustomControl) {
  // The standard main layout has seven tab pages and the xp variant five; all other checks hold
  // for both.
  for (const auto& [file, pages] : {std::pair{L"mainframe.xml", 7}, std::pair{L"mainframe_xp.xml", 5}}) {
    LayoutWindow window(file);
    ASSERT_NE(window.Create(nullptr, L"", toolkit::WS_POPUP, 0), nullptr);
    auto* tab = window.FindControlAs<toolkit::TabLayout>(L"maintab");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->GetCount(), pages) << file;
    auto* icon = window.FindControlAs<QrImageControl>(L"iconControl");
    ASSERT_NE(icon, nullptr) << "the factory makes the custom control";
    // The icon is 96 pixels square at 272..368, centred in the 640-wide window since 272 + 48 =
    // 320.
    EXPECT_EQ(icon->GetPos(), (toolkit::Rect{272, 90, 368, 186}));
    EXPECT_EQ(icon->GetBkImage(), L"icon.png");
    auto* background = window.FindControl(L"backgroundImage");
    // The background spans the whole 640 x 400 client area.
    EXPECT_EQ(background->GetPos(), (toolkit::Rect{0, 0, 640, 400}));
    EXPECT_EQ(window.FindControl(L"nameLabel")->GetText(), L"Corvane模拟器9");
    // Hidden until the emulator check has answered.
    EXPECT_FALSE(window.FindControl(L"installnowbtn")->IsVisible());
    EXPECT_FALSE(window.FindControl(L"protocoleLayout")->IsVisible());
    // IsReallyVisible is used for the label that must actually show on screen, not just carry a
    // visible flag.
    EXPECT_TRUE(window.FindControl(L"preReadyLabel")->IsReallyVisible());
    window.DestroyWindow();
  }
}

TEST_F(SkinLayouts, LayoutTextsComeFromTheTextTable) {
  LayoutWindow window(L"mainframe.xml");
  ASSERT_NE(window.Create(nullptr, L"", toolkit::WS_POPUP, 0), nullptr);
  // The @ keys in the layout resolve through the text table when the window is built, so the
  // controls hold the table's strings rather than keys.
  EXPECT_EQ(window.FindControl(L"preReadyLabel")->GetText(), L"正在准备安装环境 ...");
  EXPECT_EQ(window.FindControl(L"acceptprotocolopt")->GetText(), L"已阅读并同意");
  EXPECT_EQ(window.FindControl(L"userdefinitionBtn")->GetText(), L"自定义选项");
  EXPECT_EQ(window.FindControl(L"browsebtn")->GetText(), L"浏览");
  EXPECT_EQ(window.FindControl(L"tastenowbtn")->GetText(), L"立即体验");
  EXPECT_EQ(window.FindControl(L"installnowbtn")->GetText(), L"一键安装");
  EXPECT_EQ(window.FindControl(L"closebtn")->GetToolTip(), L"关闭");
  EXPECT_EQ(window.FindControl(L"minbtn")->GetToolTip(), L"最小化");
  window.DestroyWindow();
}

TEST_F(SkinLayouts, ChineseTextsHaveGlyphs) {
  toolkit::FontInfo font;  // "微软雅黑" 12, falling back to the installed CJK font
  // Zero missing glyphs means every character, the full-width brackets included, is drawable in
  // the chosen or fallback font.
  EXPECT_EQ(toolkit::CountMissingGlyphs(font, L"正在准备安装环境 ... 已阅读并同意《用户许可协议》"), 0);
  // More than 30 pixels for four characters rules out a font that draws them with no width.
  EXPECT_GT(toolkit::MeasureText(font, L"立即安装").cx, 30);
}

TEST_F(SkinLayouts, ReadyPageScreenshot) {
  LayoutWindow window(L"mainframe.xml");
  ASSERT_NE(window.Create(nullptr, L"Corvane模拟器", toolkit::WS_POPUP, 0), nullptr);
  // The ready page as the main window shows it once the emulator check answered.
  window.FindControl(L"preReadyLabel")->SetVisible(false);
  window.FindControl(L"installnowbtn")->SetText(L"立即安装");
  window.FindControl(L"installnowbtn")->SetVisible(true);
  window.FindControl(L"protocoleLayout")->SetVisible(true);
  window.FindControl(L"pathedit")->SetText(L"D:\\Program Files\\Corvane9\\");
  window.CenterWindow();
  window.ShowWindow(true, false);
  // Screenshots go under the build folder; the result of mkdir is ignored, so an already existing
  // folder is fine.
  std::string folder = std::string(CORVANE_BINARY_DIR) + "/screenshots";
  mkdir(folder.c_str(), 0755);
  std::string path = folder + "/mainframe_ready.png";
  ASSERT_TRUE(window.SaveScreenshot(path));
  // The saved file is read back through a Z: prefixed form of the same path.
  std::shared_ptr<toolkit::Image> shot = toolkit::Image::FromFile(L"Z:" + std::wstring(path.begin(), path.end()));
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->Width(), 640);
  EXPECT_EQ(shot->Height(), 400);
  // The install button is drawn in its blue and the background is not empty.
  toolkit::Color button = shot->PixelAt(230, 300);
  // The low byte is taken as blue and must exceed 0xC0 at 230,300; the top byte at 5,380 must be
  // 0xFF, an opaque background pixel.
  EXPECT_GT(button & 0xFF, 0xC0u) << std::hex << button;
  EXPECT_EQ(shot->PixelAt(5, 380) >> 24, 0xFFu);

  if (toolkit::HasDisplay()) {
    // What the display shows matches the off-screen rendering.
    utility::UiDispatcher::pumpUntil([] { return false; }, 300);
    std::string screen = folder + "/mainframe_ready_screen.png";
    ASSERT_TRUE(window.CaptureFromScreen(screen));
    std::shared_ptr<toolkit::Image> captured =
        toolkit::Image::FromFile(L"Z:" + std::wstring(screen.begin(), screen.end()));
    ASSERT_TRUE(captured);
    // Only the low 24 bits are compared, so an alpha byte differing in the screen capture does not
    // fail the match.
    EXPECT_EQ(captured->PixelAt(230, 300) & 0xFFFFFF, button & 0xFFFFFF);
    EXPECT_EQ(captured->PixelAt(320, 30) & 0xFFFFFF, shot->PixelAt(320, 30) & 0xFFFFFF);
  }

  // Folder panel open: the window grows to 444 and the panel shows.
  window.FindControl(L"userdefinitionsui")->SetVisible(true);
  // The custom-folder panel takes the place of the button row, and the window is then grown to 444
  // high by hand.
  window.FindControl(L"userdefinitionLayout")->SetVisible(false);
  window.FindControl(L"backLayout")->SetVisible(true);
  toolkit::Rect r = window.GetWindowRect();
  window.MoveWindow(r.left, r.top, 640, 444);
  ASSERT_TRUE(window.SaveScreenshot(folder + "/mainframe_ready_folder.png"));
  EXPECT_TRUE(window.FindControl(L"pathedit")->IsReallyVisible());
  // 432 lies past the old height of 400, so the edit is only inside the window once it has grown.
  EXPECT_EQ(window.FindControl(L"pathedit")->GetPos().bottom, 432);
  if (toolkit::HasDisplay()) {
    utility::UiDispatcher::pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(window.CaptureFromScreen(folder + "/mainframe_ready_folder_screen.png"));
  }
  window.DestroyWindow();
}

}  // namespace

namespace {

TEST_F(SkinLayouts, ScreenshotsOfTheOtherWindows) {
  std::string folder = std::string(CORVANE_BINARY_DIR) + "/screenshots";
  mkdir(folder.c_str(), 0755);
  {
    LayoutWindow window(L"mainframe.xml");
    ASSERT_NE(window.Create(nullptr, L"", toolkit::WS_POPUP, 0), nullptr);
    // Page 1 is the progress page: its bar is really visible and the install button is not.
    window.FindControlAs<toolkit::TabLayout>(L"maintab")->SelectItem(1);
    window.FindControl(L"installprogresslabel")->SetText(L"正在下载模拟器 ...");
    // The colour markup splits this into a plain 2M run and a grey " / 700M" run.
    window.FindControl(L"filenamelabel")->SetText(L"2M<c 8a8a8c> / 700M</c>");
    window.FindControlAs<toolkit::Progress>(L"installprogressbar")->SetValue(38);
    EXPECT_TRUE(window.FindControl(L"installprogressbar")->IsReallyVisible());
    EXPECT_FALSE(window.FindControl(L"installnowbtn")->IsReallyVisible());
    EXPECT_TRUE(window.SaveScreenshot(folder + "/mainframe_progress.png"));
    window.DestroyWindow();
  }
  for (const wchar_t* file : {L"common/xml_messagebox_noicon.xml", L"downloaderErrorBox.xml", L"downloaderbox.xml",
                              L"xml_to32player.xml", L"xml_shadowframe.xml"}) {
    LayoutWindow window(file);
    ASSERT_NE(window.Create(nullptr, L"", toolkit::WS_POPUP, 0), nullptr);
    // Boxes whose description label is empty get sample text for the screenshot; layouts without
    // that label are left as they are.
    if (auto* label = window.FindControl(L"descriptlabel"); label && label->GetText().empty()) {
      label->SetText(L"当前安装路径不可用，请重新选择安装路径");
    }
    std::wstring name = file;
    // Slashes become underscores so a nested layout path gives one file name in the screenshot
    // folder.
    for (wchar_t& ch : name) {
      if (ch == L'/') ch = L'_';
    }
    EXPECT_TRUE(window.SaveScreenshot(folder + "/" + std::string(name.begin(), name.end()) + ".png"));
    window.DestroyWindow();
  }
}

}  // namespace
