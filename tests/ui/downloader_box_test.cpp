// The exit confirmation and the download error box, with the telemetry they send.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/qr_downloader_impl.h"
#include "app/qr_downloader_model.h"
#include "telemetry/events.h"
#include "support/local_services.h"
#include "telemetry/reporter.h"
#include "tools/services/telemetry_collection.h"
#include "ui/downloader_box.h"
#include "ui/downloader_error_box.h"
#include "ui/main_frame_texts.h"
#include "ui/web_addresses.h"
#include "screen_probe.h"
#include "window_fixture.h"

using uitest::WindowTest;

namespace {

// One telemetry event as read back from the collection: the event key, plus the name and value of
// the last property when the event carries more than five properties.
struct SentEvent {
  std::string name;
  std::string member;  // the event-specific member, "" when none
  std::string value;
};

// Runs the real reporter against the local telemetry collection.
class TelemetryWindowTest : public WindowTest {
 protected:
  // The base window fixture comes up first, and the local services must report ok before the
  // reporter starts. The reporter's test wait is set before start, so the tests below wake the
  // reporter, either through events::wakeReporter or through the box itself, before they look for
  // events.
  void SetUp() override {
    WindowTest::SetUp();
    services = std::make_unique<testing_support::LocalServices>();
    ASSERT_TRUE(services->ok());
    CvReporter::instance().setWaitForTest(600000);
    CvReporter::instance().start(L"100234", L"device");
  }
  // The reporter is shut down, waiting at most 5000 ms, before the window fixture goes, so it
  // stops while the fixture it ran under is still in place.
  void TearDown() override {
    CvReporter::instance().shutdown(5000);
    WindowTest::TearDown();
  }
  // Every event received so far, in order (the event-specific member is the last one).
  std::vector<SentEvent> sent() {
    // Reads every batch stored by the local collection. Each body is parsed as JSON, bodies that
    // are not arrays are skipped, and the events come out in batch order and then in array order.
    std::vector<SentEvent> out;
    for (const auto& batch :
         services::readCollectedBatches(services::telemetryStoreFile(services->stateFolder()))) {
      rapidjson::Document doc;
      doc.Parse(batch.body.c_str());
      if (!doc.IsArray()) continue;
      for (const auto& e : doc.GetArray()) {
        SentEvent s;
        s.name = e["eventKey"].GetString();
        const auto& p = e["properties"];
        // Only an event with more than five properties counts as having an event-specific one, and
        // that is taken to be the last. With six properties, member is the sixth's name; with five
        // or fewer, member and value stay empty.
        if (p.MemberCount() > 5) {
          auto last = p.MemberEnd() - 1;
          s.member = last->name.GetString();
          s.value = last->value.GetString();
        }
        out.push_back(s);
      }
    }
    return out;
  }

  std::unique_ptr<testing_support::LocalServices> services;
};

// One exit-box case: the install state set on the model, and the trailing events the confirmation
// must send, as name and value pairs in order.
struct ModeCase {
  int mode;
  std::vector<std::pair<std::string, std::string>> events;  // name, value
};

// Exit-box tests get the live reporter and are parameterised by ModeCase.
class ExitBoxTest : public TelemetryWindowTest, public ::testing::WithParamInterface<ModeCase> {};

// Error-box tests use the plain window fixture, with no reporter running.
class ErrorBoxTest : public WindowTest {};

}  // namespace

