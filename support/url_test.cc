// URL functions: master-URL checks and canonical form, directory names,
// percent escaping at the edge of its buffer, and URL splitting.
#include "support/url.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(IsValidMasterUrl, AcceptsOnlySchemeHostDotPathAndFinalSlash) {
  struct ROW {
    const char* url;
    bool valid;
  };
  const ROW rows[] = {
      {"http://www.example.org/", true},
      {"https://www.example.org/project/", true},
      {"http://a.b/", true},
      {"http://www.example.org", false},          // no '/' after the dot
      {"http://www.example.org/project", false},  // last character not '/'
      {"http://.example.org/", false},            // nothing before the dot
      {"http://example./", false},                // nothing between dot and '/'
      {"http://localhost/", false},               // no dot
      {"ftp://www.example.org/", false},
      {"www.example.org/", false},
      {"HTTP://www.example.org/", false},
      {"", false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(row.valid, is_valid_master_url(row.url));
  }
}

TEST(CanonicalMasterUrl, BufferAndStringForms) {
  struct ROW {
    const char* url;
    const char* want;
  };
  const ROW rows[] = {
      {"https://www.example.org//project//sub", "https://www.example.org/project/sub/"},
      {"www.example.org/project", "http://www.example.org/project/"},
      {"http://www.example.org/", "http://www.example.org/"},
      {"http://www.example.org////a", "http://www.example.org/a/"},
      {"ftp://host/", "http://host/"},       // only offset 5 means https
      {"abcde://host", "https://host/"},     // offset 5 whatever the scheme
      {"", "http:///"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.url);
    char buf[kUrlWorkSize];
    strcpy(buf, row.url);
    canonical_master_url(buf, sizeof(buf));
    EXPECT_STREQ(row.want, buf);
    std::string s = row.url;
    canonical_master_url(s);
    EXPECT_EQ(row.want, s);
  }
}

TEST(CanonicalMasterUrl, IsCutToTheCallersBuffer) {
  const std::string url = "www.example.org/p";
  const std::string want = "http://www.example.org/p/";
  for (size_t size : {want.size(), want.size() + 1, url.size() + 1}) {
    SCOPED_TRACE(size);
    std::unique_ptr<char[]> buf(new char[std::max(size, url.size() + 1)]);
    strcpy(buf.get(), url.c_str());
    canonical_master_url(buf.get(), size);
    EXPECT_EQ(want.substr(0, size - 1), buf.get());
  }
}

TEST(CanonicalMasterUrl, LongTextsKeepToTheWorkingBuffer) {
  // 1021 characters still get their slash; 1022 do not.
  for (size_t n : {1021u, 1022u, 2000u}) {
    SCOPED_TRACE(n);
    std::string body(n, 'a');
    std::vector<char> buf(4096);
    strcpy(buf.data(), body.c_str());
    canonical_master_url(buf.data(), buf.size());
    std::string got = buf.data();
    size_t kept = std::min<size_t>(n, kUrlWorkSize - 1);
    std::string want = "http://" + std::string(kept, 'a') + (kept <= 1021 ? "/" : "");
    EXPECT_EQ(want, got);
  }
}

TEST(DirNames, FromUrls) {
  struct ROW {
    const char* url;
    const char* dir;
    const char* project;
  };
  const ROW rows[] = {
      {"http://www.example.org/word/", "www.example.org_word_", "www.example.org_word"},
      {"https://a-b.example.org:8080/x_y", "a-b.example.org_8080_x_y",
       "a-b.example.org_8080_x_y"},
      {"no.scheme/", "no.scheme_", "no.scheme"},
      {"http://host//", "host__", "host_"},  // only one '_' is removed
      {"http://h\xc3\xa9/", "h___", "h__"},  // bytes above 127 are replaced too
      {"", "", ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.url);
    char out[kStringSize];
    url_to_dir_name(row.url, out);
    EXPECT_STREQ(row.dir, out);
    project_dir_name(row.url, out);
    EXPECT_STREQ(row.project, out);
  }
}

TEST(DirNames, AreCutToAnExactlySizedBuffer) {
  const char* url = "http://abcdef";
  for (size_t size : {size_t{6}, size_t{7}, size_t{8}}) {
    SCOPED_TRACE(size);
    std::unique_ptr<char[]> out(new char[size]);
    url_to_dir_name(url, out.get(), size);
    EXPECT_EQ(std::string("abcdef").substr(0, size - 1), out.get());
  }
}

