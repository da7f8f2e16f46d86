// The toolkit's own behaviour: mark-up, layout, notifications, window operations,
// timers, the skin package and the message loop.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/entry.h"
#include "support/test_machine.h"
#include "toolkit/builder.h"
#include "toolkit/render.h"
#include "toolkit/toolkit.h"
#include "toolkit/window.h"
#include "ui/skin_package.h"
#include "utility/task.h"

using namespace toolkit;

namespace {

// ---- mark-up ----

TEST(LabelMarkup, ColourRunsAndLineBreaks) {
  // plain is the text with markup removed; colouredRuns counts the runs that carry a colour.
  struct Case {
    const wchar_t* text;
    const wchar_t* plain;
    int colouredRuns;
  } cases[] = {
      {L"2M<c 8a8a8c> / 700M</c>", L"2M / 700M", 1},
      {L"正在安装，请不要退出<n><c 939395>因系统差异，可能耗时1-10分钟</c>", L"正在安装，请不要退出\n因系统差异，可能耗时1-10分钟", 1},
      {L"请清理空间后重试，或者 <c #6666FF>下载云游戏版本<c>", L"请清理空间后重试，或者 下载云游戏版本", 1},
      {L"a<b>c <c zz>d</c>", L"a<b>c <c zz>d", 0},
      {L"x < y", L"x < y", 0},
      {L"<n><n>", L"\n\n", 0},
  };
  // Forms the rows cover: <c RRGGBB> with or without #, closed by </c> or <c>, and <n> as a line
  // break; <b>, a <c> with a bad colour and a lone < stay as literal text, while the stray </c> is
  // still removed.
  for (const Case& c : cases) {
    EXPECT_EQ(StripMarkup(c.text), c.plain);
    int coloured = 0;
    for (const TextRun& run : ParseMarkup(c.text)) coloured += run.hasColor ? 1 : 0;
    // The message prints the stripped length so a failing row can be told apart.
    EXPECT_EQ(coloured, c.colouredRuns) << StripMarkup(c.text).size();
  }
  // A plain 2M run comes first, then the coloured run, whose six-digit colour gains an opaque FF
  // alpha byte.
  std::vector<TextRun> runs = ParseMarkup(L"2M<c 8a8a8c> / 700M</c>");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].text, L" / 700M");
  EXPECT_EQ(runs[1].color, 0xFF8A8A8Cu);
}

TEST(Colors, ParseForms) {
  Color c = 0;
  // Eight digits keep their own alpha, six digits get 0xFF, a 0x prefix is accepted, and five
  // digits or non-hex letters return false.
  EXPECT_TRUE(parseColor(L"#FF112233", c));
  EXPECT_EQ(c, 0xFF112233u);
  EXPECT_TRUE(parseColor(L"6666FF", c));
  EXPECT_EQ(c, 0xFF6666FFu);
  EXPECT_TRUE(parseColor(L"0x80FFFFFF", c));
  EXPECT_EQ(c, 0x80FFFFFFu);
  EXPECT_FALSE(parseColor(L"#12345", c));
  EXPECT_FALSE(parseColor(L"zzzzzz", c));
}

TEST(ImageSpecs, ParseDescriptions) {
  ImageSpec plain = ImageSpec::Parse(L"bg.png");
  EXPECT_EQ(plain.file, L"bg.png");
  // Values sit in single quotes; corner and dest take four comma-separated numbers each, and
  // hasDest marks that dest was given.
  ImageSpec full = ImageSpec::Parse(L"file='common9\\btn_sure_normal.png' corner='6,6,6,6' dest='0,4,16,20'");
  EXPECT_EQ(full.file, L"common9\\btn_sure_normal.png");
  EXPECT_EQ(full.corner, (Rect{6, 6, 6, 6}));
  EXPECT_TRUE(full.hasDest);
  EXPECT_EQ(full.dest, (Rect{0, 4, 16, 20}));
}

// ---- windows from test layouts ----

class TestWindow : public WindowImplBase {
 public:
  explicit TestWindow(std::wstring file) : file_(std::move(file)) {}
  std::wstring GetWindowClassName() const override { return L"TestWindow"; }
  std::wstring GetSkinFile() override { return file_; }
  // Each message is recorded with its lParam before the base class handles it, so tests count
  // messages by type and read their arguments.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    messages.push_back({uMsg, lParam});
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }
  // The count lives in the test's own int through this pointer, so it stays readable after the
  // window object is gone.
  void OnFinalMessage(HWND) override {
    if (finalMessages) ++*finalMessages;
  }
  std::vector<std::pair<UINT, LPARAM>> messages;
  int* finalMessages = nullptr;
  int count(UINT msg) const {
    int n = 0;
    for (auto& m : messages) n += m.first == msg ? 1 : 0;
    return n;
  }

 private:
  std::wstring file_;
};