// Sets the install state before the close click, so the box opens in that mode. The test checks
// its texts and then confirms with the left button. That must raise the quit count by exactly one
// and hide the main frame, and the box's events must then reach the collection.
TEST_P(ExitBoxTest, ConfirmReportsTheStateAndEndsTheProgram) {
  const ModeCase& c = GetParam();
  QrDownloaderMainFrame* frame = openMainFrame();
  QrDownloaderModel::instance().setInstallState(c.mode);
  ASSERT_TRUE(frame->ClickControl(L"closebtn"));
  DownloaderBox* box = DownloaderBox::current();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->mode(), c.mode);
  // Only mode 1, a download in progress, has its right button checked, because there the right
  // button keeps the download going. Other modes check just the description and the left button.
  if (c.mode == 1) {
    EXPECT_EQ(text(box, L"descriptlabel"), L"退出后下载将会停止，确定退出吗？");
    EXPECT_EQ(text(box, L"btnLeft"), L"退出");
    EXPECT_EQ(text(box, L"btnRight"), L"继续下载");
  } else {
    EXPECT_EQ(text(box, L"descriptlabel"), L"确定退出安装程序吗？");
    EXPECT_EQ(text(box, L"btnLeft"), L"确定");
  }
  screenshot(box, "exit_box_mode" + std::to_string(c.mode));

  // The quit count is read just before the click, so the check below is relative to any earlier
  // quit requests.
  int quits = msg::quitRequestCountForTest();
  ASSERT_TRUE(box->ClickControl(L"btnLeft"));
  EXPECT_EQ(msg::quitRequestCountForTest(), quits + 1);
  EXPECT_FALSE(frame->IsWindowVisible());
  // The box wakes the reporter itself: the events go out without a shutdown.
  const auto& lastExpected = c.events.back();
  // Polls the collection until its newest event matches the last expected pair, so all of the
  // box's events have arrived before they are compared.
  ASSERT_TRUE(pumpUntil(
      [&] {
        std::vector<SentEvent> now = sent();
        return !now.empty() && now.back().name == lastExpected.first && now.back().value == lastExpected.second;
      }));
  std::vector<SentEvent> events = sent();
  // The last events of the batch are the box's (earlier ones may be queued from before).
  ASSERT_GE(events.size(), c.events.size());
  // Aligns the expected list with the tail of what was sent. With 5 events sent and 2 expected,
  // indexes 3 and 4 are compared with expected 0 and 1.
  std::size_t first = events.size() - c.events.size();
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    EXPECT_EQ(events[first + i].name, c.events[i].first);
    EXPECT_EQ(events[first + i].value, c.events[i].second);
  }
}

