// MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of sixteen
// operations, little-endian words, and a length-suffixed padding.
#include "support/md5.h"

#include <cstdio>
#include <cstring>

#include "support/error_codes.h"
#include "support/file_open.h"

namespace {

// Computes MD5 digests of memory, files and bytes from a random device, and writes them as hex
// text. Hashing runs through start, then update as often as needed, then finish. update gathers
// input into 64-byte blocks and passes each full block to transform, which mixes it into the four
// state words. bit_count is both the message length for the padding and, taken modulo the block
// size, the fill level of buffer, so no separate index has to be kept in step.
constexpr size_t kBlockSize = 64;
constexpr int kRandomBytes = 32;

// Per-operation shift amounts, four per round.
constexpr int kShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The sine table: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be from 1 to 31, as the entries of kShift are; 0 would shift right by 32, which is
// undefined for a 32-bit value.
uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const uint8_t block[kBlockSize]) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) {
    // Shifts make the result independent of the host's byte order and of the block's alignment:
    // bytes 01 02 03 04 give 0x04030201.
    x[i] = static_cast<uint32_t>(block[i * 4]) |
           static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
           static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Each round reads all sixteen words in its own order. Here i = 16 gives 81 % 16 = 1,
        // followed by 6, 11 and 0.
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    // The sums wrap modulo 2^32, as the algorithm requires. next is computed before the four
    // variables move along because it needs their old values.
    uint32_t next = b + rotate_left(a + f + kSine[i] + x[k], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state, rather than replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5_STATE::start() {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  bit_count = 0;
  memset(buffer, 0, sizeof(buffer));
}

void MD5_STATE::update(const void* data, size_t size) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // The fill level must be read before bit_count grows by the new input.
  size_t used = static_cast<size_t>((bit_count / 8) % kBlockSize);
  bit_count += static_cast<uint64_t>(size) * 8;
  if (used) {
    size_t take = kBlockSize - used;
    // With 60 bytes held, take is 4: 3 new bytes are only stored, while 4 complete the block and
    // go on to transform.
    if (size < take) {
      memcpy(buffer + used, in, size);
      return;
    }
    memcpy(buffer + used, in, take);
    transform(state, buffer);
    in += take;
    size -= take;
  }
  for (; size >= kBlockSize; in += kBlockSize, size -= kBlockSize) {
    transform(state, in);
  }
  // buffer holds nothing pending at this point, so the tail of up to 63 bytes goes to its start.
  if (size) memcpy(buffer, in, size);
}

void MD5_STATE::finish(uint8_t digest[kMd5DigestSize]) {
  uint8_t length[8];
  // The length is saved first because the padding passes through update and raises bit_count as
  // well.
  for (int i = 0; i < 8; i++) length[i] = static_cast<uint8_t>(bit_count >> (8 * i));
  // A 1 bit, zeros up to 56 bytes into a block, then the bit count.
  static const uint8_t kPadding[kBlockSize] = {0x80};
  size_t used = static_cast<size_t>((bit_count / 8) % kBlockSize);
  // Leaves exactly 8 bytes of a block for the length: 55 used gives 1, 56 gives 64 and 63 gives
  // 57. The pad is thus 1 to 64 bytes and fits kPadding.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  update(kPadding, pad);
  update(length, sizeof(length));
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      digest[i * 4 + j] = static_cast<uint8_t>(state[i] >> (8 * j));
    }
  }
  start();
}

void md5_digest_text(const uint8_t digest[kMd5DigestSize], char out[kMd5TextSize]) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < kMd5DigestSize; i++) {
    // The high half comes first, so 0x5a becomes "5a".
    out[i * 2] = kHex[digest[i] >> 4];
    out[i * 2 + 1] = kHex[digest[i] & 15];
  }
  out[kMd5DigestSize * 2] = 0;
}

int md5_hex(const void* data, size_t size, char out[kMd5TextSize]) {
  MD5_STATE md5;
  md5.start();
  md5.update(data, size);
  uint8_t digest[kMd5DigestSize];
  md5.finish(digest);
  md5_digest_text(digest, out);
  return 0;
}

std::string md5_string(const std::string& text) {
  char out[kMd5TextSize];
  md5_hex(text.data(), text.size(), out);
  return out;
}

int md5_file(const char* path, char out[kMd5TextSize], double& bytes, bool gzip) {
  bytes = 0;
  FILE* f = open_file_retrying(path, "rb");
  if (!f) {
    fprintf(stderr, "md5_file: can't open %s\n", path);
    perror("md5_file");
    return ERR_FOPEN;
  }
  if (gzip) {
    uint8_t header[kGzipHeaderSize];
    size_t n = fread(header, 1, sizeof(header), f);
    if (n != sizeof(header) || header[0] != 0x1f || header[1] != 0x8b ||
        header[2] != 0x08) {
      fclose(f);
      return ERR_BAD_FORMAT;
    }
    // The header has been read already, so the loop below starts hashing at byte 10 while the
    // count includes the header.
    bytes = kGzipHeaderSize;
  }
  MD5_STATE md5;
  md5.start();
  uint8_t chunk[kMd5FileChunk];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
    bytes += static_cast<double>(n);
    md5.update(chunk, n);
  }
  uint8_t digest[kMd5DigestSize];
  md5.finish(digest);
  md5_digest_text(digest, out);
  fclose(f);
  return 0;
}

int random_hex_string(char out[kMd5TextSize], const char* device) {
  FILE* f = open_file_retrying(device, "r");
  if (!f) return -1;
  uint8_t bytes[kRandomBytes];
  size_t n = fread(bytes, 1, sizeof(bytes), f);
  fclose(f);
  // out is written only once all 32 bytes are in hand.
  if (n != sizeof(bytes)) return -1;
  md5_hex(bytes, sizeof(bytes), out);
  return 0;
}
