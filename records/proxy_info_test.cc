// Proxy settings: reading, derived flags, escaping and the exact block.
#include "records/proxy_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "testlib/xml_test_io.h"

namespace {

// Runs PROXY_INFO against short XML texts and compares its output with exact blocks. parse_text
// opens the element and hands the reader to parse or derive_flags, and written captures what write
// prints. The tests go from an empty element through flag derivation, broken input and unknown
// tags to escaping, and end with a full round trip. They share no record: each test builds its
// own, so their order does not matter.
int parse_text(const std::string& text, PROXY_INFO& p, bool derive = false) {
  XML_INPUT in(text);
  // An element that cannot be opened gives 1, so a test that expects 0 fails instead of checking
  // an unread record.
  if (!in.open("proxy_info")) return 1;
  return derive ? p.derive_flags(in.reader) : p.parse(in.reader);
}

std::string written(const PROXY_INFO& p) {
  return capture_mio([&](MIO_STREAM& out) { p.write(out); });
}

// What a zeroed record prints: empty names and zero ports still get their lines, while flags that
// are off and the autodetect group leave none.
const char kEmptyBlock[] =
    "<proxy_info>\n"
    "    <socks_server_name></socks_server_name>\n"
    "    <socks_server_port>0</socks_server_port>\n"
    "    <http_server_name></http_server_name>\n"
    "    <http_server_port>0</http_server_port>\n"
    "    <socks5_user_name></socks5_user_name>\n"
    "    <socks5_user_passwd></socks5_user_passwd>\n"
    "    <http_user_name></http_user_name>\n"
    "    <http_user_passwd></http_user_passwd>\n"
    "    <no_proxy></no_proxy>\n"
    "</proxy_info>\n";

TEST(ProxyInfoTest, EmptyElementReadsAsZero) {
  PROXY_INFO p;
  // Old values are planted first to show that parse clears the record before it reads.
  snprintf(p.http_server_name, sizeof(p.http_server_name), "stale");
  p.socks_server_port = 9;
  ASSERT_EQ(0, parse_text("<proxy_info>\n</proxy_info>\n", p));
  EXPECT_FALSE(p.present);
  EXPECT_STREQ("", p.http_server_name);
  EXPECT_EQ(0, p.socks_server_port);
  EXPECT_EQ(kEmptyBlock, written(p));
}

TEST(ProxyInfoTest, ServerNameAloneIsPresentButNotInUse) {
  const char text[] =
      "<proxy_info>\n<http_server_name>proxy.lan</http_server_name>\n</proxy_info>\n";
  PROXY_INFO p;
  ASSERT_EQ(0, parse_text(text, p));
  EXPECT_TRUE(p.present);
  // A server name makes the record present, but plain parse leaves the use_ flag as the input had
  // it, here absent.
  EXPECT_FALSE(p.use_http_proxy);
  // The same text through derive_flags: only the flag whose name is filled turns on, and the other
  // two stay off.
  PROXY_INFO d;
  ASSERT_EQ(0, parse_text(text, d, true));
  EXPECT_TRUE(d.use_http_proxy);
  EXPECT_FALSE(d.use_socks_proxy);
  EXPECT_FALSE(d.use_http_auth);
}

TEST(ProxyInfoTest, DeriveFlagsFromEveryName) {
  PROXY_INFO p;
  ASSERT_EQ(0, parse_text("<proxy_info>\n<socks_server_name>s</socks_server_name>\n"
                          "<http_user_name>u</http_user_name>\n</proxy_info>\n",
                          p, true));
  EXPECT_TRUE(p.present);
  // The HTTP user name turns on authentication only. The HTTP proxy flag depends on the server
  // name, which this text lacks.
  EXPECT_FALSE(p.use_http_proxy);
  EXPECT_TRUE(p.use_socks_proxy);
  EXPECT_TRUE(p.use_http_auth);
}

// Both rows break off after a complete server name, once between elements and once inside
// no_proxy. The name read before the break must survive, although present is never computed.
TEST(ProxyInfoTest, TruncatedElementKeepsFieldsButIsNotPresent) {
  struct Row {
    const char* name;
    const char* text;
  } rows[] = {
      {"ends after a field", "<proxy_info>\n<http_server_name>proxy.lan</http_server_name>\n"},
      {"ends inside a field",
       "<proxy_info>\n<http_server_name>proxy.lan</http_server_name>\n<no_proxy>a"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PROXY_INFO p;
    EXPECT_EQ(ERR_XML_PARSE, parse_text(r.text, p));
    EXPECT_STREQ("proxy.lan", p.http_server_name);
    EXPECT_FALSE(p.present);
    PROXY_INFO d;
    EXPECT_EQ(ERR_XML_PARSE, parse_text(r.text, d, true));
    // derive_flags returns the parse error before it looks at any name, so the server name that
    // was read does not turn the flag on.
    EXPECT_FALSE(d.use_http_proxy);
  }
}

TEST(ProxyInfoTest, UnknownElementsAndAutodetectTagsAreIgnored) {
  PROXY_INFO p;
  ASSERT_EQ(0, parse_text("<proxy_info>\n<extra><http_server_port>1</http_server_port></extra>\n"
                          "<autodetect_server_name>auto</autodetect_server_name>\n"
                          "<autodetect_port>8080</autodetect_port>\n"
                          "<socks_server_port>1080</socks_server_port>\n</proxy_info>\n",
                          p));
  EXPECT_EQ(1080, p.socks_server_port);
  // parse never asks for the autodetect tags, so the fields stay empty and write then leaves out
  // the whole group.
  EXPECT_STREQ("", p.autodetect_server_name);
  EXPECT_EQ(0, p.autodetect_port);
  EXPECT_EQ(std::string::npos, written(p).find("autodetect"));
}

// Sets every field, so the expected text also fixes the order of the lines. In the user names and
// passwords < becomes &lt; and & becomes &amp;, while > stays: sam<s> is written as sam&lt;s>. The
// server names go out exactly as held.
TEST(ProxyInfoTest, WriteEscapesUserFieldsOnly) {
  PROXY_INFO p;
  p.use_http_proxy = true;
  p.use_socks_proxy = true;
  p.use_http_auth = true;
  snprintf(p.socks_server_name, sizeof(p.socks_server_name), "socks<&.lan");
  p.socks_server_port = 1080;
  snprintf(p.http_server_name, sizeof(p.http_server_name), "proxy&co.lan");
  p.http_server_port = 3128;
  snprintf(p.socks5_user_name, sizeof(p.socks5_user_name), "sam<s>");
  snprintf(p.socks5_user_passwd, sizeof(p.socks5_user_passwd), "p&w");
  snprintf(p.http_user_name, sizeof(p.http_user_name), "Tom & Jerry");
  snprintf(p.http_user_passwd, sizeof(p.http_user_passwd), "a<b");
  snprintf(p.no_proxy, sizeof(p.no_proxy), "localhost,.lan");
  // Set directly, as reading cannot fill these fields.
  p.autodetect_protocol = 1;
  snprintf(p.autodetect_server_name, sizeof(p.autodetect_server_name), "wpad.lan");
  p.autodetect_port = 80;
  EXPECT_EQ(
      "<proxy_info>\n"
      "    <use_http_proxy/>\n"
      "    <use_socks_proxy/>\n"
      "    <use_http_auth/>\n"
      "    <socks_server_name>socks<&.lan</socks_server_name>\n"
      "    <socks_server_port>1080</socks_server_port>\n"
      "    <http_server_name>proxy&co.lan</http_server_name>\n"
      "    <http_server_port>3128</http_server_port>\n"
      "    <socks5_user_name>sam&lt;s></socks5_user_name>\n"
      "    <socks5_user_passwd>p&amp;w</socks5_user_passwd>\n"
      "    <http_user_name>Tom &amp; Jerry</http_user_name>\n"
      "    <http_user_passwd>a&lt;b</http_user_passwd>\n"
      "    <no_proxy>localhost,.lan</no_proxy>\n"
      "    <autodetect_protocol>1</autodetect_protocol>\n"
      "    <autodetect_server_name>wpad.lan</autodetect_server_name>\n"
      "    <autodetect_port>80</autodetect_port>\n"
      "</proxy_info>\n",
      written(p));
}

TEST(ProxyInfoTest, WrittenRecordReadsBackTheSame) {
  PROXY_INFO a;
  a.use_http_proxy = true;
  a.use_http_auth = true;
  snprintf(a.http_server_name, sizeof(a.http_server_name), "proxy.lan");
  a.http_server_port = 3128;
  snprintf(a.http_user_name, sizeof(a.http_user_name), "Tom & <Jerry>");
  snprintf(a.http_user_passwd, sizeof(a.http_user_passwd), "s3cr&t<");
  snprintf(a.socks_server_name, sizeof(a.socks_server_name), "socks.lan");
  a.socks_server_port = 1080;
  // The two bytes are UTF-8 for one accented letter, and must pass through escaping and reading
  // unchanged.
  snprintf(a.socks5_user_name, sizeof(a.socks5_user_name), "sock\xc3\xa9");
  snprintf(a.socks5_user_passwd, sizeof(a.socks5_user_passwd), "pw");
  snprintf(a.no_proxy, sizeof(a.no_proxy), "localhost");
  std::string text = written(a);
  PROXY_INFO b;
  ASSERT_EQ(0, parse_text(text, b));
  EXPECT_TRUE(b.present);
  EXPECT_TRUE(b.use_http_proxy);
  // A SOCKS server is set in the record but its flag is not, and plain parse must not turn it on.
  EXPECT_FALSE(b.use_socks_proxy);
  EXPECT_TRUE(b.use_http_auth);
  EXPECT_STREQ(a.http_user_name, b.http_user_name);
  EXPECT_STREQ(a.http_user_passwd, b.http_user_passwd);
  EXPECT_STREQ(a.socks5_user_name, b.socks5_user_name);
  // Comparing the second output with the first also covers the fields not checked one by one, such
  // as the ports and no_proxy.
  EXPECT_EQ(text, written(b));
}

}  // namespace
