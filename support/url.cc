// URL functions. URLs come from project configuration and proxy settings,
// so every copy here is bounded by the buffer it lands in, and bytes are
// classified as ASCII only, whatever the locale.
#include "support/url.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/text_helpers.h"

namespace {

constexpr const char* kSchemeSeparator = "://";
constexpr size_t kHttpsSeparatorOffset = 5;
constexpr int kDefaultHttpPort = 80;
constexpr int kDefaultHttpsPort = 443;

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The text after "://", or all of it.
const char* after_scheme(const char* url) {
  const char* p = strstr(url, kSchemeSeparator);
  return p ? p + strlen(kSchemeSeparator) : url;
}

// Collapses every "//" to "/", in place.
void collapse_double_slashes(char* text) {
  char* p;
  while ((p = strstr(text, "//")) != nullptr) copy_down(p, p + 1);
}

}  // namespace

bool is_valid_master_url(const char* url) {
  const char* rest;
  if (starts_with(url, "http://")) {
    rest = url + strlen("http://");
  } else if (starts_with(url, "https://")) {
    rest = url + strlen("https://");
  } else {
    return false;
  }
  const char* dot = strchr(rest, '.');
  if (!dot || dot == rest) return false;
  const char* slash = strchr(dot, '/');
  if (!slash || slash == dot + 1) return false;
  return url[strlen(url) - 1] == '/';
}

void canonical_master_url(char* url, size_t size) {
  if (size == 0) return;
  char work[kUrlWorkSize];
  const char* sep = strstr(url, kSchemeSeparator);
  bool https = sep && static_cast<size_t>(sep - url) == kHttpsSeparatorOffset;
  bounded_copy(work, sep ? sep + strlen(kSchemeSeparator) : url, sizeof(work));
  collapse_double_slashes(work);
  size_t n = strlen(work);
  if ((n == 0 || work[n - 1] != '/') && n <= kUrlWorkSize - 3) {
    work[n] = '/';
    work[n + 1] = 0;
  }
  snprintf(url, size, "http%s://%s", https ? "s" : "", work);
  url[size - 1] = 0;
}

void canonical_master_url(std::string& url) {
  size_t sep = url.find(kSchemeSeparator);
  bool https = sep == kHttpsSeparatorOffset;
  std::string rest =
      sep == std::string::npos ? url : url.substr(sep + strlen(kSchemeSeparator));
  size_t p;
  while ((p = rest.find("//")) != std::string::npos) rest.erase(p, 1);
  if (rest.empty() || rest.back() != '/') rest += '/';
  url = std::string(https ? "https://" : "http://") + rest;
}

void url_to_dir_name(const char* url, char* out, size_t size) {
  if (size == 0) return;
  bounded_copy(out, after_scheme(url), size);
  for (char* p = out; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') *p = '_';
  }
}

void project_dir_name(const char* url, char* out, size_t size) {
  url_to_dir_name(url, out, size);
  if (size == 0) return;
  size_t n = strlen(out);
  if (n && out[n - 1] == '_') out[n - 1] = 0;
}

void percent_escape(const char* in, char* out, int size) {
  if (size <= 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  long n = 0;
  // Below size - 3 an escape of three characters still leaves room for the
  // terminator.
  for (; *in && n < static_cast<long>(size) - 3; in++) {
    unsigned char c = static_cast<unsigned char>(*in);
    if (is_ascii_alnum(c)) {
      out[n++] = static_cast<char>(c);
    } else {
      out[n++] = '%';
      out[n++] = kHex[c >> 4];
      out[n++] = kHex[c & 15];
    }
  }
  out[n] = 0;
}

std::string percent_escape(const std::string& in) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if (is_ascii_alnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void percent_unescape(char* text, int length) {
  const char* in = text;
  char* out = text;
  long written = 0;
  while (*in && written < length) {
    int hi, lo;
    if (in[0] == '%' && (hi = hex_value(static_cast<unsigned char>(in[1]))) >= 0 &&
        (lo = hex_value(static_cast<unsigned char>(in[2]))) >= 0) {
      *out++ = static_cast<char>(hi * 16 + lo);
      in += 3;
    } else {
      *out++ = *in++;
    }
    written++;
  }
  // The output never runs ahead of the input, so this lands inside the text.
  *out = 0;
}

std::string percent_unescape(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i++) {
    int hi, lo;
    if (in[i] == '%' && i + 2 < in.size() &&
        (hi = hex_value(static_cast<unsigned char>(in[i + 1]))) >= 0 &&
        (lo = hex_value(static_cast<unsigned char>(in[i + 2]))) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

void split_url(const char* url, URL_PARTS& parts) {
  parts = URL_PARTS();
  if (starts_with(url, "http://")) {
    parts.protocol = URL_PROTOCOL_HTTP;
    url += strlen("http://");
  } else if (starts_with(url, "https://")) {
    parts.protocol = URL_PROTOCOL_HTTPS;
    url += strlen("https://");
  } else if (starts_with(url, "socks://")) {
    parts.protocol = URL_PROTOCOL_SOCKS;
    url += strlen("socks://");
  }
  char buf[kStringSize];
  bounded_copy(buf, url, sizeof(buf));

  char* host = buf;
  char* at = strchr(buf, '@');
  if (at) {
    *at = 0;
    char* colon = strchr(buf, ':');
    if (colon) {
      *colon = 0;
      bounded_copy(parts.password, colon + 1, sizeof(parts.password));
    }
    bounded_copy(parts.user, buf, sizeof(parts.user));
    host = at + 1;
  }
  char* slash = strchr(host, '/');
  if (slash) {
    *slash = 0;
    bounded_copy(parts.file, slash + 1, sizeof(parts.file));
  }
  char* colon = strchr(host, ':');
  if (colon) {
    *colon = 0;
    // A port beyond int is no port; strtoll saturates, atoi would not.
    long long port = strtoll(colon + 1, nullptr, 10);
    parts.port = (port < INT_MIN || port > INT_MAX) ? 0 : static_cast<int>(port);
  } else {
    parts.port = parts.protocol == URL_PROTOCOL_HTTPS ? kDefaultHttpsPort : kDefaultHttpPort;
  }
  bounded_copy(parts.host, host, sizeof(parts.host));
}
