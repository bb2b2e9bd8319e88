// URL functions: master-URL checks and canonical form, directory names
// made from URLs, percent escaping, and splitting a URL into its parts.
#ifndef CORVANE_SUPPORT_URL_H_
#define CORVANE_SUPPORT_URL_H_

#include <cstddef>
#include <string>

#include "support/limits.h"

// Working buffer of canonical_master_url.
constexpr size_t kUrlWorkSize = 1024;

enum : int {
  URL_PROTOCOL_NONE = 0,
  URL_PROTOCOL_HTTP = 1,
  URL_PROTOCOL_HTTPS = 2,
  URL_PROTOCOL_SOCKS = 3,
};

struct URL_PARTS {
  int protocol = URL_PROTOCOL_NONE;
  char user[kStringSize] = "";
  char password[kStringSize] = "";
  char host[kStringSize] = "";
  int port = 0;
  // The path after the first '/' that follows the host, without that '/'.
  char file[kStringSize] = "";
};

// True only for "http://" or "https://", then at least one character, a
// '.', at least one character, a '/', and a '/' as the last character.
bool is_valid_master_url(const char* url);

// Rewrites url in place (capacity size) as "http://" or "https://" and the
// rest with every "//" collapsed to "/" and a final '/' added. https is kept
// when "://" stands at offset 5; a text without "://" becomes http. Texts
// longer than the 1024-byte working buffer are cut.
void canonical_master_url(char* url, size_t size);
// The same on a string, without a length limit.
void canonical_master_url(std::string& url);

// The text after "://" (or all of it) with every byte that is not a letter,
// digit, '-', '.' or '_' turned into '_'.
void url_to_dir_name(const char* url, char* out, size_t size);
// url_to_dir_name, then one trailing '_' removed.
void project_dir_name(const char* url, char* out, size_t size);

// Letters and digits are copied, every other byte becomes "%XX" (upper-case
// hex). Stops before the output would pass size - 1 characters.
void percent_escape(const char* in, char* out, int size);
std::string percent_escape(const std::string& in);

// In place: every '%' followed by two hex digits (either case) becomes that
// byte; at most length output bytes are kept, then the text is terminated.
void percent_unescape(char* text, int length);
std::string percent_unescape(const std::string& in);

// Splits "[scheme://][user[:password]@]host[:port][/file]". The protocol is
// recognised from "http://", "https://" or "socks://" (else none); at most
// 255 characters after it are used. Without a port, 443 for https and 80
// otherwise.
void split_url(const char* url, URL_PARTS& parts);

template <size_t N>
void url_to_dir_name(const char* url, char (&out)[N]) {
  url_to_dir_name(url, out, N);
}
template <size_t N>
void project_dir_name(const char* url, char (&out)[N]) {
  project_dir_name(url, out, N);
}

#endif  // CORVANE_SUPPORT_URL_H_