class ToolkitWindows : public ::testing::Test {
 protected:
  // Layouts are read from C:\skin on the test machine, and the text table gets the key used by the
  // @known references below.
  void SetUp() override {
    SetResourcePath(L"C:\\skin");
    TextTable::Set(L"known", L"已知");
  }
  // Clearing the resource path keeps later tests from reading this fixture's folder.
  void TearDown() override { SetResourcePath(L""); }
  // Writes a layout file under C:\skin in the test machine's root.
  void layout(const std::wstring& name, const std::string& xml) { machine.writeFile(L"C:\\skin\\" + name, xml); }
  testing_support::TestMachine machine;
};

TEST_F(ToolkitWindows, VerticalAndHorizontalLayoutsShareSpace) {
  layout(L"lines.xml", R"(<Window size="300,200">
    <VerticalLayout name="root" inset="10,10,10,10" childpadding="5">
      <Control name="top" height="30"/>
      <HorizontalLayout name="row" childpadding="4">
        <Control name="a" width="50" padding="2,0,3,0"/>
        <Control name="b"/>
        <Control name="hidden" visible="false" width="500"/>
        <Control name="c"/>
      </HorizontalLayout>
      <Control name="bottom" height="20" width="100"/>
      <Control name="float" float="true" pos="5,6,25,16"/>
    </VerticalLayout></Window>)");
  TestWindow w(L"lines.xml");
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  // Inset 10 on a 300 x 200 window leaves 280 x 180, of which top takes its fixed 30.
  EXPECT_EQ(w.FindControl(L"top")->GetPos(), (Rect{10, 10, 290, 40}));
  // 180 - 30 - 20 - 2 x 5 = 120 left for the row.
  EXPECT_EQ(w.FindControl(L"row")->GetPos(), (Rect{10, 45, 290, 165}));
  // bottom starts after the row plus padding 5, 165 + 5 = 170, and keeps its fixed width of 100.
  EXPECT_EQ(w.FindControl(L"bottom")->GetPos(), (Rect{10, 170, 110, 190}));
  // Row: 280 - (2 + 50 + 3) - 2 x 4 = 217 shared by b and c.
  EXPECT_EQ(w.FindControl(L"a")->GetPos(), (Rect{12, 45, 62, 165}));
  // b starts after a's right padding 3 and the child padding 4, 62 + 3 + 4 = 69, and takes 108,
  // half of 217 rounded down; the hidden child gets neither space nor padding.
  EXPECT_EQ(w.FindControl(L"b")->GetPos(), (Rect{69, 45, 177, 165}));
  EXPECT_EQ(w.FindControl(L"c")->GetPos(), (Rect{181, 45, 289, 165}));
  // A floating child keeps its pos as given and is left out of the row and column arithmetic.
  EXPECT_EQ(w.FindControl(L"float")->GetPos(), (Rect{5, 6, 25, 16}));
  // Showing a hidden child lays the row out again.
  w.FindControl(L"hidden")->SetFixedWidth(20);
  w.FindControl(L"hidden")->SetVisible(true);
  // The shown child takes 20 and adds a third padding of 4: 280 - 55 - 20 - 12 = 193, of which b
  // gets 96.
  EXPECT_EQ(w.FindControl(L"b")->GetPos().width(), (280 - 55 - 20 - 12) / 2);
  // A floating position set by code.
  w.FindControl(L"top")->SetFloatPos(Rect{-1000, 20, -1020, 40});
  // The position is stored as given, even with left past right and outside the window.
  EXPECT_EQ(w.FindControl(L"top")->GetPos().left, -1000);
  w.DestroyWindow();
}

TEST_F(ToolkitWindows, TextsDefaultsIncludesAndUnknownClasses) {
  // inc.xml holds a Default that gives every Label a text colour and defines font 3; Include
  // brings both into texts.xml.
  layout(L"inc.xml", R"(<Window><Default name="Label" value="textcolor=&quot;#FF00FF00&quot;"/>
    <Font id="3" name="Sans" size="18" bold="true"/></Window>)");
  layout(L"texts.xml", R"(<Window size="200,100"><Include source="inc.xml"/>
    <VerticalLayout><Label name="k" text="@known"/><Label name="u" text="@unknown_key" tooltip="@known"/>
    <Label name="at" text="@"/><Mystery name="m"/></VerticalLayout></Window>)");
  TestWindow w(L"texts.xml");
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  EXPECT_EQ(w.FindControl(L"k")->GetText(), L"已知");
  // An unknown key keeps its @ text and a bare @ is left alone, while tooltips resolve keys the
  // same way as text.
  EXPECT_EQ(w.FindControl(L"u")->GetText(), L"@unknown_key");
  EXPECT_EQ(w.FindControl(L"u")->GetToolTip(), L"已知");
  EXPECT_EQ(w.FindControl(L"at")->GetText(), L"@");
  EXPECT_EQ(w.FindControl(L"k")->GetTextColor(), 0xFF00FF00u);
  // The unknown Mystery element yields no control by that name, yet the rest of the layout still
  // builds.
  EXPECT_EQ(w.FindControl(L"m"), nullptr);
  EXPECT_EQ(w.Fonts().Get(3).size, 18);
  EXPECT_TRUE(w.Fonts().Get(3).bold);
  w.DestroyWindow();
}

