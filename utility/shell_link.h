// Shell link (.lnk) files. encode/decode: the published binary format: a 76-byte header, an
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

// Writes the link file at a Windows path, replacing an existing one; false on failure
// (last error set). On Windows through the shell (IShellLinkW, IPersistFile), so the
// caller's thread must have initialised COM, as the process entry does for the UI
// thread; on Linux the encoder above writes the file under the machine root.
bool save(const ShellLink& link, const std::wstring& path);
// Reads the link file at a Windows path: on Windows as the shell resolves it
// (IShellLinkW::Load, the same COM rule), on Linux by the decoder above. The
// description is left empty on Windows when the link has none. False on failure
// (last error set).
bool load(const std::wstring& path, ShellLink& link);

namespace detail {
// The target's attributes and size as the link header records them (0 when absent).
void describeTarget(const std::wstring& target, std::uint32_t& attributes, std::uint32_t& size);
}  // namespace detail

}  // namespace utility::shelllink
