// The Windows build's foundation, checked under Wine: the program is a 32-bit Windows
// process, and the libraries built by scripts/windows-deps work on the Windows API
// (libcurl on Winsock and Schannel, libcrypto, libarchive with liblzma, zlib).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "utility/xml_document.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const char* hex) {
  Bytes out;
  // Two hex digits make each byte. Because hex[i + 1] is checked, an odd trailing digit is
  // dropped: "abc" gives {0xab}.
  for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

TEST(WindowsSmokeProcess, IsA32BitProcessOnTheNativeSystem) {
  // A 32-bit process has 4-byte pointers whatever system it runs on.
  EXPECT_EQ(sizeof(void*), 4u);
  SYSTEM_INFO native{};
  GetNativeSystemInfo(&native);
  BOOL wow64 = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  // On 64-bit Windows the 32-bit program runs under WOW64; on 32-bit Windows natively.
  if (native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
    EXPECT_TRUE(wow64);
  } else {
    EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
    EXPECT_FALSE(wow64);
  }
}

// AES-128-CBC, the cipher of the configuration payloads.
class WindowsSmokeCrypto : public ::testing::Test {
 protected:
  // Encryption or decryption runs in one update and one final call. The output is sized input + 16
  // because padding can add a whole block: a 32-byte input encrypted with padding gives 48 bytes.
  static Bytes run(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& input,
                   bool padding, bool* finalOk = nullptr) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(input.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(),
                                encrypt ? 1 : 0),
              1);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, input.data(), static_cast<int>(input.size())),
              1);
    // When finalOk is given, a failing final step is reported to the caller instead of failing the
    // test, so a test can expect the failure.
    bool ok = EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    if (finalOk != nullptr) {
      *finalOk = ok;
    } else {
      EXPECT_TRUE(ok);
    }
    EVP_CIPHER_CTX_free(ctx);
    // If the final step failed, only the bytes from the update step are kept.
    out.resize(ok ? static_cast<std::size_t>(n + tail) : static_cast<std::size_t>(n));
    return out;
  }
};

TEST_F(WindowsSmokeCrypto, Aes128CbcGivesTheStandardVectors) {
  // NIST SP 800-38A, F.2.1 and F.2.2 (CBC-AES128).
  const Bytes key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = fromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes cipher = fromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  // With padding off, the 64-byte input is exactly four blocks, so the output matches the vector
  // byte for byte.
  EXPECT_EQ(run(true, key, iv, plain, false), cipher);
  EXPECT_EQ(run(false, key, iv, cipher, false), plain);
}

TEST_F(WindowsSmokeCrypto, PaddedRoundTripAndATamperedTailIsRefused) {
  const Bytes key = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes iv = fromHex("f0e0d0c0b0a090807060504030201000");
  const std::string text = "{\"name\":\"\xE5\xB8\x83\xE5\xB1\x80\",\"size\":37}";
  const Bytes plain(text.begin(), text.end());
  Bytes cipher = run(true, key, iv, plain, true);
  // Padding always adds 1 to 16 bytes. The text is 27 bytes (the two CJK characters take 3 UTF-8
  // bytes each), so 27 / 16 + 1 = 2 blocks, or 32 bytes.
  EXPECT_EQ(cipher.size(), (plain.size() / 16 + 1) * 16);
  EXPECT_EQ(run(false, key, iv, cipher, true), plain);
  // Changing a ciphertext byte garbles the whole decrypted last block, so its padding no longer
  // checks out.
  cipher.back() ^= 0x5a;  // breaks the padding of the last block
  bool ok = true;
  Bytes broken = run(false, key, iv, cipher, true, &ok);
  // On the failed final step, broken holds only the update output, which is shorter than plain.
  EXPECT_NE(broken, plain);
  EXPECT_FALSE(ok);
}

