// Bounded copying, appending and white-space trimming of NUL-terminated
// byte strings, used wherever text lands in a fixed-size buffer.
#ifndef CORVANE_SUPPORT_TEXT_HELPERS_H_
#define CORVANE_SUPPORT_TEXT_HELPERS_H_

#include <cstddef>
#include <string>

// Copies at most size - 1 bytes of src into dst and always terminates
// (writes nothing when size is 0). Returns strlen(src): a result >= size
// means the copy was cut.
size_t bounded_copy(char* dst, const char* src, size_t size);

// Appends src to the text already in dst, copying at most
// size - strlen(dst) - 1 bytes, and terminates. Returns strlen(dst) +
// strlen(src) as measured before appending; a result >= size means the text
// was cut. When dst holds no NUL within size bytes nothing is written and
// size + strlen(src) is returned.
size_t bounded_append(char* dst, const char* src, size_t size);

// Copies src with its NUL byte by byte from the front. Meant for closing a
// gap inside one buffer, where dst lies before src.
void copy_down(char* dst, const char* src);

// True for the bytes trim_whitespace removes: values 1-127 that isspace
// accepts. Bytes 0x80 and above are never white space.
bool is_trim_space(int c);

// Removes leading and trailing white space in place. A byte of 0x80 or
// above ends the scan at either end.
void trim_whitespace(char* text);
void trim_whitespace(std::string& text);

#endif  // CORVANE_SUPPORT_TEXT_HELPERS_H_
