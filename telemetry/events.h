// The telemetry event catalogue: every event name the installer sends and the four
// kinds of property filler. Raising is fire-and-forget; values are copied now.
#pragma once

#include <string>

namespace events {

inline constexpr const wchar_t* kStartDownload = L"start_download";
inline constexpr const wchar_t* kStartInstall = L"downloader_start_install";
inline constexpr const wchar_t* kStartInstallFail = L"downloader_start_install_fail";
inline constexpr const wchar_t* kStartInstallSuccess = L"downloader_start_install_success";
inline constexpr const wchar_t* kDownloadSuccess = L"download_success";
inline constexpr const wchar_t* kDownloadFail = L"download_fail";
inline constexpr const wchar_t* kUserCancel = L"user_cancel";
inline constexpr const wchar_t* kInstallerStarted = L"start_install";
inline constexpr const wchar_t* kInstallFail = L"downloader_install_fail";
inline constexpr const wchar_t* kCompleteInstall = L"complete_install";
inline constexpr const wchar_t* kCallEmulator = L"call_mnq";
inline constexpr const wchar_t* kJump = L"downloader_jump";

enum class Wake { No, Yes };

void raise(const wchar_t* name, Wake wake = Wake::No);
// "cancel_reason": reason
void raiseCancel(const wchar_t* name, const std::string& reason, Wake wake = Wake::No);
// "failure_reason": reason (UTF-8)
void raiseFailure(const wchar_t* name, const std::wstring& reason, Wake wake = Wake::No);
// "failure_reason": "errorcode_" + code
void raiseErrorCode(const wchar_t* name, long long code, Wake wake = Wake::No);
// "link_address": url (UTF-8)
void raiseLink(const wchar_t* name, const std::wstring& url, Wake wake = Wake::No);
void wakeReporter();

}  // namespace events