TEST_F(ToolkitWindows, BrokenOrMissingLayoutCreatesNoWindow) {
  testing_support::LogRecorder log;
  // The Label element is never closed, so the XML does not parse.
  layout(L"broken.xml", "<Window><Label></Window>");
  TestWindow broken(L"broken.xml");
  EXPECT_EQ(broken.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  TestWindow missing(L"missing.xml");
  EXPECT_EQ(missing.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  // The missing layout is logged with the window class name and the file name.
  EXPECT_TRUE(log.containsPrefix(L"build window TestWindow failed: layout not found: missing.xml"));
}

// Shared layout: an enabled, a disabled and a close button, a check option, two options in one
// group, an edit and a two-page tab.
const char* kButtons = R"(<Window size="300,200"><VerticalLayout>
    <Button name="ok" text="OK" height="30"/>
    <Button name="off" text="Off" height="30" enabled="false"/>
    <Button name="closebtn" height="30"/>
    <Option name="check" height="20"/>
    <Option name="r1" group="g" selected="true" height="20"/>
    <Option name="r2" group="g" height="20"/>
    <Edit name="edit" height="24"/>
    <TabLayout name="tab" height="30"><Button name="p0"/><Button name="p1"/></TabLayout>
  </VerticalLayout></Window>)";

TEST_F(ToolkitWindows, NotificationsByNameAndType) {
  layout(L"buttons.xml", kButtons);
  TestWindow w(L"buttons.xml");
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  std::vector<std::wstring> seen;
  auto record = [&](TNotifyUI& m) { seen.push_back(m.pSender->GetName() + L":" + m.sType); };
  // Two bindings on one name and event both run, in the order they were bound.
  w.BindNotify(L"ok", L"click", record);
  w.BindNotify(L"ok", L"click", [&](TNotifyUI&) { seen.push_back(L"second binding"); });
  w.BindNotify(L"off", L"click", record);
  w.BindNotify(L"check", L"selectchanged", record);
  w.BindNotify(L"r1", L"selectchanged", record);
  w.BindNotify(L"r2", L"selectchanged", record);
  w.BindNotify(L"edit", L"textchanged", record);
  w.BindNotify(L"edit", L"killfocus", record);
  w.BindNotify(L"tab", L"tabselect", record);

  EXPECT_TRUE(w.ClickControl(L"ok"));
  EXPECT_FALSE(w.ClickControl(L"off"));  // disabled: nothing
  EXPECT_TRUE(w.ClickControl(L"check"));
  EXPECT_TRUE(w.FindControlAs<Option>(L"check")->IsSelected());
  EXPECT_TRUE(w.ClickControl(L"r2"));
  EXPECT_FALSE(w.FindControlAs<Option>(L"r1")->IsSelected());
  // r2 is already selected, so the click succeeds without another selectchanged.
  EXPECT_TRUE(w.ClickControl(L"r2"));  // already selected: no change
  EXPECT_TRUE(w.TypeIntoEdit(L"edit", L"D:\\games\\"));
  EXPECT_EQ(w.FindControl(L"edit")->GetText(), L"D:\\games\\");
  EXPECT_TRUE(w.LeaveEdit(L"edit"));
  // Index 2 is past the two pages, so the call fails and sends no tabselect.
  EXPECT_TRUE(w.FindControlAs<TabLayout>(L"tab")->SelectItem(1));
  EXPECT_FALSE(w.FindControlAs<TabLayout>(L"tab")->SelectItem(2));
  // p0 sits on page 0, which is hidden once page 1 is selected.
  EXPECT_FALSE(w.ClickControl(L"p0"));  // on a hidden page
  EXPECT_TRUE(w.FindControl(L"p1")->IsReallyVisible());

  // The disabled button and the repeat click on r2 add no entry, and the group change reports r1
  // losing its selection before r2 gaining it.
  std::vector<std::wstring> expected = {L"ok:click",        L"check:selectchanged", L"r1:selectchanged",
                                        L"r2:selectchanged", L"edit:textchanged",   L"edit:killfocus",
                                        L"tab:tabselect"};
  EXPECT_EQ(seen, expected);
  w.DestroyWindow();
}

TEST_F(ToolkitWindows, SettingAnEditFromCodeSendsNoTextChange) {
  layout(L"buttons.xml", kButtons);
  TestWindow w(L"buttons.xml");
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  int changes = 0;
  w.BindNotify(L"edit", L"textchanged", [&](TNotifyUI&) { ++changes; });
  // Only input through TypeIntoEdit raises textchanged; SetText from code stays silent.
  w.FindControl(L"edit")->SetText(L"C:\\x\\");
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(w.TypeIntoEdit(L"edit", L"C:\\y\\"));
  EXPECT_EQ(changes, 1);
  w.DestroyWindow();
}

TEST_F(ToolkitWindows, CloseButtonClosesThroughTheLoop) {
  layout(L"buttons.xml", kButtons);
  int finals = 0;
  // Made with new because the object must still be read after its window is destroyed; the test
  // deletes it at the end.
  auto* w = new TestWindow(L"buttons.xml");
  w->finalMessages = &finals;
  ASSERT_NE(w->Create(nullptr, L"", WS_POPUP, 0), nullptr);
  EXPECT_TRUE(w->ClickControl(L"closebtn"));
  EXPECT_FALSE(w->IsDestroyed());  // the close request is posted
  // Pumping runs the posted close, which brings WM_CLOSE, WM_DESTROY and the final message; 2000
  // ms bounds the wait.
  utility::UiDispatcher::pumpUntil([&] { return finals == 1; }, 2000);
  EXPECT_EQ(finals, 1);
  EXPECT_TRUE(w->IsDestroyed());
  EXPECT_EQ(w->count(WM_CLOSE), 1);
  EXPECT_EQ(w->count(WM_DESTROY), 1);
  // Messages posted after the window is gone are dropped.
  w->PostMessage(WM_USER + 5);
  // A 20 ms pump gives a posted message time to arrive, had it been queued.
  utility::UiDispatcher::pumpUntil([] { return false; }, 20);
  EXPECT_EQ(w->count(WM_USER + 5), 0);
  delete w;
}

TEST_F(ToolkitWindows, MoveCentreAndOwnedWindows) {
  layout(L"buttons.xml", kButtons);
  int finals = 0;
  TestWindow owner(L"buttons.xml");
  ASSERT_NE(owner.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  // A new place with the 300 x 200 size the layout already gave sends WM_MOVE but no WM_SIZE.
  owner.MoveWindow(100, 50, 300, 200);
  EXPECT_EQ(owner.count(WM_MOVE), 1);
  EXPECT_EQ(owner.count(WM_SIZE), 0);  // same size
  owner.MoveWindow(100, 50, 300, 244);
  EXPECT_EQ(owner.count(WM_SIZE), 1);
  EXPECT_EQ(owner.messages.back().first, static_cast<UINT>(WM_SIZE));
  // WM_SIZE carries the new height in the high word of lParam, here 244.
  EXPECT_EQ(HighWord(owner.messages.back().second), 244);
  // Rect is left, top, right, bottom: 100 + 300 = 400 and 50 + 244 = 294.
  EXPECT_EQ(owner.GetWindowRect(), (Rect{100, 50, 400, 294}));
  owner.ShowWindow(true, false);
  owner.PostMessage(WM_USER + 1, 7, 9);
  utility::UiDispatcher::pumpUntil([&] { return owner.count(WM_USER + 1) == 1; }, 2000);
  EXPECT_EQ(owner.count(WM_USER + 1), 1);

  layout(L"small.xml", R"(<Window size="100,40"><Container/></Window>)");
  auto* box = new TestWindow(L"small.xml");
  box->finalMessages = &finals;
  // Created with owner as its owner window and the tool-window extended style.
  ASSERT_NE(box->Create(&owner, L"", WS_POPUP, WS_EX_TOOLWINDOW), nullptr);
  box->CenterWindow();
  // Centred on the owner: left 100 + (300 - 100) / 2 = 200, top 50 + (244 - 40) / 2 = 152.
  EXPECT_EQ(box->GetWindowRect(), (Rect{200, 152, 300, 192}));
  // The owner's end takes its owned windows first.
  owner.DestroyWindow();
  // Only the box has a counter, so one final message proves the owned box ended with its owner.
  EXPECT_EQ(finals, 1);
  EXPECT_TRUE(box->IsDestroyed());
  // The box's window is already gone, so only the object is left to free.
  delete box;
}

TEST_F(ToolkitWindows, ControlTimersNotifyUntilKilled) {
  layout(L"buttons.xml", kButtons);
  TestWindow w(L"buttons.xml");
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  int ticks = 0;
  WPARAM id = 0;
  w.BindNotify(L"ok", L"timer", [&](TNotifyUI& m) {
    ++ticks;
    id = m.wParam;
  });
  Control* ok = w.FindControl(L"ok");
  // Id 7 with a 5 ms interval; the ticks arrive as timer notifications with the id in wParam.
  ASSERT_TRUE(w.SetTimer(ok, 7, 5));
  utility::UiDispatcher::pumpUntil([&] { return ticks >= 2; }, 2000);
  EXPECT_GE(ticks, 2);
  EXPECT_EQ(id, 7u);
  // After KillTimer, a 30 ms pump six intervals long must bring no further tick.
  w.KillTimer(ok, 7);
  int after = ticks;
  utility::UiDispatcher::pumpUntil([] { return false; }, 30);
  EXPECT_EQ(ticks, after);
  w.DestroyWindow();
}

TEST_F(ToolkitWindows, WindowTimersArriveAsMessages) {
  layout(L"buttons.xml", kButtons);
  TestWindow w(L"buttons.xml");
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  // A window timer not tied to a control shows up as WM_TIMER messages in HandleMessage rather
  // than as a notification.
  ASSERT_TRUE(w.SetTimer(800, 5));
  utility::UiDispatcher::pumpUntil([&] { return w.count(WM_TIMER) >= 2; }, 2000);
  EXPECT_GE(w.count(WM_TIMER), 2);
  w.KillTimer(800);
  int after = w.count(WM_TIMER);
  utility::UiDispatcher::pumpUntil([] { return false; }, 30);
  EXPECT_EQ(w.count(WM_TIMER), after);
  // Timer 801 is set and the window destroyed at once, so none of its ticks may arrive.
  ASSERT_TRUE(w.SetTimer(801, 5));
  w.DestroyWindow();  // ends its timers
  utility::UiDispatcher::pumpUntil([] { return false; }, 30);
  EXPECT_EQ(w.count(WM_TIMER), after);
}

TEST_F(ToolkitWindows, ProgressValueIsClamped) {
  layout(L"bar.xml", R"(<Window size="100,20"><Progress name="bar" value="150"/></Window>)");
  TestWindow w(L"bar.xml");
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  auto* bar = w.FindControlAs<Progress>(L"bar");
  // 150 from the layout is limited to 100 and -4 below to 0, while 42 is kept as given.
  EXPECT_EQ(bar->GetValue(), 100);
  bar->SetValue(-4);
  EXPECT_EQ(bar->GetValue(), 0);
  bar->SetValue(42);
  EXPECT_EQ(bar->GetValue(), 42);
  w.DestroyWindow();
}

TEST(ToolkitLoop, MessageLoopEndsOnQuit) {
  // The posted task runs inside MessageLoop and posts the quit, whose exit code 0 the loop
  // returns; without it the loop would not end.
  utility::UiDispatcher::postGlobal([] { PostQuitMessage(0); });
  EXPECT_EQ(MessageLoop(), 0);
}

// ---- the skin package ----

TEST(SkinPackage, LinkedPackageServesItsFiles) {
  // The package linked into the program is given by its data pointer and byte size.
  ASSERT_TRUE(LoadSkinArchive(skinPackageData(), skinPackageSize()));
  std::string bytes;
  // Paths with backslashes and with forward slashes both resolve, at top level and in subfolders.
  for (const wchar_t* path : {L"mainframe.xml", L"common\\xml_messagebox_noicon.xml", L"common/msg_noice48.png",
                              L"common9\\btn_sure_normal.png", L"loading\\12.png", L"language\\downloader_cn.xml",
                              L"multi_language.tsv", L"bg.png", L"icon.png", L"masklayer.png"}) {
    EXPECT_TRUE(ReadSkinFile(path, bytes)) << std::string(path, path + wcslen(path));
    EXPECT_FALSE(bytes.empty());
  }
  // A file absent from the package reports false.
  EXPECT_FALSE(ReadSkinFile(L"loading/13.png", bytes));
  std::shared_ptr<Image> bg = Image::FromSkin(L"bg.png");
  ASSERT_TRUE(bg);
  EXPECT_EQ(bg->Width(), 640);
  EXPECT_EQ(bg->Height(), 400);
  std::shared_ptr<Image> icon = Image::FromSkin(L"icon.png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->Width(), 96);
  // The archive is a 7z file.
  const auto* data = static_cast<const unsigned char*>(skinPackageData());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 2), "7z");
}

TEST(SkinPackage, BrokenArchiveLeavesNoFiles) {
  testing_support::LogRecorder log;
  const char junk[] = "not an archive at all";
  // A failed load leaves no archive, so no skin file can be read; the last line loads the linked
  // package again for the tests that follow.
  EXPECT_FALSE(LoadSkinArchive(junk, sizeof junk));
  EXPECT_FALSE(HasSkinArchive());
  std::string bytes;
  EXPECT_FALSE(ReadSkinFile(L"mainframe.xml", bytes));
  EXPECT_TRUE(log.containsPrefix(L"open skin archive failed"));
  EXPECT_TRUE(LoadSkinArchive(skinPackageData(), skinPackageSize()));
}

}  // namespace

