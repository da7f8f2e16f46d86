#pragma once

#include <string>

// The process entry: start-up, the message loop and the shutdown order.
// commandLine is the argument text without the program name. Returns 0.
int wWinMain(const std::wstring& commandLine);

// Joins arguments into one command line by the Windows quoting rules.
std::wstring joinCommandLine(int argc, char** argv);

// Seams of the entry that later pieces fill.
void initUiToolkit();
