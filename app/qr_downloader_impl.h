// The application object: refuses to run beside another instance, opens the main
// window, applies the operating-system gates and receives the window messages of a
// second instance and of the full installer.
#pragma once

#include <memory>

#include "utility/window_ipc.h"

class QrDownloaderMainFrame;

class QrDownloaderImpl : public utility::IWindowIPCHandle {
 public:
  static constexpr unsigned kMsgBringToFront = 11123;
  static constexpr unsigned kMsgInstallError = 11124;
  static constexpr unsigned kMsgInstallSuccess = 11125;
  static constexpr unsigned kMsgInstallProgress = 11126;

  QrDownloaderImpl() = default;
  ~QrDownloaderImpl() override;

  // False when another instance runs (it was asked to come forward).
  bool entrance();
  // Creates the main window on first use, brings it to the front, applies the gates.
  void showMainFrame();
  long onHandleWindowIPC(unsigned message, long long wParam, long long lParam) override;

  QrDownloaderMainFrame* mainFrameForTest() const { return mainFrame; }

 private:
  void applySystemGates();
  void openEndpoint();
  void closeMainFrame();

  QrDownloaderMainFrame* mainFrame = nullptr;
  utility::WindowIPC ipc;
  bool mainFrameGone = false;  // the window was created and has ended
  // Cleared when this object ends, so a window that ends later leaves it alone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