namespace {

// Its virtual destructor gives Sink a vtable pointer, so as the first base it takes the start of
// DerivedWindow.
class Sink {
 public:
  virtual ~Sink() = default;
  int value = 0;
};
// A window whose object address differs from its WindowImplBase part.
class DerivedWindow : public Sink, public TestWindow {
 public:
  // Builds from small.xml, which the test writes before creating the window.
  DerivedWindow() : TestWindow(L"small.xml") {}
};

TEST_F(ToolkitWindows, BringToFrontFindsTheWindowFromAnyHandle) {
  layout(L"small.xml", R"(<Window size="100,40"><Container/></Window>)");
  DerivedWindow w;
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  void* mostDerived = &w;
  // The address of the whole object and that of its WindowImplBase part map to the same window,
  // while an unrelated address maps to null.
  EXPECT_EQ(WindowImplBase::FromHandle(mostDerived), static_cast<WindowImplBase*>(&w));
  EXPECT_EQ(WindowImplBase::FromHandle(static_cast<WindowImplBase*>(&w)), static_cast<WindowImplBase*>(&w));
  int other = 0;
  EXPECT_EQ(WindowImplBase::FromHandle(&other), nullptr);
  w.Minimize();
  EXPECT_TRUE(w.IsMinimized());
  // Minimising a window never shown leaves it hidden; BringToFront then shows and restores it.
  EXPECT_FALSE(w.IsWindowVisible());  // never shown yet
  WindowImplBase::BringToFront(mostDerived);
  EXPECT_TRUE(w.IsWindowVisible());
  EXPECT_FALSE(w.IsMinimized());
  w.DestroyWindow();
  // After destruction the address no longer maps to a window.
  EXPECT_EQ(WindowImplBase::FromHandle(mostDerived), nullptr);
}

}  // namespace

