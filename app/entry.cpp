/*
 * Starts the process: creates the log folder and log, makes termination signals quit the UI loop,
 * and initialises the model with the command line and then the UI toolkit. It runs the message
 * loop only if the application's entrance succeeds, then shuts down. joinCommandLine rebuilds one
 * command line from argv.
 */
#include "app/entry.h"

#include <chrono>
#include <thread>

#include "app/qr_downloader_impl.h"
#include "app/qr_downloader_model.h"
#include "telemetry/reporter.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/task.h"
#include "utility/ufile.h"

namespace {
constexpr const wchar_t* kDownloaderVersion = L"25.04.14";
constexpr int kReporterStopMs = 5000;
constexpr int kFinalPauseMs = 1000;

// The reporter is given up to 5000 ms to stop before the model is cleared, followed by a
// one-second pause.
void shutdown() {
  CvReporter::instance().shutdown(kReporterStopMs);
  QrDownloaderModel::instance().clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(kFinalPauseMs));
}
}  // namespace

int wWinMain(const std::wstring& commandLine) {
  // COM and Winsock need no start-up here.
  std::wstring logFolder = utility::ufile::getAppDataDir() + L"\\downloader\\";
  if (!utility::ufile::fileExists(logFolder)) utility::ufile::makeDir(logFolder);
  installLogSink();
  initLog(logFolder + L"downloader.log");
  utility::UiDispatcher::quitOnTerminationSignals();

  writeLog("wWinMain", 74, L"\r\n\r\n start run");
  QrDownloaderModel::instance().init(commandLine.c_str());
  writeLog("wWinMain", 79,
           L"downloader start. version is : %s *******************************************************",
           kDownloaderVersion);
  initUiToolkit();
  writeLog("wWinMain", 81, L"duilibInit2 end");

  {
    QrDownloaderImpl app;
    if (app.entrance()) utility::UiDispatcher::runMessageLoop();
    // Runs inside the scope while app still exists, including when entrance fails and the loop
    // never ran.
    shutdown();
  }
  return 0;
}

std::wstring joinCommandLine(int argc, char** argv) {
  std::wstring line;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = utility::utf8ToWide(argv[i]);
    if (!line.empty()) line += L' ';
    // An empty argument, or one containing a space, tab or quote, is wrapped in quotes. For
    // example, a"b becomes "a\"b".
    bool quote = arg.empty() || arg.find_first_of(L" \t\"") != std::wstring::npos;
    if (!quote) {
      line += arg;
      continue;
    }
    // Backslashes double only before a quote; quotes are escaped.
    line += L'"';
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      if (c == L'"') line.append(slashes * 2 + 1, L'\\');
      else line.append(slashes, L'\\');
      slashes = 0;
      line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
  }
  return line;
}
