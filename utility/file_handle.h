// An owned open file and a read-only view of a whole file, on Windows paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace utility {

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Existing file, read access; also reads the size.
  bool openRead(const std::wstring& path);
  // Read and write; OPEN_ALWAYS when createIfMissing, else OPEN_EXISTING.
  bool openReadWrite(const std::wstring& path, bool createIfMissing);
  // Read and write, always a new empty file (CREATE_ALWAYS).
  bool create(const std::wstring& path);
  // Bytes read, 0 on failure or at the end.
  std::uint32_t read(void* buffer, std::uint32_t count);
  // True only when all count bytes were written.
  bool write(const void* buffer, std::uint32_t count);
  bool seekToEnd();
  void close();

  bool isOpen() const { return handle >= 0; }

  int handle = -1;          // none = -1
  std::uint32_t size = 0;   // filled by openRead
};

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the whole file read-only; an empty file is open with no view.
  bool open(const std::wstring& path);
  const unsigned char* data() const { return static_cast<const unsigned char*>(view_); }
  std::uint32_t size() const { return size_; }
  void close();

 private:
  int file_ = -1;
  bool mapped_ = false;
  void* view_ = nullptr;
  std::uint32_t size_ = 0;
};

}  // namespace utility