// Modes 0, 1 and 3. Only mode 1 sends a second event, download_fail with user_cancel. The name
// generator yields test names such as mode0 and mode3.
INSTANTIATE_TEST_SUITE_P(
    Modes, ExitBoxTest,
    ::testing::Values(ModeCase{0, {{"user_cancel", "normal"}}},
                      ModeCase{1, {{"user_cancel", "downloading"}, {"download_fail", "user_cancel"}}},
                      ModeCase{3, {{"user_cancel", "installed"}}}),
    [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

// A second close click opens a new confirmation in place of the first. The right button then
// closes it, leaving the main frame visible and alive with no quit requested.
TEST_F(ErrorBoxTest, CancelReturnsToTheWindowAndASecondBoxReplacesTheFirst) {
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_TRUE(frame->ClickControl(L"closebtn"));
  DownloaderBox* first = DownloaderBox::current();
  ASSERT_TRUE(frame->ClickControl(L"closebtn"));
  DownloaderBox* second = DownloaderBox::current();
  EXPECT_NE(first, second);
  // The first box's window goes away asynchronously, so the test pumps until just one
  // DownloaderBox window is left.
  ASSERT_TRUE(pumpUntil([&] { return toolkit::WindowImplBase::FindWindows(L"DownloaderBox").size() == 1; }));
  EXPECT_EQ(DownloaderBox::current(), second);

  int quits = msg::quitRequestCountForTest();
  ASSERT_TRUE(second->ClickControl(L"btnRight"));
  // The box closes after the click returns, so current() is polled until it becomes null.
  ASSERT_TRUE(pumpUntil([&] { return DownloaderBox::current() == nullptr; }));
  EXPECT_TRUE(frame->IsWindowVisible());
  EXPECT_FALSE(frame->IsDestroyed());
  EXPECT_EQ(msg::quitRequestCountForTest(), quits);
}

// The error box is reused when shown again. Its retry button closes it and restarts the download,
// which the "no cache" log line shows. Its cancel button requests exactly one quit and closes it.
TEST_F(ErrorBoxTest, DownloadErrorBoxRetriesOnceAndExists) {
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->showDownloadErrorBox();
  DownloaderErrorBox* box = frame->errorBox();
  ASSERT_NE(box, nullptr);
  frame->showDownloadErrorBox();  // only shows the same box again
  EXPECT_EQ(toolkit::WindowImplBase::FindWindows(DownloaderErrorBox::kClassName).size(), 1u);
  screenshot(box, "download_error_box");

  ASSERT_TRUE(box->ClickControl(L"tryBtn"));
  // The box closes asynchronously after the retry click, so errorBox() is polled until null.
  ASSERT_TRUE(pumpUntil([&] { return frame->errorBox() == nullptr; }));
  // Retry starts the whole download again.
  EXPECT_TRUE(log.contains(L"no cache"));

  // A fresh error box is needed for the cancel half, because the retry closed the first one.
  frame->showDownloadErrorBox();
  int quits = msg::quitRequestCountForTest();
  ASSERT_TRUE(frame->errorBox()->ClickControl(L"btnCancel"));
  EXPECT_EQ(msg::quitRequestCountForTest(), quits + 1);
  ASSERT_TRUE(pumpUntil([&] { return frame->errorBox() == nullptr; }));
}

namespace {

// D: an empty drive of 4095 MiB, too small for the install.
class SmallDriveTelemetryTest : public TelemetryWindowTest {
 protected:
  // Appends a drive D of 4095 MiB to the plain machine profile.
  std::string profile() const override {
    return std::string(uitest::kPlainProfile) + "[drive D]\nfilesystem=NTFS\nssd=0\nquota_mib=4095\n";
  }
};

class LinkTelemetryTest : public TelemetryWindowTest {
 protected:
  // Puts a shell script named xdg-open in a bin folder under the machine root. The script appends
  // its first argument to opened.txt, and bin is put first in PATH, so the app's browser launches
  // are recorded there instead of opening anything.
  void SetUp() override {
    TelemetryWindowTest::SetUp();
    // A recorder of the browser start stands first in PATH.
    bin = machine->root() + "/bin";
    std::filesystem::create_directories(bin);
    opened = machine->root() + "/opened.txt";
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
    // owner_all makes the script executable, which it must be for a PATH lookup to run it.
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    // getenv can return null, in which case the old PATH is kept as empty. TearDown restores
    // exactly this value.
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    TelemetryWindowTest::TearDown();
  }
  // Returns every URL recorded so far, one per line. The result is empty while opened.txt does not
  // exist yet, because the unopened stream inserts nothing.
  std::string openedUrls() {
    std::ifstream in(opened);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string bin, opened, oldPath;
};

}  // namespace

// The install folder is put on the 4095 MiB drive D before the frame opens, so the install click
// fails its space check. The test expects downloader_start_install directly followed by
// downloader_start_install_fail with failure_reason space_notEnough.
TEST_F(SmallDriveTelemetryTest, InstallClickReportsTheStartAndTheMissingSpace) {
  QrDownloaderModel::instance().setInstallPath(L"D:\\tessaro\\Corvane9\\");
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_TRUE(frame->ClickControl(L"installnowbtn"));
  events::wakeReporter();
  ASSERT_TRUE(pumpUntil(
      [&] {
        auto now = sent();
        return !now.empty() && now.back().name == "downloader_start_install_fail";
      }));
  std::vector<SentEvent> events = sent();
  ASSERT_GE(events.size(), 2u);
  // The start event must come directly before the failure, so it is read from the second-to-last
  // position.
  EXPECT_EQ(events[events.size() - 2].name, "downloader_start_install");
  EXPECT_EQ(events.back().member, "failure_reason");
  EXPECT_EQ(events.back().value, "space_notEnough");
}

// The licence link is opened by a real click, while the contact button gets its click notify sent
// directly. Each must pass its local-services URL to the browser and produce a downloader_jump
// event whose link_address is that URL, in the same order.
TEST_F(LinkTelemetryTest, LinksOpenAndReportTheJump) {
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_TRUE(frame->ClickControl(L"protocollinkbtn"));
  std::string licence = services->url("/cvy/xukeXieyi.html");
  // Opening the page is checked with EXPECT, so a missing launch still lets the telemetry half
  // run.
  EXPECT_TRUE(pumpUntil([&] { return openedUrls().find(licence) != std::string::npos; }));
  frame->SendNotifyTo(L"connectUsBtn", L"click");
  std::string chat = services->url("/V7XjWRDy?_type=wpa&qidian=true");
  EXPECT_TRUE(pumpUntil([&] { return openedUrls().find(chat) != std::string::npos; }));
  events::wakeReporter();
  ASSERT_TRUE(pumpUntil(
      [&] {
        auto now = sent();
        // The test waits for at least two events, with the newest carrying the contact URL,
        // because the second-to-last is indexed below.
        return now.size() >= 2 && now.back().value == chat;
      }));
  std::vector<SentEvent> events = sent();
  EXPECT_EQ(events[events.size() - 2].name, "downloader_jump");
  EXPECT_EQ(events[events.size() - 2].member, "link_address");
  EXPECT_EQ(events[events.size() - 2].value, licence);
  EXPECT_EQ(events.back().name, "downloader_jump");
}

// Feeds installer messages straight into onHandleWindowIPC without a client. After 11125,
// complete_install must be the newest event. After 11124 with 1603 as the first parameter,
// downloader_install_fail must carry errorcode_1603. A start_download from the entrance must
// appear anywhere in the list.
TEST_F(TelemetryWindowTest, InstallerMessagesReportTheirEvents) {
  QrDownloaderImpl app;
  ASSERT_TRUE(app.entrance());
  app.onHandleWindowIPC(11125, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { auto now = sent(); return !now.empty() && now.back().name == "complete_install"; }));
  app.onHandleWindowIPC(11124, 1603, 0);
  ASSERT_TRUE(pumpUntil([&] { auto now = sent(); return !now.empty() && now.back().name == "downloader_install_fail"; }));
  EXPECT_EQ(sent().back().value, "errorcode_1603");
  std::vector<SentEvent> events = sent();
  bool started = false;
  // start_download may sit anywhere among the collected events, so the whole list is scanned.
  for (const auto& e : events) started = started || e.name == "start_download";
  EXPECT_TRUE(started);
  // Destroys every main frame window the app opened before the test ends.
  for (toolkit::WindowImplBase* w : toolkit::WindowImplBase::FindWindows(L"updateMainframe")) w->DestroyWindow();
}

// ---- the blue links of the boxes, clicked where their words are drawn ----

namespace {

// A recorder of the browser start stands first in PATH; D: has too little room.
class BoxLinkTest : public WindowTest {
 protected:
  // Same 4095 MiB drive D as the small-drive test, on the plain window fixture with no reporter.
  std::string profile() const override {
    return std::string(uitest::kPlainProfile) + "[drive D]\nfilesystem=NTFS\nssd=0\nquota_mib=4095\n";
  }
  // The browser recorder is installed under the machine root after the base setup and removed
  // before the base teardown.
  void SetUp() override {
    WindowTest::SetUp();
    browser.install(machine->root());
  }
  void TearDown() override {
    browser.remove();
    WindowTest::TearDown();
  }
  std::vector<std::string> openedUrls() { return browser.opened(); }
  // The blue words of the label as the window draws them, one rectangle per line.
  std::vector<toolkit::Rect> blueWords(toolkit::WindowImplBase* w, const wchar_t* label) {
    std::shared_ptr<toolkit::Image> image = uitest::renderWindow(w);
    toolkit::Control* c = w->FindControl(label);
    if (!image || c == nullptr) return {};
    return uitest::blueTextLines(*image, c->GetPos());
  }
  // A press and release at window point (x, y) through the window's mouse input.
  static void clickAt(toolkit::WindowImplBase* w, int x, int y) {
    w->OnMouseMove(x, y);
    w->OnButtonDown(x, y, false);
    w->OnButtonUp(x, y);
  }
  uitest::BrowserRecorder browser;
};

// Narrows each wide character by truncation, which is exact only for ASCII text such as the URLs
// compared here.
std::string ascii(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace

// Clicks the middle of each drawn line of blue words. Each click must open exactly one more page,
// the fixed full installer URL, and the box must stay open afterwards.
TEST_F(BoxLinkTest, ErrorBoxOpensTheBrowserPageWhereItsLinkWordsAreDrawn) {
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->showDownloadErrorBox();
  DownloaderErrorBox* box = frame->errorBox();
  ASSERT_NE(box, nullptr);
  std::vector<toolkit::Rect> words = blueWords(box, L"descriptlabel");
  ASSERT_FALSE(words.empty()) << "no blue link words are drawn";
  // The line of text above the link words is no link.
  auto [ax, ay] = uitest::middleOf(words.front());
  // Probes 20 pixels above the middle of the first blue line, which must not hit browserBtn.
  // Otherwise the link would also cover the plain text above.
  toolkit::Control* above = box->GetRoot()->FindControlAt(ax, ay - 20);
  EXPECT_TRUE(above == nullptr || above->GetName() != L"browserBtn");

  // Counts clicks, so each wait requires exactly one new URL per click and a click opening two
  // pages would fail.
  std::size_t expected = 0;
  for (const toolkit::Rect& line : words) {
    auto [x, y] = uitest::middleOf(line);
    clickAt(box, x, y);
    ++expected;
    ASSERT_TRUE(pumpUntil([&] { return openedUrls().size() == expected; }, 10000))
        << "a click at (" << x << ", " << y << ") did not open the page";
    EXPECT_EQ(openedUrls().back(), ascii(web::fixedFullInstaller()));
  }
  EXPECT_FALSE(box->IsDestroyed());  // the box stays
}

// The text reads as written: each line it is broken into ends a sentence, and no run
// of blanks stands in a sentence to push the link words somewhere.
TEST_F(ErrorBoxTest, TextBreaksOnlyBetweenSentences) {
  // Creates a standalone error box with no parent, so the label's text breaking is checked without
  // a main frame. The box is destroyed at the end.
  auto* box = new DownloaderErrorBox(nullptr);
  ASSERT_NE(box->Create(nullptr, L"", toolkit::WS_POPUP, toolkit::WS_EX_TOOLWINDOW), nullptr);
  auto* label = box->FindControlAs<toolkit::Label>(L"descriptlabel");
  ASSERT_NE(label, nullptr);
  std::vector<std::wstring> lines = label->GetTextLines();
  ASSERT_FALSE(lines.empty());
  std::wstring joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::wstring line = lines[i];
    while (!line.empty() && (line.back() == L'\n' || line.back() == L' ')) line.pop_back();
    EXPECT_EQ(line.find(L"  "), std::wstring::npos) << "blanks in line " << i;
    if (i + 1 < lines.size()) {
      // The last line is exempt because it ends with the link words, not a full stop.
      EXPECT_EQ(line.back(), L'。') << "line " << i << " breaks a sentence";
    }
    joined += line;
  }
  EXPECT_EQ(joined, L"下载失败，请检查网络后重试。如果未能解决请使用浏览器下载。点击前往");
  box->DestroyWindow();
}

// An install click with the folder on the small drive opens the space message box. Its blue words
// must lie on one line, and clicking them must open the cloud installer page and then close every
// main frame window.
TEST_F(BoxLinkTest, SpaceBoxOpensTheCloudVersionWhereItsLinkWordsAreDrawn) {
  QrDownloaderModel::instance().setInstallPath(L"D:\\tessaro\\Corvane9\\");
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_TRUE(frame->ClickControl(L"installnowbtn"));
  msg::MessageBoxWindow* box = boxWith(kSpaceBoxText);
  ASSERT_NE(box, nullptr);
  std::vector<toolkit::Rect> words = blueWords(box, L"descriptlabel");
  ASSERT_EQ(words.size(), 1u) << "the words 下载云游戏版本 are drawn on one line";
  auto [x, y] = uitest::middleOf(words.front());
  clickAt(box, x, y);
  ASSERT_TRUE(pumpUntil([&] { return !openedUrls().empty(); }, 10000)) << "the click did not open the page";
  EXPECT_EQ(openedUrls().front(), ascii(web::cloudInstaller()));
  // The cloud version replaces the installer: its window closes.
  EXPECT_TRUE(pumpUntil([&] { return toolkit::WindowImplBase::FindWindows(L"updateMainframe").empty(); }, 10000));
}
