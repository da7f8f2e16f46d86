/*
 * Encodes a ShellLink into the bytes of a .lnk file and parses such bytes back into one. encode
 * writes the fixed header, a LinkInfo block from encodeLinkInfo when there is a target, then
 * counted UTF-16 strings and a zero terminal block; the flags word in the header says which of
 * these parts follow. decode walks the same order with a Reader, whose every read is
 * bounds-checked and returns false rather than running past the end, so one bad length fails the
 * whole decode. decodeLinkInfo and Reader::counted move a shared position forward, so parts can
 * only be read in the order the flags list them.
 */
#include "utility/shell_link.h"

#include <cstring>

#include "utility/codec.h"

namespace utility::shelllink {

namespace {

// Both the first field written and the offset where the blocks after the header begin; decode
// rejects any other value.
constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkFlags
constexpr std::uint32_t kHasLinkTargetIdList = 0x01;
constexpr std::uint32_t kHasLinkInfo = 0x02;
constexpr std::uint32_t kHasName = 0x04;
constexpr std::uint32_t kHasRelativePath = 0x08;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;

// LinkInfoFlags
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x01;

constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kShowNormal = 1;

// Little-endian, low byte first: put16 with 0x1234 appends 0x34 then 0x12, and put32 does the same
// over four bytes.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}


// A StringData entry: a 16-bit count of UTF-16 units, then the units, no terminator.
void putCountedString(std::string& out, const std::wstring& text) {
  std::string units = wideToUtf16le(text);
  // Capped at 65535 units so the count fits its 16-bit field; L"ab" gives four bytes and a count
  // of 2.
  if (units.size() > 2u * 0xFFFFu) units.resize(2u * 0xFFFFu);
  put16(out, static_cast<std::uint16_t>(units.size() / 2));
  out += units;
}

// Reads little-endian values and strings from a buffer it only references, so the string must
// outlive the Reader. Each read takes an absolute offset and returns false instead of reading past
// the end.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool u16(std::size_t at, std::uint16_t& v) const {
    // Testing at against the size first keeps size - at from wrapping when at lies past the end.
    if (at > bytes_.size() || bytes_.size() - at < 2) return false;
    v = static_cast<std::uint16_t>(byte(at) | (byte(at + 1) << 8));
    return true;
  }
  bool u32(std::size_t at, std::uint32_t& v) const {
    if (at > bytes_.size() || bytes_.size() - at < 4) return false;
    v = byte(at) | (byte(at + 1) << 8) | (byte(at + 2) << 16) | (static_cast<std::uint32_t>(byte(at + 3)) << 24);
    return true;
  }
  // Zero-terminated ANSI text starting at at; false when no zero comes before the end.
  bool ansi(std::size_t at, std::string& text) const {
    if (at >= bytes_.size()) return false;
    std::size_t zero = bytes_.find('\0', at);
    if (zero == std::string::npos) return false;
    text = bytes_.substr(at, zero - at);
    return true;
  }
  // Takes UTF-16 units two bytes at a time up to a zero unit; false when the buffer ends before
  // one.
  bool utf16z(std::size_t at, std::wstring& text) const {
    std::string units;
    for (std::size_t i = at;; i += 2) {
      std::uint16_t u = 0;
      if (!u16(i, u)) return false;
      if (u == 0) break;
      units += bytes_.substr(i, 2);
    }
    text = utf16leToWide(units);
    return true;
  }
  // A StringData entry at pos; pos moves past it.
  bool counted(std::size_t& pos, std::wstring& text) const {
    std::uint16_t count = 0;
    if (!u16(pos, count)) return false;
    std::size_t bytes = 2u * count;
    // u16 has already shown that pos + 2 fits, so this subtraction cannot wrap.
    if (bytes_.size() - pos - 2 < bytes) return false;
    text = utf16leToWide(bytes_.substr(pos + 2, bytes));
    pos += 2 + bytes;
    return true;
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  const std::string& bytes_;
};

// LinkInfo with a VolumeID (fixed drive, empty label), the ANSI local base path, an
// empty common path suffix, and the same two paths in UTF-16.
std::string encodeLinkInfo(const std::wstring& target) {
  constexpr std::uint32_t kInfoHeaderSize = 0x24;
  std::string volume;
  put32(volume, 0x11);         // VolumeIDSize: 16 bytes of fields and an empty label
  put32(volume, kDriveFixed);  // DriveType
  put32(volume, 0);            // DriveSerialNumber
  put32(volume, 0x10);         // VolumeLabelOffset
  volume += '\0';

  std::string basePath = wideToAnsi(target);
  basePath += '\0';
  std::string suffix(1, '\0');
  std::string basePathUnicode = wideToUtf16le(target) + std::string(2, '\0');
  std::string suffixUnicode(2, '\0');

  // The parts follow one another from the end of the 0x24-byte header: for L"C:\a" with a
  // four-byte ANSI form, the VolumeID takes 17 bytes, so the base path starts at 53, the suffix at
  // 58, the UTF-16 path at 59, its suffix at 69, and total is 71.
  std::uint32_t volumeOffset = kInfoHeaderSize;
  std::uint32_t baseOffset = volumeOffset + static_cast<std::uint32_t>(volume.size());
  std::uint32_t suffixOffset = baseOffset + static_cast<std::uint32_t>(basePath.size());
  std::uint32_t baseUnicodeOffset = suffixOffset + static_cast<std::uint32_t>(suffix.size());
  std::uint32_t suffixUnicodeOffset = baseUnicodeOffset + static_cast<std::uint32_t>(basePathUnicode.size());
  std::uint32_t total = suffixUnicodeOffset + static_cast<std::uint32_t>(suffixUnicode.size());

  std::string info;
  put32(info, total);
  put32(info, kInfoHeaderSize);
  put32(info, kVolumeIdAndLocalBasePath);
  put32(info, volumeOffset);
  put32(info, baseOffset);
  put32(info, 0);  // CommonNetworkRelativeLinkOffset
  put32(info, suffixOffset);
  put32(info, baseUnicodeOffset);
  put32(info, suffixUnicodeOffset);
  info += volume + basePath + suffix + basePathUnicode + suffixUnicode;
  return info;
}

bool decodeLinkInfo(const Reader& r, std::size_t at, ShellLink& link, std::size_t& next) {
  std::uint32_t size = 0, headerSize = 0, flags = 0, baseOffset = 0;
  // A block shorter than 0x1C bytes, or one running past the buffer, is rejected.
  if (!r.u32(at, size) || size < 0x1C || r.size() - at < size) return false;
  if (!r.u32(at + 4, headerSize) || !r.u32(at + 8, flags) || !r.u32(at + 16, baseOffset)) return false;
  // next comes from the block's own size, so fields this code does not read are stepped over, and
  // the caller continues correctly even when no path is present.
  next = at + size;
  if (!(flags & kVolumeIdAndLocalBasePath)) return true;
  std::string ansi;
  if (baseOffset >= size || !r.ansi(at + baseOffset, ansi)) return false;
  link.targetPath = ansiToWide(ansi);
  std::uint32_t unicodeOffset = 0;
  // The UTF-16 path offset exists only in headers of at least 0x24 bytes; when it is present and
  // readable it replaces the ANSI path, otherwise the ANSI one stays.
  if (headerSize >= 0x24 && r.u32(at + 28, unicodeOffset) && unicodeOffset != 0 && unicodeOffset < size) {
    std::wstring wide;
    if (r.utf16z(at + unicodeOffset, wide)) link.targetPath = wide;
  }
  return true;
}

}  // namespace