// The skin package is a 7z archive with LZMA2, read from memory.
TEST(WindowsSmokeArchive, SevenZipLzma2RoundTripInMemory) {
  struct File {
    std::wstring name;
    std::string utf8Name;
    std::string data;
  };
  std::string big;
  // This builds at least 200000 bytes of highly repetitive text, so the compression check below
  // has something to show.
  for (int i = 0; big.size() < 200000; ++i) big += "<Button pos=\"" + std::to_string(i % 97) + "\"/>\n";
  const std::vector<File> files = {
      {L"skin/main.xml", "skin/main.xml", big},
      {L"skin/\u5E03\u5C40.txt", "skin/\xE5\xB8\x83\xE5\xB1\x80.txt", "\xE4\xB8\xAD\xE6\x96\x87"},
  };

  // The archive is written into a 1 MiB buffer, and used receives the number of bytes actually
  // written.
  std::vector<unsigned char> packed(1 << 20);
  size_t used = 0;
  archive* w = archive_write_new();
  ASSERT_EQ(archive_write_set_format_7zip(w), ARCHIVE_OK);
  // Fails when libarchive was built without liblzma.
  ASSERT_EQ(archive_write_set_format_option(w, "7zip", "compression", "lzma2"), ARCHIVE_OK)
      << archive_error_string(w);
  ASSERT_EQ(archive_write_open_memory(w, packed.data(), packed.size(), &used), ARCHIVE_OK);
  for (const File& f : files) {
    archive_entry* e = archive_entry_new();
    // The wide pathname is given, so the name does not pass through the ANSI code page on the way
    // in.
    archive_entry_copy_pathname_w(e, f.name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(f.data.size()));
    ASSERT_EQ(archive_write_header(w, e), ARCHIVE_OK) << archive_error_string(w);
    ASSERT_EQ(archive_write_data(w, f.data.data(), f.data.size()),
              static_cast<la_ssize_t>(f.data.size()));
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(w), ARCHIVE_OK) << archive_error_string(w);
  archive_write_free(w);
  ASSERT_GT(used, 6u);
  // Every 7z archive begins with this six-byte signature.
  EXPECT_EQ(std::memcmp(packed.data(), "7z\xBC\xAF\x27\x1C", 6), 0);
  EXPECT_LT(used, big.size() / 10);  // the repetitive layout text was compressed

  archive* r = archive_read_new();
  ASSERT_EQ(archive_read_support_format_7zip(r), ARCHIVE_OK);
  ASSERT_EQ(archive_read_open_memory(r, packed.data(), used), ARCHIVE_OK) << archive_error_string(r);
  archive_entry* e = nullptr;
  std::size_t index = 0;
  int status;
  // Entries come back in write order, so index pairs each one with its source in files.
  while ((status = archive_read_next_header(r, &e)) == ARCHIVE_OK) {
    ASSERT_LT(index, files.size());
    // On Windows the narrow name is in the ANSI code page; the UTF-8 and wide names are exact.
    ASSERT_NE(archive_entry_pathname_utf8(e), nullptr);
    EXPECT_EQ(std::string(archive_entry_pathname_utf8(e)), files[index].utf8Name);
    ASSERT_NE(archive_entry_pathname_w(e), nullptr);
    EXPECT_EQ(std::wstring(archive_entry_pathname_w(e)), files[index].name);
    std::string data;
    char buffer[16384];
    la_ssize_t n;
    while ((n = archive_read_data(r, buffer, sizeof buffer)) > 0) data.append(buffer, n);
    EXPECT_EQ(n, 0) << archive_error_string(r);
    EXPECT_EQ(data, files[index].data);
    ++index;
  }
  // The loop should end only at ARCHIVE_EOF; any other status means reading failed.
  EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(r);
  EXPECT_EQ(index, files.size());
  archive_read_free(r);
}

TEST(WindowsSmokeCurl, BuiltOnSchannelWithZlib) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->ssl_version, nullptr);
  // ssl_version names the TLS backend libcurl was built with.
  EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
  EXPECT_TRUE(info->features & CURL_VERSION_LIBZ);
  ASSERT_NE(info->libz_version, nullptr);
  bool https = false;
  // The protocols array ends with a null pointer.
  for (const char* const* p = info->protocols; *p != nullptr; ++p) https = https || std::strcmp(*p, "https") == 0;
  EXPECT_TRUE(https);
}

