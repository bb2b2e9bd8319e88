// XML_READER: a streaming reader of XML "items" (a tag, a run of text or a
// CDATA section) with fixed-size buffers, and the typed element readers
// every record parser is built from. It keeps no tree and knows no
// namespaces; attributes are handed out only as raw text.
//
// A record parser runs one loop: parse_start on the root; then get_tag
// until the root's end tag (get_tag true = premature end, ERR_XML_PARSE);
// the typed readers per field; skip_unexpected for anything else.
#ifndef CORVANE_SUPPORT_XML_READER_H_
#define CORVANE_SUPPORT_XML_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct MIO_STREAM;

// Size of the item buffer: a tag name or text of up to 4095 characters.
constexpr size_t kXmlTagSize = 4096;
// get_tag hands out at most this many characters of an item.
constexpr size_t kXmlItemMax = 246;
// Scratch buffer of the typed readers, parse_start and skip_unexpected.
constexpr size_t kXmlScratchSize = 256;
// Scratch buffer of parse_string.
constexpr size_t kXmlStringSize = 262144;

// What the item scanner found, in this order.
enum XML_ITEM : int {
  ITEM_SKIPPED,   // a comment was consumed
  ITEM_END,       // end of input
  ITEM_CDATA,
  ITEM_TAG,
  ITEM_TEXT,
  ITEM_OVERFLOW,  // the item did not fit its buffer
};

// Scans one item from the stream into buf (size > 0), without trimming.
// A tag comes without its angle brackets; when attr is given, the text after
// the first white space of a tag goes there (cut to attr_size - 1). End of
// input is the stream's EOF or a NUL byte.
XML_ITEM scan_xml_item(MIO_STREAM& stream, char* buf, size_t size, char* attr = nullptr,
                       size_t attr_size = 0);

// Reads one stream; not thread-safe. The stream is not owned and must
// outlive the reader.
struct XML_READER {
  // The last item: a tag without angle brackets ("/name" for an end tag,
  // "name/" for an empty-element tag), or trimmed text, or CDATA content.
  char tag_buf[kXmlTagSize];
  // True when the last item was a tag.
  bool is_tag;
  MIO_STREAM* stream;

  explicit XML_READER(MIO_STREAM* s);

  // Reads the next item into tag_buf (cut to kXmlItemMax characters) and
  // sets is_tag; comments are passed over. Returns TRUE at end of input or
  // when the item did not fit, false when an item was read. Raw attribute
  // text of a tag goes to attr when given.
  bool get_tag(char* attr = nullptr, size_t attr_size = 0);

  // tag_buf equals text exactly.
  bool match_tag(const char* text) const;

  // The document starts (after an optional XML declaration) with the start
  // tag root; attributes are allowed, an empty-element root is not.
  bool parse_start(const char* root);

  // Typed readers: call right after get_tag returned a tag. Each returns
  // true only when tag_buf names the element and the whole element was
  // read; on false the destination keeps its value (parse_str may leave a
  // terminated partial text in the caller's buffer) and the caller tries
  // the next name or skip_unexpected.
  //
  // Text: "<name/>" gives an empty text; text (not CDATA) is trimmed and
  // entity-decoded; longer than size - 1 characters fails.
  bool parse_str(const char* name, char* buf, size_t size);
  bool parse_string(const char* name, std::string& s);
  // Numbers: "<name></name>" reads 0; "<name/>" is not recognised; the text
  // must convert whole and in range (base 0: 0x hexadecimal, leading 0
  // octal).
  bool parse_int(const char* name, int32_t& value);
  bool parse_uint(const char* name, uint32_t& value);
  bool parse_uint64(const char* name, uint64_t& value);
  bool parse_double(const char* name, double& value);
  // "<name/>" reads true; otherwise an integer, true when not zero; an
  // element with nothing inside is rejected.
  bool parse_bool(const char* name, bool& value);

  // Skips the element whose start tag is in tag_buf, with all its children,
  // up to its own end tag or the end of input. Nothing to skip for an end
  // or empty-element tag. When verbose, first writes
  // "Unrecognized XML tag '<tag>' in <where>; skipping" to standard error.
  void skip_unexpected(bool verbose, const char* where);
};

#endif  // CORVANE_SUPPORT_XML_READER_H_
