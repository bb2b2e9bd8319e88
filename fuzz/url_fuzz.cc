// Fuzz target for the URL functions, which take proxy and project URLs
// from outside: the input is one URL text that is split, made canonical,
// turned into directory names and escaped. It stops on any overrun, on a
// field that is not terminated within its record, and on an escape that
// does not decode back to its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/string_util.h"
#include "support/url.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "url_fuzz: %s\n", what);
    abort();
  }
}

bool terminated(const char* field, size_t size) { return memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The functions take NUL-terminated text; embedded NULs just end it early.
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* url = text.c_str();

  URL_PARTS parts;
  split_url(url, parts);
  check(parts.protocol >= URL_PROTOCOL_NONE && parts.protocol <= URL_PROTOCOL_SOCKS,
        "protocol out of range");
  check(terminated(parts.user, sizeof(parts.user)), "user not terminated");
  check(terminated(parts.password, sizeof(parts.password)), "password not terminated");
  check(terminated(parts.host, sizeof(parts.host)), "host not terminated");
  check(terminated(parts.file, sizeof(parts.file)), "file not terminated");

  is_valid_master_url(url);

  // Exactly sized heap buffers, so a one-byte overrun is seen.
  for (size_t cap : {size_t{1}, size_t{8}, strlen(url) + 1, kUrlWorkSize}) {
    std::string padded = text.substr(0, cap - 1);
    char* buf = static_cast<char*>(malloc(cap));
    memcpy(buf, padded.c_str(), padded.size() + 1);
    canonical_master_url(buf, cap);
    check(terminated(buf, cap), "canonical url not terminated");
    url_to_dir_name(url, buf, cap);
    check(terminated(buf, cap), "dir name not terminated");
    project_dir_name(url, buf, cap);
    check(terminated(buf, cap), "project dir name not terminated");
    percent_escape(url, buf, static_cast<int>(cap));
    check(terminated(buf, cap), "escape not terminated");
    free(buf);
  }
  std::string canonical = url;
  canonical_master_url(canonical);
  check(canonical.compare(0, 7, "http://") == 0 || canonical.compare(0, 8, "https://") == 0,
        "canonical url without scheme");
  check(canonical.find("//", canonical.find("://") + 3) == std::string::npos,
        "canonical url keeps a double slash");

  std::string plain = url;
  check(percent_unescape(percent_escape(plain)) == plain, "escape does not round-trip");

  std::string in_place = url;
  std::string decoded = percent_unescape(in_place);
  percent_unescape(&in_place[0], static_cast<int>(in_place.size()));
  // A decoded %00 ends the in-place text; up to there both forms agree.
  check(decoded.substr(0, decoded.find('\0')) == in_place.c_str(),
        "in-place and string unescape differ");

  // Command lines come from job files; split a copy the same way.
  std::string line = url;
  char** argv = static_cast<char**>(malloc((line.size() / 2 + 2) * sizeof(char*)));
  int argc = split_command_line(&line[0], argv);
  check(argc >= 0 && argv[argc] == nullptr, "argument vector not terminated");
  free(argv);
  return 0;
}