TEST(PercentEscape, EscapesEverythingButLettersAndDigits) {
  struct ROW {
    const char* in;
    const char* want;
  };
  const ROW rows[] = {
      {"abcXYZ019", "abcXYZ019"},
      {"a b", "a%20b"},
      {"-._~/?&=", "%2D%2E%5F%7E%2F%3F%26%3D"},
      {"\xff\x80\x01", "%FF%80%01"},
      {"", ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.in);
    char out[kStringSize];
    percent_escape(row.in, out, sizeof(out));
    EXPECT_STREQ(row.want, out);
    EXPECT_EQ(row.want, percent_escape(std::string(row.in)));
  }
}

TEST(PercentEscape, StopsAtSizeMinusThreeInAnExactlySizedBuffer) {
  // Copying continues while the output is shorter than size - 3.
  struct ROW {
    const char* in;
    int size;
    const char* want;
  };
  const ROW rows[] = {
      {"abcdef", 6, "abc"},   {"abcdef", 7, "abcd"}, {"ab cd", 7, "ab%20"},
      {"a  b", 6, "a%20"},    {"   ", 5, "%20"},     {" ", 4, "%20"},
      {" ", 3, ""},           {"x", 1, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.in) + " into " + std::to_string(row.size));
    std::unique_ptr<char[]> out(new char[row.size]);
    percent_escape(row.in, out.get(), row.size);
    EXPECT_STREQ(row.want, out.get());
  }
}

TEST(PercentUnescape, DecodesValidEscapesInPlace) {
  struct ROW {
    const char* in;
    int length;
    std::string want;
  };
  const ROW rows[] = {
      {"a%20b", 100, "a b"},
      {"%2d%2D", 100, "--"},
      {"100%", 100, "100%"},
      {"%zz%4", 100, "%zz%4"},
      {"%41%42%43", 2, "AB"},
      {"abc", 0, ""},
      {"%25%32%30", 100, "%20"},  // one pass only
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.in);
    std::vector<char> text(row.in, row.in + strlen(row.in) + 1);
    percent_unescape(text.data(), row.length);
    EXPECT_EQ(row.want, text.data());
    if (row.length == 100) {
      EXPECT_EQ(row.want, percent_unescape(std::string(row.in)));
    }
  }
}

TEST(PercentUnescape, RoundTripsEveryByte) {
  std::string all;
  for (int c = 1; c < 256; c++) all += static_cast<char>(c);
  EXPECT_EQ(all, percent_unescape(percent_escape(all)));
}

TEST(SplitUrl, Parts) {
  struct ROW {
    const char* url;
    int protocol;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* file;
  };
  const ROW rows[] = {
      {"socks://alice:s3cret@proxy.example.org:1080/some/path", URL_PROTOCOL_SOCKS,
       "alice", "s3cret", "proxy.example.org", 1080, "some/path"},
      {"https://www.example.org", URL_PROTOCOL_HTTPS, "", "", "www.example.org", 443, ""},
      {"http://www.example.org/", URL_PROTOCOL_HTTP, "", "", "www.example.org", 80, ""},
      {"http://bob@host:8080/f", URL_PROTOCOL_HTTP, "bob", "", "host", 8080, "f"},
      {"host.only", URL_PROTOCOL_NONE, "", "", "host.only", 80, ""},
      {"socks://h", URL_PROTOCOL_SOCKS, "", "", "h", 80, ""},
      {"http://u:p:q@h/", URL_PROTOCOL_HTTP, "u", "p:q", "h", 80, ""},
      {"http://h:notaport/", URL_PROTOCOL_HTTP, "", "", "h", 0, ""},
      {"http://h:99999999999999999999/", URL_PROTOCOL_HTTP, "", "", "h", 0, ""},
      {"", URL_PROTOCOL_NONE, "", "", "", 80, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.url);
    URL_PARTS parts;
    strcpy(parts.file, "stale");
    split_url(row.url, parts);
    EXPECT_EQ(row.protocol, parts.protocol);
    EXPECT_STREQ(row.user, parts.user);
    EXPECT_STREQ(row.password, parts.password);
    EXPECT_STREQ(row.host, parts.host);
    EXPECT_EQ(row.port, parts.port);
    EXPECT_STREQ(row.file, parts.file);
  }
}

TEST(SplitUrl, LongUrlsAreCutTo255Characters) {
  std::string url = "http://" + std::string(300, 'h');
  URL_PARTS parts;
  split_url(url.c_str(), parts);
  EXPECT_EQ(std::string(255, 'h'), parts.host);
}

}  // namespace
