// Shell link (.lnk) files in the published binary format: a 76-byte header, an
// optional target identifier list, the LinkInfo block with the ANSI local base path,
// then counted UTF-16 strings (working folder, arguments, icon location).
#pragma once

#include <cstdint>
#include <string>

namespace utility::shelllink {

struct ShellLink {
  std::wstring targetPath;      // LinkInfo local base path (stored in the ANSI code page)
  std::wstring workingFolder;   // StringData: working directory
  std::wstring arguments;       // StringData: command-line arguments (omitted when empty)
  std::wstring iconLocation;    // StringData: icon location
  std::int32_t iconIndex = 0;
  std::wstring description;     // StringData: name (omitted when empty)
};

// The file's bytes.
std::string encode(const ShellLink& link);
// Parses every part of a link written by encode() or by Windows; false when the
// bytes are not a shell link or a block runs past the end.
bool decode(const std::string& bytes, ShellLink& link);

// Writes the link to a host file, replacing an existing one; false on failure
// (last error set).
bool save(const ShellLink& link, const std::string& hostPath);

}  // namespace utility::shelllink
