/*
 * Shows a modal GTK folder chooser once a display is available. It starts at a Windows path mapped
 * to the host, and maps the chosen host folder back to a Windows path. The dialog is created, run
 * and destroyed within one call.
 */
#include "toolkit/folder_dialog.h"

#include <gtk/gtk.h>

#include "toolkit/toolkit.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"

namespace toolkit {

bool BrowseForFolder(HWND owner, const std::wstring& title, const std::wstring& startFolder, std::wstring& folder) {
  if (!InitDisplay()) {
    writeLog("toolkit::BrowseForFolder", __LINE__, L"no display for the folder dialog");
    return false;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(utility::wideToUtf8(title).c_str(), nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  std::wstring start = startFolder;
  // A bare drive such as "D:" gets a trailing backslash so that it is mapped as the drive root.
  if (start.size() == 2 && start[1] == L':') start += L'\\';
  std::string hostStart = utility::machine::toHostPath(start);
  // A start folder with no host path leaves the chooser at its own default folder.
  if (!hostStart.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), hostStart.c_str());

  bool chosen = false;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* host = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      std::wstring windowsPath = utility::machine::toWindowsPath(host);
      g_free(host);
      // A host folder with no Windows path counts as no choice and leaves folder untouched.
      if (!windowsPath.empty()) {
        folder = windowsPath;
        chosen = true;
      }
    }
  }
  gtk_widget_destroy(dialog);
  (void)owner;
  return chosen;
}

}  // namespace toolkit