namespace {

TEST_F(ToolkitWindows, MouseHoverPressAndRelease) {
  layout(L"buttons.xml", kButtons);
  TestWindow w(L"buttons.xml");
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  int clicks = 0;
  w.BindNotify(L"ok", L"click", [&](TNotifyUI&) { ++clicks; });
  auto* ok = w.FindControlAs<Button>(L"ok");
  // ok is the first row, 30 pixels high across the width, so 10,10 lies on it and 10,100 lies
  // below it.
  w.OnMouseMove(10, 10);
  EXPECT_TRUE(ok->IsHot());
  w.OnButtonDown(10, 10, false);
  EXPECT_TRUE(ok->IsPushed());
  w.OnMouseMove(10, 100);  // dragged off the button: the release does not click
  w.OnButtonUp(10, 100);
  EXPECT_FALSE(ok->IsPushed());
  EXPECT_EQ(clicks, 0);
  // Press and release on the same button make one click.
  w.OnButtonDown(20, 15, false);
  w.OnButtonUp(20, 15);
  EXPECT_EQ(clicks, 1);
  w.OnMouseLeave();
  EXPECT_FALSE(ok->IsHot());
  // A disabled window takes no input.
  w.EnableWindow(false);
  w.OnButtonDown(20, 15, false);
  w.OnButtonUp(20, 15);
  EXPECT_EQ(clicks, 1);
  w.DestroyWindow();
}

}  // namespace

