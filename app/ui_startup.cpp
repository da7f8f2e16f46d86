/*
 * Prepares the UI toolkit before any window exists. It sets the module handle, the language and
 * the skin folder beside the program, then loads the linked skin archive and the multi-language
 * table. It registers the custom-control factory and routes the utility bring-to-front call, used
 * by showMainFrame, to the toolkit.
 */
#include "app/ui_startup.h"

#include "app/entry.h"
#include "toolkit/toolkit.h"
#include "toolkit/window.h"
#include "ui/language_texts.h"
#include "ui/qr_image_control.h"
#include "ui/skin_package.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/usystem.h"

namespace {
constexpr const wchar_t* kToolkitLanguage = L"zh_CN";
}

toolkit::Control* createCustomControl(const std::wstring& className) {
  if (className == L"QrImageControl") return new QrImageControl();
  return nullptr;
}

void initUiToolkit() {
  static int moduleHandle = 0;  // stands for the program's module
  toolkit::SetInstance(&moduleHandle);
  toolkit::SetLanguage(kToolkitLanguage);
  // The language is set again when reading it back gives an empty value.
  if (toolkit::GetLanguage().empty()) toolkit::SetLanguage(kToolkitLanguage);
  toolkit::SetResourcePath(utility::ufile::getExeDir() + L"skin");
  if (!toolkit::LoadSkinArchive(skinPackageData(), skinPackageSize())) {
    // A failed skin load is only logged, and start-up continues.
    writeLog("initUiToolkit", __LINE__, L"load skin package failed");
  }
  ui::loadMultiLanguageTable();
  toolkit::SetCustomControlFactory(createCustomControl);
  utility::usystem::setBringWindowToFrontHandler(
      [](utility::usystem::WindowHandle window) { toolkit::WindowImplBase::BringToFront(window); });
}
