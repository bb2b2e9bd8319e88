// The XML item scanner and the typed element readers.
#include "support/xml_reader.h"

#include "support/mio_stream.h"

XML_ITEM scan_xml_item(MIO_STREAM&, char* buf, size_t size, char*, size_t) {
  if (size) buf[0] = '\0';
  return ITEM_END;
}
XML_READER::XML_READER(MIO_STREAM* s) : tag_buf(), is_tag(false), stream(s) {}
bool XML_READER::get_tag(char*, size_t) { return true; }
bool XML_READER::match_tag(const char*) const { return false; }
bool XML_READER::parse_start(const char*) { return false; }
bool XML_READER::parse_str(const char*, char*, size_t) { return false; }
bool XML_READER::parse_string(const char*, std::string&) { return false; }
bool XML_READER::parse_int(const char*, int32_t&) { return false; }
bool XML_READER::parse_uint(const char*, uint32_t&) { return false; }
bool XML_READER::parse_uint64(const char*, uint64_t&) { return false; }
bool XML_READER::parse_double(const char*, double&) { return false; }
bool XML_READER::parse_bool(const char*, bool&) { return false; }
void XML_READER::skip_unexpected(bool, const char*) {}
