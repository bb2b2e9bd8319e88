// Further text functions on NUL-terminated byte strings: splitting a command
// line, bounded replacement, newline and marker clean-up, unique lists,
// and the text that follows a marker.
#ifndef CORVANE_SUPPORT_STRING_UTIL_H_
#define CORVANE_SUPPORT_STRING_UTIL_H_

#include <list>
#include <string>

// Splits line in place into words and returns how many; argv gets a pointer
// to each and a null after the last, so it needs room for the count + 1.
// Words are separated by white space. A word that begins with ' or " runs
// to the next quote of the same kind (or the end of the line), and both
// quotes are dropped; quotes inside an unquoted word are ordinary.
int split_command_line(char* line, char** argv);

// Copies src into dst (capacity size) with every occurrence of pattern
// replaced, scanning left to right and continuing after each replacement.
// 0, or ERR_BUFFER_OVERFLOW (-118) when the next step could reach the end
// of dst; dst then holds the text up to that point, terminated. An empty
// pattern copies src unchanged.
int replace_all_bounded(const char* src, char* dst, int size,
                        const char* pattern, const char* replacement);

// Appends a newline to a malloc'd text that does not end in one (or is
// empty), growing the block. Returns the possibly moved block, or null when
// it could not grow, in which case the old block is still the caller's.
char* ensure_trailing_newline(char* text);

// Removes, in place, every _(" and then every ") from the text: the
// markers around strings that were prepared for translation.
void strip_translation_markers(char* text);

// Appends s to the list unless an equal string is already in it.
void add_unique(const std::string& s, std::list<std::string>& list);

// Finds marker in text at or after from and puts the text after it, up to
// the next `until` byte (not included) or to the end when there is none,
// into out. Returns the position just after the marker, for a search that
// goes on from there, or std::string::npos (out untouched) when the marker
// does not occur.
size_t text_after_marker(const std::string& text, const char* marker, char until,
                         std::string& out, size_t from = 0);

#endif  // CORVANE_SUPPORT_STRING_UTIL_H_
