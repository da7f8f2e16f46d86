// Starting a program as the desktop user (CreateProcessWithTokenW with the shell's
// token). The installer runs elevated; the emulator it starts should not. Here the
// elevated installer is root started through sudo or pkexec, and the desktop user is
// the user who asked for it (SUDO_UID or PKEXEC_UID). Without such a user there is
// no shell token and the start fails, as it does on Windows when no shell runs.
#pragma once

#include <string>

namespace utility::desktop {

// The user id of the desktop user; false when the program does not run as root
// on behalf of another user.
bool desktopUserId(unsigned& uid);

// Starts the command line (the quoted program, then its parameters) as the desktop
// user in a new session, without waiting. False with the last error set when there
// is no desktop user or the program cannot be started.
bool startAsDesktopUser(const std::wstring& commandLine);

}  // namespace utility::desktop
