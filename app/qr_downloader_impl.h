// The application object: refuses to run beside another instance, opens the main
// window, applies the operating-system gates and receives the window messages of a
// second instance and of the full installer.
#pragma once

class QrDownloaderMainFrame;

class QrDownloaderImpl {
 public:
  QrDownloaderImpl() = default;
  bool entrance();
  void showMainFrame();
  long onHandleWindowIPC(unsigned message, long long wParam, long long lParam);

 private:
  QrDownloaderMainFrame* mainFrame = nullptr;
};
