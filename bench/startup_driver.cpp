// bench_startup: the installer's start-up, step by step, up to the first paint of the
// main window. The steps are those of wWinMain and QrDownloaderImpl::showMainFrame,
// called in the same order with a clock between them:
//
//   log          log sink and log file writer
//   model        QrDownloaderModel::init with the command line
//   skin_open    the linked skin package unpacked from memory (LoadSkinArchive)
//   toolkit      language, text table, custom controls
//   display      the display opened (GTK)
//   layout       the main window's layout file parsed into a control tree (alone)
//   create       the main window created (layout again, native window, InitWindow)
//   show         centred, shadow created, shown
//   first_paint  until the main window's first draw has finished
//
// BENCH_EXEC_NS (CLOCK_MONOTONIC nanoseconds, set by the caller just before it
// starts this program) gives the time from exec to main(). Prints one line of
// "key=value" milliseconds and ends without the shutdown order.
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "app/qr_downloader_model.h"
#include "app/ui_startup.h"
#include "toolkit/builder.h"
#include "toolkit/toolkit.h"
#include "toolkit/window.h"
#include "ui/language_texts.h"
#include "ui/main_frame.h"
#include "ui/skin_package.h"
#include "utility/log.h"
#include "utility/task.h"
#include "utility/ufile.h"
#include "utility/usystem.h"

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double g_drawStart = 0;
double g_paintDone = 0;

bool isMainWindow(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (!GTK_IS_WINDOW(top)) return false;
  const char* title = gtk_window_get_title(GTK_WINDOW(top));
  // The class name until InitWindow sets the caption.
  return title != nullptr && (std::string(title) == "updateMainframe" || std::string(title) == "Corvane模拟器");
}

gboolean onPaintIdle(gpointer) {
  if (g_paintDone == 0) g_paintDone = nowMs();
  return G_SOURCE_REMOVE;
}

// Every "draw" of every widget passes here; the first one of the main window starts
// the paint, and the first idle after it (the frame has been drawn and flushed) ends it.
gboolean onDrawEmission(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (g_drawStart != 0 || count < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (!GTK_IS_WIDGET(object) || !isMainWindow(GTK_WIDGET(object))) return TRUE;
  g_drawStart = nowMs();
  g_idle_add(onPaintIdle, nullptr);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  double tMain = nowMs();
  const char* execNs = std::getenv("BENCH_EXEC_NS");
  double tExec = execNs ? std::strtod(execNs, nullptr) / 1e6 : tMain;
  std::setlocale(LC_ALL, "C.UTF-8");

  std::wstring logFolder = utility::ufile::getAppDataDir() + L"\\downloader\\";
  if (!utility::ufile::fileExists(logFolder)) utility::ufile::makeDir(logFolder);
  installLogSink();
  initLog(logFolder + L"downloader.log");
  double tLog = nowMs();

  QrDownloaderModel::instance().init(joinCommandLine(argc, argv).c_str());
  double tModel = nowMs();

  static int moduleHandle = 0;
  toolkit::SetInstance(&moduleHandle);
  toolkit::SetLanguage(L"zh_CN");
  toolkit::SetResourcePath(utility::ufile::getExeDir() + L"skin");
  bool skinOk = toolkit::LoadSkinArchive(skinPackageData(), skinPackageSize());
  double tSkin = nowMs();
  ui::loadMultiLanguageTable();
  toolkit::SetCustomControlFactory(createCustomControl);
  double tToolkit = nowMs();

  bool display = toolkit::InitDisplay();
  double tDisplay = nowMs();
  guint drawSignal = g_signal_lookup("draw", GTK_TYPE_WIDGET);
  if (display) g_signal_add_emission_hook(drawSignal, 0, onDrawEmission, nullptr, nullptr);

  auto* frame = new QrDownloaderMainFrame();
  toolkit::LayoutInfo info;
  toolkit::Control* layout = toolkit::BuildLayout(frame->GetSkinFile(), nullptr, info);
  double tLayout = nowMs();
  bool layoutOk = layout != nullptr;
  delete layout;

  toolkit::DWORD style = toolkit::WS_POPUP | 0x04000000u | 0x02000000u;
  bool created = frame->Create(nullptr, L"", style, 0) != nullptr;
  double tCreate = nowMs();
  if (created) {
    frame->CenterWindow();
    frame->createShadow();
    frame->ShowWindow(true, true);
    frame->placeShadow();
    frame->BringWindowToTop();
  }
  double tShow = nowMs();
  bool painted = created && display && utility::UiDispatcher::pumpUntil([] { return g_paintDone != 0; }, 10000);
  double tPaint = painted ? g_paintDone : nowMs();

  std::printf(
      "ok=%d skin_ok=%d layout_ok=%d display=%d exec_to_main=%.2f log=%.2f model=%.2f skin_open=%.2f toolkit=%.2f "
      "display_open=%.2f layout=%.2f create=%.2f show=%.2f first_paint=%.2f draw_to_done=%.2f total=%.2f\n",
      painted ? 1 : 0, skinOk ? 1 : 0, layoutOk ? 1 : 0, display ? 1 : 0, tMain - tExec, tLog - tMain, tModel - tLog, tSkin - tModel,
      tToolkit - tSkin, tDisplay - tToolkit, tLayout - tDisplay, tCreate - tLayout, tShow - tCreate, tPaint - tShow,
      painted ? g_paintDone - g_drawStart : 0.0, tPaint - tExec);
  std::fflush(stdout);
  _exit(painted ? 0 : 1);
}