// One HTTP exchange over the loopback, with a gzip body that libcurl must inflate.
class WindowsSmokeCurlTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    // Winsock is started before libcurl so both the test server and libcurl can use sockets.
    // TearDown undoes both in reverse order.
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener_, INVALID_SOCKET);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port. getsockname reads it back, and ntohs turns it from
    // network byte order.
    addr.sin_port = 0;
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener_, 1), 0);
    int len = sizeof addr;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  void TearDown() override {
    // The server thread is joined before the listener is closed. A test that never called
    // serveOnce leaves the thread unjoinable, so it is skipped.
    if (server_.joinable()) server_.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    curl_global_cleanup();
    WSACleanup();
  }
  // Answers one request with the given body, gzip-encoded; keeps the request line.
  void serveOnce(const std::string& body) {
    // body is captured by value because the thread outlives this call.
    server_ = std::thread([this, body] {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      int n;
      // Reading stops at the blank line that ends the headers. A GET carries no body, so that is
      // the whole request.
      while (request.find("\r\n\r\n") == std::string::npos &&
             (n = recv(s, buffer, sizeof buffer, 0)) > 0) {
        request.append(buffer, n);
      }
      requestLine_ = request.substr(0, request.find("\r\n"));
      // Any occurrence of "gzip" counts; only the Accept-Encoding header is expected to contain
      // it.
      acceptsGzip_ = request.find("gzip") != std::string::npos;
      std::string gz = gzip(body);
      // Content-Length gives the compressed size, which is what is on the wire. libcurl inflates
      // it afterwards.
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                          std::to_string(gz.size()) + "\r\nConnection: close\r\n\r\n" + gz;
      send(s, reply.data(), static_cast<int>(reply.size()), 0);
      // Shutting down the send side marks the end of the reply before the socket is closed.
      shutdown(s, SD_SEND);
      closesocket(s);
    });
  }
  static std::string gzip(const std::string& in) {
    z_stream z{};
    // windowBits 15 + 16 selects a gzip wrapper instead of a zlib one.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound plus 32 bytes leaves room for the gzip header and trailer, so a single Z_FINISH
    // call completes the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }
  static size_t collect(char* data, size_t size, size_t count, void* user) {
    // Returning size * count tells libcurl that everything was taken. Any other value makes it
    // abort the transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::thread server_;
  std::string requestLine_;
  bool acceptsGzip_ = false;
};

TEST_F(WindowsSmokeCurlTransfer, FetchesAndInflatesOverLoopback) {
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "line " + std::to_string(i) + "\n";
  serveOnce(body);
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/skin/package.bin";
  std::string received;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // An empty string makes libcurl offer every encoding it supports and decode the reply.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WindowsSmokeCurlTransfer::collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The join comes before requestLine_ and acceptsGzip_ are read, since the server thread sets
  // both.
  server_.join();
  ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(requestLine_, "GET /skin/package.bin HTTP/1.1");
  EXPECT_TRUE(acceptsGzip_);
  EXPECT_EQ(received, body);
}

// The portable helpers keep UTF-16 text whole: a character outside the BMP is a
// surrogate pair in std::wstring on Windows.
TEST(WindowsSmokePortable, XmlKeepsSurrogatePairs) {
  const std::wstring title = L"\u5E03\u5C40 \U0001F600";
  // The size is 5: two CJK characters, a space, and the emoji as two UTF-16 surrogate halves.
  ASSERT_EQ(title.size(), 5u);
  utility::XmlDocument doc;
  // The error text is narrowed by truncating each wide character. It serves only the failure
  // message.
  ASSERT_TRUE(doc.loadFromString(L"<Window title=\"" + title + L"\"><Label text=\"&lt;ok&gt;\"/></Window>"))
      << std::string(doc.lastError().begin(), doc.lastError().end());
  ASSERT_NE(doc.root(), nullptr);
  EXPECT_EQ(doc.root()->name(), L"Window");
  EXPECT_EQ(doc.root()->getAttribute(L"title"), title);
  ASSERT_EQ(doc.root()->childCount(), 1);
  // The entities in the attribute are expected to come back decoded.
  EXPECT_EQ(doc.root()->child(0)->getAttribute(L"text"), L"<ok>");
}

}  // namespace
