// The main window's install-folder choice: the browse button with its cover
// confirmation, the folder dialog, the typed folder, and the advice rules.
#include <cwchar>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "toolkit/folder_dialog.h"
#include "ui/install_folder_rules.h"
#include "ui/main_frame.h"
#include "ui/main_frame_texts.h"
#include "ui/message_box.h"
#include "utility/disk.h"
#include "utility/log.h"

namespace {

QrDownloaderMainFrame::FolderChooser& folderChooser() {
  // The chooser is allocated once and never freed, so it can still be used during static
  // destruction. While it holds no function, openFolderDialog falls back to the toolkit dialog.
  static auto* chooser = new QrDownloaderMainFrame::FolderChooser();
  return *chooser;
}

// installPath's characters, slashes left out, are matched in order by folder's.
bool namesSameFolder(const std::wstring& installPath, const std::wstring& folder) {
  auto isSlash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // Matching is a prefix match that ignores slashes. For example, installPath "C:\Prog" and folder
  // "C:/Program/" give true, because only installPath's characters must be matched, and any extra
  // tail in folder is allowed. An empty installPath matches every folder.
  std::size_t j = 0;
  for (wchar_t c : installPath) {
    if (isSlash(c)) continue;
    while (j < folder.size() && isSlash(folder[j])) ++j;
    if (j >= folder.size() || folder[j] != c) return false;
    ++j;
  }
  return true;
}

// For example "D:\Games" gives "D:". Strings shorter than two characters come back whole.
std::wstring firstTwo(const std::wstring& s) { return s.substr(0, 2); }

// An empty string gives an empty letter, so the advice texts then show no drive.
std::wstring driveLetter(const std::wstring& s) { return s.empty() ? std::wstring() : s.substr(0, 1); }

}  // namespace

void QrDownloaderMainFrame::setFolderChooserForTest(FolderChooser chooser) { folderChooser() = std::move(chooser); }

void QrDownloaderMainFrame::onBrowseClick() {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  std::wstring existing = model.existingInstallPath();
  // The warning appears only when an existing install was found and it is still the chosen path.
  // Its cancel button has no action, and the box has no close action.
  if (!existing.empty() && existing == model.installPath()) {
    msg::showConfirmBox(this, L"提示", L"检测到已安装模拟器，更改路径将无法读取已有数据。确定更改吗？",
                        msg::ButtonDesc(L"取消", nullptr, 1), msg::ButtonDesc(L"确定", [this] { openFolderDialog(); }, 0));
    return;
  }
  openFolderDialog();
}

void QrDownloaderMainFrame::openFolderDialog() {
  const std::wstring title = mainFrameText("Label_choice_path");
  std::wstring chosen;
  // A chooser set by a test replaces BrowseForFolder; both start at "C:". Cancelling, or choosing
  // nothing, leaves the install path unchanged.
  bool ok = folderChooser() ? folderChooser()(this, title, L"C:", chosen)
                            : toolkit::BrowseForFolder(this, title, L"C:", chosen);
  if (!ok || chosen.empty()) return;
  changePathClac(false, chosen);
}

void QrDownloaderMainFrame::onPathEditKillFocus() {
  toolkit::Control* edit = FindControl(L"pathedit");
  if (edit == nullptr) return;
  std::wstring text = edit->GetText();
  // A valid typed path goes through the full change with fromEdit true. Invalid text is stored in
  // the model exactly as typed, with no completion, no control update and no advice.
  if (helper::disk::isValidInstallPath(text)) {
    changePathClac(true, text);
  } else {
    QrDownloaderModel::instance().setInstallPath(text);
  }
}

void QrDownloaderMainFrame::takeInstallFolder(const std::wstring& folder) {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  // Taking the current path again is a no-op, so the edit text and the ready screen are refreshed
  // only on a real change.
  if (model.installPath() == folder) return;
  ConfigImp& config = ConfigImp::instance();
  folder_rules::ProductNames names{config.getProductSubPath(), config.getProductName(), config.getProductRootName()};
  std::wstring path = folder_rules::completeInstallFolder(folder, names, helper::disk::isValidInstallPath);
  model.setInstallPath(path);
  setControlText(L"pathedit", path);
  refreshReadyScreen();
}

void QrDownloaderMainFrame::changePathClac(bool fromEdit, const std::wstring& folder) {
  static const char* kFunction = "QrDownloaderMainFrame::changePathClac";
  QrDownloaderModel& model = QrDownloaderModel::instance();
  // Because of the prefix match in namesSameFolder, choosing the current folder again, or a longer
  // folder that starts with it, returns before anything changes.
  if (namesSameFolder(model.installPath(), folder)) return;

  // The old path, the default path and the SSD flag are read before takeInstallFolder overwrites
  // the model's path.
  const std::wstring old = model.installPath();
  const std::wstring best = model.defaultInstallPath();
  const bool bestSsd = model.installDriveIsSsd();
  takeInstallFolder(folder);

  // A dialog choice on the same drive as before gets no advice. A typed path skips this test and
  // can still be advised.
  if (!fromEdit && firstTwo(folder) == firstTwo(old)) {
    writeLog(kFunction, __LINE__, L"same path ");
    return;
  }
  // A folder on the default path's drive gets no advice. best.size() > 2 keeps an empty or
  // bare-drive default from counting here.
  if (best.size() > 2 && firstTwo(folder) == firstTwo(best)) {
    writeLog(kFunction, __LINE__, L"same best path");
    return;
  }
  // The SSD advice applies only to dialog choices, and only when the default drive is an SSD and
  // the new drive is not. Declining or closing the box reruns the change with fromEdit true. That
  // skips this branch and leads to the same-best check or the free-space check.
  if (!fromEdit && bestSsd && !helper::disk::isSSD(firstTwo(folder)) && !best.empty()) {
    wchar_t text[256];
    std::swprintf(text, 256, L"检测到%ls盘是机械硬盘，会使模拟器卡顿、加载慢。需要换成更流畅的固态硬盘(%ls盘)吗？",
                  driveLetter(folder).c_str(), driveLetter(best).c_str());
    auto keep = [this, folder] { changePathClac(true, folder); };
    msg::showAdviceBox(this, L"安装建议", text, msg::ButtonDesc(L"不，谢谢", keep, 0),
                       msg::ButtonDesc(L"好的", [this, best] { takeInstallFolder(best); }, 1), keep);
    return;
  }
  // A folder with at least kAdviceSpaceMB free ends here. Otherwise the advice points to the
  // default path, or to the previous path when there is no default.
  double freeMB = helper::disk::getUsableFreeSpaceMB(folder);
  if (freeMB >= kAdviceSpaceMB) return;
  writeLog(kFunction, __LINE__, L"left 17G");
  const std::wstring target = best.empty() ? old : best;
  long long again = static_cast<long long>(helper::disk::getUsableFreeSpaceMB(folder));
  if (again >= static_cast<long long>(kAdviceSpaceMB)) {
    writeLog(kFunction, __LINE__, L"all left 24G");
    return;
  }
  wchar_t text[256];
  std::swprintf(text, 256, L"该目录磁盘空间不足，会影响安装游戏和下载资源，需要换成空间更大的%ls盘吗？",
                driveLetter(target).c_str());
  // Declining or closing does nothing. Accepting goes through takeInstallFolder only, so no
  // further advice follows.
  msg::showAdviceBox(this, L"安装建议", text, msg::ButtonDesc(L"不，谢谢", nullptr, 0),
                     msg::ButtonDesc(L"好的", [this, target] { takeInstallFolder(target); }, 1), nullptr);
}
