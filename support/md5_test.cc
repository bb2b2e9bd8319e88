// MD5: the RFC 1321 test suite, feeding in pieces across block edges, files
// with and without the gzip header, and the random text.
#include "support/md5.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/error_codes.h"
#include "testlib/temp_dir.h"

namespace {

// Checks the hashing functions against known digests, then uses the one-call forms as the
// reference for input in pieces, files and device bytes. A DIGEST_ROW pairs an input with its
// expected text, and the input is a std::string so that its length goes with it. The file tests
// write into a temporary directory and check the byte count apart from the digest, because the
// gzip form counts bytes that it does not hash.
struct DIGEST_ROW {
  std::string input;
  const char* digest;
};

const DIGEST_ROW kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890"
     "1234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Hex, Rfc1321Suite) {
  for (const DIGEST_ROW& row : kRfcSuite) {
    SCOPED_TRACE(row.input);
    char out[kMd5TextSize];
    // The filler keeps a digit or the final NUL that was never written from passing by chance.
    memset(out, '#', sizeof(out));
    EXPECT_EQ(0, md5_hex(row.input.data(), row.input.size(), out));
    EXPECT_STREQ(row.digest, out);
    EXPECT_EQ(row.digest, md5_string(row.input));
  }
}

TEST(Md5Hex, PaddingEdgesAndAMillionBytes) {
  const DIGEST_ROW rows[] = {
      // 55, 56 and 64 bytes: the length fits, just misses, and a full block.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  // A million bytes are 15625 full blocks with nothing left over, so, as with 64 bytes, the last
  // block consists of padding and length only.
  for (const DIGEST_ROW& row : rows) {
    SCOPED_TRACE(row.input.size());
    EXPECT_EQ(row.digest, md5_string(row.input));
  }
}

TEST(Md5State, PiecesGiveTheSameDigestAsOneUpdate) {
  std::string data;
  // The step of 7 is odd, so the first 256 bytes take every byte value once, NUL included.
  for (int i = 0; i < 300; i++) data += static_cast<char>(i * 7 + 3);
  char whole[kMd5TextSize];
  md5_hex(data.data(), data.size(), whole);
  // A piece of 63 leaves a block one byte short, 64 fills it exactly and 65 spills one byte into
  // the next, so the partly filled buffer and the direct path are both used.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{127}}) {
    SCOPED_TRACE(piece);
    MD5_STATE md5;
    md5.start();
    for (size_t at = 0; at < data.size(); at += piece) {
      // The last piece may be shorter: pieces of 64 leave 44 of the 300 bytes.
      md5.update(data.data() + at, std::min(piece, data.size() - at));
    }
    uint8_t digest[kMd5DigestSize];
    md5.finish(digest);
    char text[kMd5TextSize];
    md5_digest_text(digest, text);
    EXPECT_STREQ(whole, text);
  }
}

TEST(Md5File, PlainFilesOfChunkEdgeSizes) {
  TEMP_DIR dir;
  // The sizes are 0, 4095, 4096, 4097 and 12305 bytes: no data, a short chunk, an exact one, one
  // byte over, and three chunks with 17 bytes more.
  for (size_t size : {size_t{0}, kMd5FileChunk - 1, kMd5FileChunk, kMd5FileChunk + 1,
                      3 * kMd5FileChunk + 17}) {
    SCOPED_TRACE(size);
    std::string body;
    // 251 does not divide the chunk size, so neighbouring chunks differ and a repeated or swapped
    // chunk would change the digest.
    for (size_t i = 0; i < size; i++) body += static_cast<char>(i % 251);
    dir.write("data.bin", body);
    char out[kMd5TextSize];
    double bytes = -1;
    ASSERT_EQ(0, md5_file(dir.file("data.bin").c_str(), out, bytes, false));
    EXPECT_EQ(md5_string(body), out);
    EXPECT_EQ(static_cast<double>(size), bytes);
  }
}

TEST(Md5File, GzipFormHashesWhatFollowsTheHeaderAndCountsAll) {
  TEMP_DIR dir;
  // The explicit length is needed because the literal holds NULs; without it the string would end
  // after three bytes.
  const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  const std::string body = "compressed body bytes, as they are";
  dir.write("data.gz", header + body);
  char out[kMd5TextSize];
  double bytes = -1;
  ASSERT_EQ(0, md5_file(dir.file("data.gz").c_str(), out, bytes, true));
  EXPECT_EQ(md5_string(body), out);
  EXPECT_EQ(static_cast<double>(header.size() + body.size()), bytes);
  // Without the flag the header is hashed like the rest.
  ASSERT_EQ(0, md5_file(dir.file("data.gz").c_str(), out, bytes, false));
  EXPECT_EQ(md5_string(header + body), out);
}

TEST(Md5File, GzipFormRejectsFilesWithoutTheSignature) {
  // The row cut short has the right first three bytes, so only the length check can reject it. The
  // wrong method and wrong magic rows are long enough and differ in a single signature byte.
  const struct {
    const char* name;
    std::string contents;
  } rows[] = {
      {"plain text", "this is not a gzip file at all"},
      {"wrong method", std::string("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x03xyz", 13)},
      {"wrong magic", std::string("\x1f\x8c\x08\x00\x00\x00\x00\x00\x00\x03xyz", 13)},
      {"header cut short", std::string("\x1f\x8b\x08\x00\x00", 5)},
      {"empty", ""},
  };
  TEMP_DIR dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("bad.gz", row.contents);
    // The preset text shows that a refused file leaves out alone, and the -1 below that bytes is
    // really set to 0.
    char out[kMd5TextSize] = "untouched";
    double bytes = -1;
    EXPECT_EQ(ERR_BAD_FORMAT, md5_file(dir.file("bad.gz").c_str(), out, bytes, true));
    EXPECT_EQ(0.0, bytes);
    EXPECT_STREQ("untouched", out);
  }
}

TEST(Md5File, MissingFilePrintsTwoLines) {
  TEMP_DIR dir;
  std::string path = dir.file("missing.bin");
  char out[kMd5TextSize];
  double bytes = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ERR_FOPEN, md5_file(path.c_str(), out, bytes, false));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0.0, bytes);
  // Position 0 means nothing was printed earlier. The second line is compared only up to its
  // prefix, since the reason that perror adds depends on the system.
  EXPECT_EQ(0u, err.find("md5_file: can't open " + path + "\nmd5_file: ")) << err;
}

TEST(RandomHexString, FromTheDeviceOrAStandInFile) {
  char first[kMd5TextSize], second[kMd5TextSize];
  ASSERT_EQ(0, random_hex_string(first));
  ASSERT_EQ(0, random_hex_string(second));
  EXPECT_EQ(32u, strlen(first));
  EXPECT_EQ(strspn(first, "0123456789abcdef"), 32u);
  // Two draws of 32 random bytes are equal with negligible chance, so equal texts would mean the
  // device was not really read.
  EXPECT_STRNE(first, second);

  TEMP_DIR dir;
  const std::string bytes(32, '\x5a');
  // The tail lies beyond the 32 bytes wanted and must not enter the digest.
  dir.write("exact", bytes + "ignored tail");
  ASSERT_EQ(0, random_hex_string(first, dir.file("exact").c_str()));
  EXPECT_EQ(md5_string(bytes), first);

  // One byte too few must be an error, not a digest of what there was.
  dir.write("short", std::string(31, 'x'));
  EXPECT_EQ(-1, random_hex_string(first, dir.file("short").c_str()));
  EXPECT_EQ(-1, random_hex_string(first, dir.file("absent").c_str()));
}

}  // namespace