std::string encode(const ShellLink& link) {
  // The UTF-16 flag is always set, and each optional part gets its flag only when its text is
  // non-empty, so decode reads back just what was written.
  std::uint32_t flags = kIsUnicode;
  if (!link.targetPath.empty()) flags |= kHasLinkInfo;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.workingFolder.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.iconLocation.empty()) flags |= kHasIconLocation;

  std::uint32_t attributes = 0, fileSize = 0;
  // Attributes and size come from the target on this machine; both stay 0 when it cannot be
  // examined.
  detail::describeTarget(link.targetPath, attributes, fileSize);

  std::string out;
  // Fields land at fixed offsets, flags at 20, attributes at 24, file size at 52 and icon index at
  // 56, the offsets decode reads; the appends total 76 bytes.
  put32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid), sizeof kLinkClsid);
  put32(out, flags);
  put32(out, attributes);
  out.append(24, '\0');  // creation, access and write times
  put32(out, fileSize);
  put32(out, static_cast<std::uint32_t>(link.iconIndex));
  put32(out, kShowNormal);
  put16(out, 0);  // hot key
  out.append(10, '\0');  // reserved

  // The string parts must follow in this order, which decode uses as well.
  if (flags & kHasLinkInfo) out += encodeLinkInfo(link.targetPath);
  if (flags & kHasName) putCountedString(out, link.description);
  if (flags & kHasWorkingDir) putCountedString(out, link.workingFolder);
  if (flags & kHasArguments) putCountedString(out, link.arguments);
  if (flags & kHasIconLocation) putCountedString(out, link.iconLocation);
  put32(out, 0);  // terminal extra-data block
  return out;
}

bool decode(const std::string& bytes, ShellLink& link) {
  Reader r(bytes);
  std::uint32_t headerSize = 0, flags = 0, iconIndex = 0;
  // The size check ensures the whole 76-byte header is present, so the memcmp and the reads at 20
  // and 56 below stay inside it and need no result check.
  if (!r.u32(0, headerSize) || headerSize != kHeaderSize || bytes.size() < kHeaderSize) return false;
  if (std::memcmp(bytes.data() + 4, kLinkClsid, sizeof kLinkClsid) != 0) return false;
  r.u32(20, flags);
  r.u32(56, iconIndex);
  // Parts collect in result and link is assigned only on success, so a failed decode leaves the
  // caller's link unchanged.
  ShellLink result;
  result.iconIndex = static_cast<std::int32_t>(iconIndex);

  std::size_t pos = kHeaderSize;
  // The identifier list is skipped: a 16-bit size, then that many bytes. encode never writes one.
  if (flags & kHasLinkTargetIdList) {
    std::uint16_t idListSize = 0;
    if (!r.u16(pos, idListSize) || r.size() - pos - 2 < idListSize) return false;
    pos += 2 + idListSize;
  }
  if (flags & kHasLinkInfo) {
    if (!decodeLinkInfo(r, pos, result, pos)) return false;
  }
  if (!(flags & kIsUnicode)) {
    // ANSI string data is not written by anything this installer reads.
    link = result;
    return true;
  }
  // The relative path is read only to move past it; it is not kept.
  std::wstring relativePath;
  if ((flags & kHasName) && !r.counted(pos, result.description)) return false;
  if ((flags & kHasRelativePath) && !r.counted(pos, relativePath)) return false;
  if ((flags & kHasWorkingDir) && !r.counted(pos, result.workingFolder)) return false;
  if ((flags & kHasArguments) && !r.counted(pos, result.arguments)) return false;
  if ((flags & kHasIconLocation) && !r.counted(pos, result.iconLocation)) return false;
  link = result;
  return true;
}

}  // namespace utility::shelllink
