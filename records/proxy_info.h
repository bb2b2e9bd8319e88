// HTTP and SOCKS proxy settings as the client passes them in init_data.xml
// (element proxy_info). The program makes no connections through them; it
// reads them with the init data and writes them back.
#ifndef CORVANE_RECORDS_PROXY_INFO_H_
#define CORVANE_RECORDS_PROXY_INFO_H_

#include "support/limits.h"

struct MIO_STREAM;
struct XML_READER;

// The user names and passwords are held in the clear, as the client writes
// them; nothing here logs them. Plain record, safe to copy.
struct PROXY_INFO {
  bool present = false;  // http_server_name or socks_server_name not empty
  bool use_http_proxy = false;
  bool use_http_auth = false;
  char http_server_name[kStringSize] = {};
  int http_server_port = 0;
  char http_user_name[kStringSize] = {};
  char http_user_passwd[kStringSize] = {};
  bool use_socks_proxy = false;
  char socks_server_name[kStringSize] = {};
  int socks_server_port = 0;
  char socks5_user_name[kStringSize] = {};
  char socks5_user_passwd[kStringSize] = {};
  char no_proxy[kStringSize] = {};
  int autodetect_protocol = 0;                    // written, never read
  char autodetect_server_name[kStringSize] = {};  // written, never read
  int autodetect_port = 0;                        // written, never read

  // All zero (as is a new record).
  void clear();

  // xml is positioned after the proxy_info start tag. Zeroes the record and
  // reads up to the end tag: 0, or ERR_XML_PARSE when the input is broken
  // or ends first (fields read so far stay, present stays false).
  int parse(XML_READER& xml);
  // parse, and when it succeeds also turns on the use_ flags whose server
  // or user name is set.
  int derive_flags(XML_READER& xml);
  // Returns 0.
  int write(MIO_STREAM& out) const;
};

#endif  // CORVANE_RECORDS_PROXY_INFO_H_
