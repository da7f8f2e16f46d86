/*
 * Builds a minimal 32-bit PE image that carries an arbitrary program as data, then
 * Authenticode-signs an image by running osslsigncode on temporary files. wrapProgramInPe lays out
 * three file-aligned regions: headers, a one-byte code section and the program in a ".linux"
 * section. signImage writes the certificate, key and image under unique names, runs the tool and
 * reads back the signed file. signedInstaller joins the two, wrapping only input that does not
 * already start with "MZ".
 */
#include "tools/services/installer_signing.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace services {

namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;

// Rounds value up to a multiple of alignment, e.g. alignUp(1000, 0x200) = 1024 and alignUp(1024,
// 0x200) = 1024.
std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Wraps text in single quotes so the shell passes it as one word; each embedded quote becomes '\''
// (close, escaped quote, reopen), so it's yields 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string wrapProgramInPe(const std::string& program) {
  const std::uint32_t headers = kFileAlignment;
  const std::uint32_t codeRaw = kFileAlignment;
  const std::uint32_t payloadRaw = alignUp(static_cast<std::uint32_t>(program.size()), kFileAlignment);
  // The file size is three aligned regions; for a 1000-byte program it is 0x200 + 0x200 + 0x400 =
  // 0x800 bytes, zero-filled so every field not written below stays 0.
  std::string pe(headers + codeRaw + payloadRaw, '\0');
  // Little-endian writers; put32 is two put16 calls, low half first.
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    pe[at] = static_cast<char>(v & 0xFF);
    pe[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  pe[0] = 'M';
  pe[1] = 'Z';
  // The DOS header's word at 0x3C points at the PE signature, placed right after it at 0x40; the
  // COFF header follows the 4-byte signature at 0x44.
  put32(0x3C, 0x40);
  std::memcpy(&pe[0x40], "PE\0\0", 4);
  const std::size_t coff = 0x44;
  put16(coff, 0x14c);        // i386
  put16(coff + 2, 2);        // sections
  put16(coff + 16, 224);     // optional header size
  put16(coff + 18, 0x0102);  // executable, 32-bit
  // The optional header starts after the 20-byte COFF header; its size, 224, also places the
  // section table at opt + 224.
  const std::size_t opt = coff + 20;
  // The code section occupies the first section-aligned page after the headers, so the payload
  // starts at the second.
  const std::uint32_t payloadRva = 2 * kSectionAlignment;
  put16(opt, 0x10b);
  put32(opt + 4, codeRaw);             // SizeOfCode
  put32(opt + 8, payloadRaw);          // SizeOfInitializedData
  put32(opt + 16, kSectionAlignment);  // AddressOfEntryPoint
  put32(opt + 20, kSectionAlignment);  // BaseOfCode
  put32(opt + 24, payloadRva);         // BaseOfData
  put32(opt + 28, 0x400000);           // ImageBase
  put32(opt + 32, kSectionAlignment);
  put32(opt + 36, kFileAlignment);
  put16(opt + 40, 6);  // operating system version
  put16(opt + 48, 6);  // subsystem version
  // Image size covers the payload pages: for a 1000-byte program, 0x2000 + alignUp(1001, 0x1000) =
  // 0x3000.
  put32(opt + 56, payloadRva + alignUp(static_cast<std::uint32_t>(program.size()) + 1, kSectionAlignment));
  put32(opt + 60, headers);
  put16(opt + 68, 2);  // Windows GUI
  put32(opt + 72, 0x100000);
  put32(opt + 76, 0x1000);
  put32(opt + 80, 0x100000);
  put32(opt + 84, 0x1000);
  put32(opt + 92, 16);  // data directories
  std::size_t section = opt + 224;
  std::memcpy(&pe[section], ".text", 5);
  put32(section + 8, kFileAlignment);
  put32(section + 12, kSectionAlignment);
  put32(section + 16, codeRaw);
  put32(section + 20, headers);
  put32(section + 36, 0x60000020);  // code, execute, read
  // Section headers are 40 bytes each, so the second starts right after the first.
  section += 40;
  std::memcpy(&pe[section], ".linux", 6);
  // The virtual size is the exact program length; the raw size below is the padded one, so a
  // reader takes the true length from here.
  put32(section + 8, static_cast<std::uint32_t>(program.size()));
  put32(section + 12, payloadRva);
  put32(section + 16, payloadRaw);
  put32(section + 20, headers + codeRaw);
  put32(section + 36, 0x40000040);  // initialised data, read
  // The entry point maps to this byte, so the code section is a single return.
  pe[headers] = static_cast<char>(0xC3);  // ret
  std::memcpy(&pe[headers + codeRaw], program.data(), program.size());
  return pe;
}

std::string signImage(const std::string& image, const CertifiedKey& signer, const std::string& workFolder) {
  static std::atomic<int> counter{0};
  // The process id plus a process-wide counter keeps names distinct between concurrent calls and
  // between processes sharing workFolder.
  std::string stem = workFolder + "/sign-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  std::string cert = stem + ".pem", key = stem + ".key", in = stem + ".in.exe", out = stem + ".out.exe";
  std::string result;
  // Any failed write skips signing and leaves result empty; the chain stops at the first failure.
  if (writeTextFile(cert, signer.certPem) && writeTextFile(key, signer.keyPem) && writeTextFile(in, image)) {
    std::string command = "osslsigncode sign -h sha256 -certs " + shellQuote(cert) + " -key " + shellQuote(key) +
                          " -in " + shellQuote(in) + " -out " + shellQuote(out) + " >/dev/null 2>&1";
    // Only a zero exit status counts; the tool's output is discarded, so a failure shows only as
    // the empty result.
    if (std::system(command.c_str()) == 0) {
      std::ifstream file(out, std::ios::binary);
      result.assign(std::istreambuf_iterator<char>(file), {});
    }
  }
  // All four files are removed whatever happened, including the private key; unlinking a file that
  // was never created simply fails.
  for (const std::string& path : {cert, key, in, out}) ::unlink(path.c_str());
  return result;
}

std::string signedInstaller(const std::string& program, const CertifiedKey& signer, const std::string& workFolder) {
  // Input already starting with "MZ" is taken as a PE and signed as it is.
  bool isPe = program.size() >= 2 && program[0] == 'M' && program[1] == 'Z';
  return signImage(isPe ? program : wrapProgramInPe(program), signer, workFolder);
}

}  // namespace services
