/*
 * Sets up each window test on a fresh machine profile, with outside hosts pointed at a loopback
 * port, the UI toolkit started and the downloader model reset, and gives tests helpers to drive
 * the UI loop and read controls. Every wait pumps the UI dispatcher until a predicate holds or a
 * bound passes, instead of sleeping for a fixed time. TearDown destroys every window of the listed
 * classes and then settles the loop, so the next test starts with no windows and no queued tasks.
 */
#include "window_fixture.h"

#include <cstdlib>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <glib.h>

#include "acquire/config_imp.h"
#include "app/entry.h"
#include "app/qr_downloader_model.h"
#include "toolkit/toolkit.h"
#include "utility/machine.h"
#include "utility/task.h"

namespace uitest {

namespace {
// TearDown destroys only windows of these classes; a window of any other class that a test leaves
// open survives into the next test.
const wchar_t* const kWindowClasses[] = {L"MessageBoxWindow", L"DownloaderBox", L"DownloaderErrorBox",
                                         L"CvTo32PlayerFrame", L"updateMainframe", L"cvshadowwindow_install"};
}

bool usePrivateDisplay() {
  if (toolkit::HasDisplay()) return true;
  // Tried only when the toolkit has no display yet; the temporary folder holds the file that
  // receives the display number.
  std::string folder = testing_support::makeTempDir("corvane-xvfb");
  std::string numberFile = folder + "/display";
  // Xvfb writes its display number to fd 3; a watcher ends it once this process is gone.
  std::string command = "(Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>'" + numberFile +
                        "' >/dev/null 2>&1 & xpid=$!; while kill -0 " + std::to_string(getpid()) +
                        " 2>/dev/null; do sleep 0.5; done; kill $xpid) >/dev/null 2>&1 &";
  // std::system returns the status of the launching shell, and the job runs in the background, so
  // a nonzero status means the shell itself failed; the test then falls back to an inherited
  // DISPLAY.
  if (std::system(command.c_str()) != 0) return std::getenv("DISPLAY") != nullptr;
  // Xvfb writes the number once it accepts clients.
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStateWaitMs);
  // The file can exist while still empty, so it is reread every 20 ms until a line appears or
  // kStateWaitMs (60 s) runs out.
  while (number.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(numberFile);
    std::getline(in, number);
    if (number.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  testing_support::removeTree(folder);
  if (number.empty()) return std::getenv("DISPLAY") != nullptr;
  // For example, a number of 5 gives DISPLAY=":5", which replaces any inherited value.
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

bool settle(int maxMs) {
  // The flag is shared so it stays alive if pumpUntil gives up before the posted task runs.
  auto ran = std::make_shared<bool>(false);
  utility::UiDispatcher::postGlobal([ran] { *ran = true; });
  auto* context = static_cast<GMainContext*>(utility::UiDispatcher::mainContext());
  return utility::UiDispatcher::pumpUntil(
      [&] { return *ran && (context == nullptr || !g_main_context_pending(context)); }, maxMs);
}

bool pumpUntilState(const std::function<bool()>& pred, int maxMs) {
  return utility::UiDispatcher::pumpUntil(pred, maxMs);
}

void WindowTest::SetUp() {
  // The profile is virtual, so a subclass chooses the drives before anything reads them.
  machine = std::make_unique<testing_support::TestMachine>(profile());
  // Nothing reaches the network unless a test starts the local services.
  for (const char* name : {"CORVANE_RESOURCE_HOST", "CORVANE_CONFIG_HOST", "CORVANE_CDN_HOST", "CORVANE_TELEMETRY_HOST",
                           "CORVANE_WEB_HOST"}) {
    // Port 9 on loopback, so any request from the code under test fails locally instead of leaving
    // the machine.
    setenv(name, "127.0.0.1:9", 1);
  }
  // Every drive folder of the profile exists (an empty drive has all its quota free).
  for (const auto& drive : utility::machine::profile().drives) {
    // A drive mapped to the host root is skipped, since it already exists.
    if (drive.hostFolder != "/") std::filesystem::create_directories(drive.hostFolder);
  }
  initUiToolkit();
  ConfigImp::instance().setEdition(3);
  QrDownloaderModel& model = QrDownloaderModel::instance();
  model.resetLaunchStateForTest();
  model.resetInstallStateForTest();
  model.setInstallPath(L"");
  // The path is cleared first so that _calcInstallPath recomputes it from this test's drives and
  // not from a previous test.
  model._calcInstallPath();
  model.mainExeWatch().resetRunCounterForTest();
  model.mainExeWatch().setConnectivityForTest([] { return true; });
  MainExeWatch::Timing timing;
  // Zero pauses and a 1 ms poll keep the watcher's retries from stretching a test's run time.
  timing.retryPauseMs = 0;
  timing.netPollMs = 1;
  timing.minimumCheckMs = 0;
  model.mainExeWatch().setTimingForTest(timing);
}

void WindowTest::TearDown() {
  unsetenv("CORVANE_STANDIN");
  for (const wchar_t* cls : kWindowClasses) {
    for (toolkit::WindowImplBase* w : toolkit::WindowImplBase::FindWindows(cls)) w->DestroyWindow();
  }
  // Destroying windows queues work on the UI loop; settling lets it finish before the model is
  // reused.
  settle();
  QrDownloaderMainFrame::setFolderChooserForTest(nullptr);
}

QrDownloaderMainFrame* WindowTest::openMainFrame(bool waitReady) {
  auto* frame = new QrDownloaderMainFrame();
  if (frame->Create(nullptr, L"", toolkit::WS_POPUP, 0) == nullptr) {
    // Create failed, so no window owns the frame and it must be freed here.
    delete frame;
    ADD_FAILURE() << "the main window was not created";
    return nullptr;
  }
  frame->CenterWindow();
  frame->ShowWindow(true, true);
  if (waitReady) {
    bool ready = pumpUntil([&] { return visible(frame, L"installnowbtn"); });
    EXPECT_TRUE(ready) << "the ready screen did not come";
  }
  return frame;
}

bool WindowTest::pumpUntil(const std::function<bool()>& pred, int maxMs) {
  return utility::UiDispatcher::pumpUntil(pred, maxMs);
}

bool WindowTest::waitMapped(toolkit::WindowImplBase* w) {
  std::string probe = testing_support::makeTempDir("corvane-mapped") + "/probe.png";
  // The capture succeeds only once the window is viewable, so its success marks the window as
  // mapped; the probe image is thrown away.
  bool mapped = pumpUntil([&] { return w->CaptureFromScreen(probe); });
  testing_support::removeTree(std::filesystem::path(probe).parent_path().string());
  return mapped;
}

std::vector<msg::MessageBoxWindow*> WindowTest::boxes() const {
  std::vector<msg::MessageBoxWindow*> out;
  for (toolkit::WindowImplBase* w : toolkit::WindowImplBase::FindWindows(msg::MessageBoxWindow::kClassName)) {
    if (auto* box = dynamic_cast<msg::MessageBoxWindow*>(w)) out.push_back(box);
  }
  return out;
}

msg::MessageBoxWindow* WindowTest::boxWith(const std::wstring& content) const {
  for (msg::MessageBoxWindow* box : boxes()) {
    if (box->content() == content) return box;
  }
  return nullptr;
}

bool WindowTest::clickBoxButton(msg::MessageBoxWindow* box, const std::wstring& label) {
  toolkit::Control* target = nullptr;
  box->GetRoot()->ForEach([&](toolkit::Control* c) {
    // Takes the first control in ForEach order that offers the Selection interface and has exactly
    // this label.
    if (target == nullptr && c->GetInterface(L"Selection") != nullptr && c->GetText() == label) target = c;
  });
  if (target == nullptr || !target->IsReallyVisible()) return false;
  // A press and release over the button, as the mouse gives them.
  const toolkit::Rect& r = target->GetPos();
  // For example, a rectangle from 10 to 30 across and 40 to 60 down gives the point (20, 50).
  int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  box->OnButtonDown(x, y, false);
  box->OnButtonUp(x, y);
  return true;
}

std::wstring WindowTest::text(toolkit::WindowImplBase* w, const wchar_t* control) const {
  toolkit::Control* c = w->FindControl(control);
  // The "<missing>" marker tells an absent control apart from one with empty text.
  return c ? c->GetText() : L"<missing>";
}

bool WindowTest::visible(toolkit::WindowImplBase* w, const wchar_t* control) const {
  toolkit::Control* c = w->FindControl(control);
  return c != nullptr && c->IsVisible();
}

bool WindowTest::enabled(toolkit::WindowImplBase* w, const wchar_t* control) const {
  toolkit::Control* c = w->FindControl(control);
  return c != nullptr && c->IsEnabled();
}

int WindowTest::progressValue(toolkit::WindowImplBase* w, const wchar_t* control) const {
  auto* bar = w->FindControlAs<toolkit::Progress>(control);
  // -1 marks a missing progress bar, since real values are not negative.
  return bar ? bar->GetValue() : -1;
}

bool WindowTest::placeStandinInstaller(const std::string& settings) {
  std::string standin = std::string(CORVANE_BINARY_DIR) + "/tools/standin/corvane-standin";
  if (!std::filesystem::exists(standin)) return false;
  QrDownloaderModel& model = QrDownloaderModel::instance();
  std::wstring installer = ConfigImp::instance().getInstallerFilePath(model.installPath(), model.playerVersion());
  // The installer path the model expects is mapped to a host file of the test machine.
  std::string host = machine->host(installer);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  // Overwriting replaces a copy left by an earlier test; owner_all lets the copy be run.
  std::filesystem::copy_file(standin, host, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
  setenv("CORVANE_STANDIN", settings.c_str(), 1);
  return true;
}

std::string WindowTest::screenshot(toolkit::WindowImplBase* w, const std::string& name) {
  std::string folder = std::string(CORVANE_BINARY_DIR) + "/ui-screens";
  std::filesystem::create_directories(folder);
  std::string path = folder + "/" + name + ".png";
  // A failed save is a nonfatal expectation, so the test goes on and the path is still returned.
  EXPECT_TRUE(w->SaveScreenshot(path)) << path;
  return path;
}

}  // namespace uitest
