// MD5 digests (RFC 1321) of memory, texts and files, written as 32
// lower-case hexadecimal digits. Used for names, not for security.
#ifndef CORVANE_SUPPORT_MD5_H_
#define CORVANE_SUPPORT_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>

// 32 hex digits and the NUL.
constexpr size_t kMd5TextSize = 33;
constexpr size_t kMd5DigestSize = 16;
// Chunk size of md5_file reads.
constexpr size_t kMd5FileChunk = 4096;
// Bytes of a gzip member header that md5_file counts but leaves out.
constexpr size_t kGzipHeaderSize = 10;
// Where random_hex_string takes its bytes from.
constexpr const char* kRandomDevice = "/dev/random";

// The running digest: start, feed any number of bytes, finish.
struct MD5_STATE {
  uint32_t state[4];
  uint64_t bit_count;
  uint8_t buffer[64];

  void start();
  void update(const void* data, size_t size);
  // Pads, writes the 16 digest bytes and leaves the state started afresh.
  void finish(uint8_t digest[kMd5DigestSize]);
};

// Writes the 16 digest bytes as "%02x" each into out.
void md5_digest_text(const uint8_t digest[kMd5DigestSize], char out[kMd5TextSize]);

// The digest of size bytes at data, as text into out. Always 0.
int md5_hex(const void* data, size_t size, char out[kMd5TextSize]);

// md5_hex of the text's bytes, without its NUL.
std::string md5_string(const std::string& text);

// The digest of a file's contents into out; bytes gets the number of bytes
// read. With gzip set the first 10 bytes must be a gzip header with the
// deflate method (1f 8b 08); they are counted but not hashed, so the digest
// is that of the compressed body that follows. Returns 0; ERR_FOPEN (-108)
// after two lines on standard error when the file cannot be opened;
// ERR_BAD_FORMAT (-126) with bytes 0 when the gzip header is missing.
int md5_file(const char* path, char out[kMd5TextSize], double& bytes, bool gzip);

// md5_hex of 32 bytes read from the device (normally /dev/random): a fresh
// random 32-digit text. 0, or -1 when the device cannot be opened or gives
// fewer than 32 bytes.
int random_hex_string(char out[kMd5TextSize], const char* device = kRandomDevice);

#endif  // CORVANE_SUPPORT_MD5_H_