// ---- where a label lays its words out, and controls that follow them ----

namespace {

std::string readHostFile(const std::string& path) {
  // Reads the whole file as raw bytes.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The window as drawn, decoded.
std::shared_ptr<Image> rendered(WindowImplBase& w, testing_support::TestMachine& machine) {
  // The screenshot is written under the machine's root and read back through the host file system
  // before decoding; a failed save gives null.
  std::string path = machine.root() + "/render.png";
  if (!w.SaveScreenshot(path)) return nullptr;
  return Image::Decode(readHostFile(path));
}

// Red means the byte at bits 16..23 is above 160 while the two lower bytes stay below 110, which
// leaves out the black and grey pixels of the other text.
bool isRed(Color c) { return ((c >> 16) & 0xFF) > 160 && ((c >> 8) & 0xFF) < 110 && (c & 0xFF) < 110; }

}  // namespace

// Every red pixel of the drawing lies in the rectangles the label reports for the red
// words, and every reported rectangle holds red pixels: for each alignment, wrapping,
// padding and line break.
TEST_F(ToolkitWindows, TextRectsAreWhereTheWordsAreDrawn) {
  struct Case {
    const char* attributes;
    const char* text;
    std::size_t lines;  // how many lines the red words take
  } cases[] = {
      {R"(align="left" valign="top")", "前面<c FF0000>红色的词</c>后面", 1},
      {R"(align="center")", "前面<c FF0000>红色的词</c>后面", 1},
      {R"(align="right" valign="bottom" textpadding="4,0,12,6")", "前面<c FF0000>红色的词</c>后面", 1},
      {R"(align="center" multiline="true")", "第一行<n>第二行的<c FF0000>红色</c>词", 1},
      {R"(align="center" multiline="true")",
       "一段很长的文字一段很长的文字，<c FF0000>红色的词红色的词红色的词红色的词</c>后面还有", 2},
      {R"(align="left" multiline="true" textpadding="10,0,10,0")",
       "一段很长的文字一段很长的文字，<c FF0000>红色的词红色的词红色的词红色的词</c>后面还有", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    // Each < becomes &lt; so the markup survives as an XML attribute value and reaches the label
    // as text.
    for (std::string::size_type at; (at = text.find('<')) != std::string::npos;) text.replace(at, 1, "&lt;");
    layout(L"words.xml", std::string(R"(<Window size="300,160"><VerticalLayout inset="10,10,10,10">
      <Label name="words" font="1" textcolor="#FF000000" )") + c.attributes + " text=\"" + text +
                             R"("/></VerticalLayout></Window>)");
    TestWindow w(L"words.xml");
    ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
    // The label's font="1" refers to this font, which is added only after the window is built.
    w.AddFont(1, L"微软雅黑", 16);
    auto* label = w.FindControlAs<Label>(L"words");
    // Searches for the longest red run present in the case's text: the repeated run for the
    // wrapping cases, 红色的词 for the single-line ones and 红色 for the line-break case.
    std::vector<Rect> rects = label->GetTextRects(label->GetText().find(L"红色的词红色") != std::wstring::npos
                                                      ? L"红色的词红色的词红色的词红色的词"
                                                      : (label->GetText().find(L"红色的词") != std::wstring::npos
                                                             ? L"红色的词"
                                                             : L"红色"));
    EXPECT_EQ(rects.size(), c.lines);
    std::shared_ptr<Image> image = rendered(w, machine);
    ASSERT_TRUE(image);
    std::vector<int> redInRect(rects.size(), 0);
    int outside = 0;
    for (int y = 0; y < image->Height(); ++y) {
      for (int x = 0; x < image->Width(); ++x) {
        if (!isRed(image->PixelAt(x, y))) continue;
        bool in = false;
        for (std::size_t i = 0; i < rects.size(); ++i) {
          const Rect& r = rects[i];
          // Each rectangle is widened by one pixel at left and top, so glyph edge pixels still
          // count as inside.
          if (x >= r.left - 1 && x <= r.right && y >= r.top - 1 && y <= r.bottom) {
            ++redInRect[i];
            in = true;
          }
        }
        if (!in) ++outside;
      }
    }
    EXPECT_EQ(outside, 0);
    // More than 20 red pixels in each rectangle shows that every reported piece really holds drawn
    // words.
    for (int n : redInRect) EXPECT_GT(n, 20);
    w.DestroyWindow();
  }
  // Words that are not in the text have no place.
  layout(L"plain.xml", R"(<Window size="200,60"><Label name="l" text="没有"/></Window>)");
  TestWindow w(L"plain.xml");
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  EXPECT_TRUE(w.FindControlAs<Label>(L"l")->GetTextRects(L"别的").empty());
  // With a second argument of 1, words that occur once give no rectangles.
  EXPECT_EQ(w.FindControlAs<Label>(L"l")->GetTextRects(L"没有", 1).size(), 0u);
  w.DestroyWindow();
}

// A floating button anchored to words of a label sits over them after every change
// of text or size, and only the words take its clicks.
TEST_F(ToolkitWindows, AnchoredButtonFollowsItsWords) {
  layout(L"anchor.xml", R"(<Window size="300,120"><VerticalLayout inset="10,10,10,10">
      <Label name="text" align="center" multiline="true" text="请点击&lt;c 0000FF&gt;这里&lt;/c&gt;"/>
      <Button name="link" float="true" pos="0,0,10,10" anchorlabel="text" anchortext="这里"/>
    </VerticalLayout></Window>)");
  TestWindow w(L"anchor.xml");
  ASSERT_NE(w.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  int clicks = 0;
  w.BindNotify(L"link", L"click", [&](TNotifyUI&) { ++clicks; });
  auto* label = w.FindControlAs<Label>(L"text");
  auto* link = w.FindControl(L"link");
  auto clickAt = [&](int x, int y) {
    w.OnButtonDown(x, y, false);
    w.OnButtonUp(x, y);
  };
  // Clicks the centre of every piece of the anchored words, expects one click each and hit areas
  // equal to those pieces, then checks that a click on the opening words does nothing.
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    std::vector<Rect> words = label->GetTextRects(L"这里");
    ASSERT_FALSE(words.empty());
    int before = clicks;
    for (const Rect& r : words) clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_EQ(clicks, before + static_cast<int>(words.size()));
    EXPECT_EQ(link->GetHitAreas(), words);
    // The first words of the text are no link.
    std::vector<Rect> first = label->GetTextRects(L"请点击");
    clickAt((first.front().left + first.front().right) / 2, (first.front().top + first.front().bottom) / 2);
    EXPECT_EQ(clicks, before + static_cast<int>(words.size()));
  };
  check("as built");
  // Changing the text and then the window width both move the words, and each check confirms the
  // button followed.
  label->SetText(L"一段更长的文字，请点击<c 0000FF>这里</c>");
  check("new text");
  w.MoveWindow(0, 0, 160, 200);
  check("narrower window");
  label->SetText(L"一段更长的文字一段更长的文字，请点击<c 0000FF>这里这里这里这里这里</c>");
  // The anchor moves to a run long enough to wrap onto two lines in the 160-wide window.
  w.FindControl(L"link")->SetTextAnchor(L"text", L"这里这里这里这里这里");
  std::vector<Rect> wrapped = label->GetTextRects(L"这里这里这里这里这里");
  ASSERT_EQ(wrapped.size(), 2u);
  int before = clicks;
  for (const Rect& r : wrapped) clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(clicks, before + 2);
  // Beside the pieces, inside the button's bounds, there is no link.
  Rect bounds = link->GetPos();
  auto inPiece = [&](int px, int py) { return wrapped[0].contains(px, py) || wrapped[1].contains(px, py); };
  int x = -1, y = -1;
  // Four probes just beside the ends of the two pieces; the first that lies in the button's bounds
  // yet in neither piece is used for the miss click.
  for (auto [px, py] : {std::pair{wrapped[0].left - 3, wrapped[0].top + 3}, std::pair{wrapped[1].right + 3, wrapped[1].top + 3},
                        std::pair{wrapped[1].left - 3, wrapped[1].top + 3}, std::pair{wrapped[0].right + 3, wrapped[0].top + 3}}) {
    if (x < 0 && bounds.contains(px, py) && !inPiece(px, py)) {
      x = px;
      y = py;
    }
  }
  ASSERT_GE(x, 0) << "the two pieces fill the button's bounds";
  clickAt(x, y);
  EXPECT_EQ(clicks, before + 2);
  // Words no longer in the text: nothing to click.
  label->SetText(L"没有链接");
  // With the anchored words gone from the text, a click on the link is not accepted.
  EXPECT_FALSE(w.ClickControl(L"link"));
  w.DestroyWindow();
}

// The layout declares what only a compositing display can show; without one the
// display shows the window without it.
TEST_F(ToolkitWindows, ShadowMarginAndShadowOnlyWindows) {
  // A compositing display would draw the shadow band itself, so the test runs only without one.
  if (IsComposited()) GTEST_SKIP() << "the display composites";
  layout(L"margin.xml", R"(<Window size="200,100" shadow="18,18,18,20"><Control/></Window>)");
  layout(L"shadow.xml", R"(<Window size="200,100" shadowonly="true"><Control/></Window>)");
  TestWindow box(L"margin.xml"), shadow(L"shadow.xml");
  ASSERT_NE(box.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  ASSERT_NE(shadow.Create(nullptr, L"", WS_POPUP, 0), nullptr);
  EXPECT_EQ(box.GetShadowMargin(), (Rect{18, 18, 18, 20}));
  EXPECT_EQ(box.NativeMargin(), (Rect{18, 18, 18, 20}));
  EXPECT_TRUE(shadow.IsShadowOnly());
  // A shadow-only window has an empty native margin and can still be shown.
  EXPECT_EQ(shadow.NativeMargin(), Rect{});
  // The window keeps its size and place; only the display leaves the band out.
  EXPECT_EQ(box.GetClientSize().cx, 200);
  shadow.ShowWindow(true, false);
  EXPECT_TRUE(shadow.IsWindowVisible());
  box.DestroyWindow();
  shadow.DestroyWindow();
}
