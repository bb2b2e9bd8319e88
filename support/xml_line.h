// Line-oriented helpers that pick a value out of one line of XML text
// without a reader.
#ifndef CORVANE_SUPPORT_XML_LINE_H_
#define CORVANE_SUPPORT_XML_LINE_H_

#include <cstddef>
#include <string>

// Work buffer of the string form of parse_line_str.
constexpr size_t kXmlLineSize = 1024;

// Finds pattern (normally a complete start tag such as "<soft_link>") in
// text and takes the characters from the first '>' at or after it up to the
// next '<'; at most size - 1 of them, trimmed and entity-decoded. False,
// with dst untouched, when the pattern, the '>' or the '<' is missing.
bool parse_line_str(const char* text, const char* pattern, char* dst, size_t size);
bool parse_line_str(const char* text, const char* pattern, std::string& dst);

// "<name/>" or "<name />" reads true; otherwise the integer after "<name>",
// true when not zero. False when the element is absent or the number is out
// of range; value is then unchanged.
bool parse_line_bool(const char* text, const char* name, bool& value);

// The text between the two double quotes that follow the first occurrence
// of attr in text, at most size - 1 characters; empty when absent.
void parse_line_attr(const char* text, const char* attr, char* dst, size_t size);

#endif  // CORVANE_SUPPORT_XML_LINE_H_
