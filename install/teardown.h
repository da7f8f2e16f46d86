// The model's end of run: the single-instance mutex and the bring-forward message of
// a second copy, and the deletion of the downloaded full installer after a failed
// installation. The model's clear() strings these together with the stops of its
// workers and downloaders.
#pragma once

#include <functional>
#include <string>

#include "utility/usystem.h"

// The single-instance mutex name, and the class name of the installer's message window.
inline constexpr const wchar_t* kInstanceId = L"{2266E930-7040-4A6B-B7C8-E44663785cdd}";
inline constexpr unsigned kBringToFrontMessage = 11123;

// True when another instance runs (it has been asked to come to the front); false
// when this is the only one, with its mutex handle stored in instanceMutex.
bool popupExistingInstance(utility::usystem::MutexHandle& instanceMutex);

// The instance's window-message endpoint goes with the single-instance mutex. The
// holder of the mutex registers how its endpoint is closed; releaseInstance closes
// the endpoint first and then the mutex, so that an instance that takes the mutex
// next finds the endpoint's name free (the process itself may live on for seconds
// through its shutdown). An empty action forgets the registration.
void bindEndpointToInstance(std::function<void()> closeEndpoint);
void releaseInstance(utility::usystem::MutexHandle& instanceMutex);

// Logs "need delete file:<path>"; when the file is there, "delete file", deletes it
// and logs "delete file end".
void deleteDownloadedInstaller(const std::wstring& installerFile);
