// Copying a whole element's text out of a file or stream line by line, for
// the parts of a document that are passed on rather than parsed.
#ifndef CORVANE_SUPPORT_XML_ELEMENT_TEXT_H_
#define CORVANE_SUPPORT_XML_ELEMENT_TEXT_H_

#include <cstdio>
#include <string>

struct MIO_STREAM;

// Lines are read in pieces of at most this many characters.
constexpr int kXmlElementLineSize = 256;

// Called right after a reader on f returned the start tag `tag`. Collects
// "<tag>\n", then every following line up to the one holding "</tag>",
// then "</tag>\n", into a heap text the caller frees with free(). 0;
// ERR_XML_PARSE when the file ends first; ERR_MALLOC when the text cannot
// grow. On failure *text is null.
int read_element_text(FILE* f, const char* tag, char*& text);

// Grows the heap text (which may move; null counts as empty) and appends
// more. 0, or ERR_MALLOC with the text unchanged.
int append_text(char*& text, const char* more);

// Clears out, then appends every line read from stream until the first line
// holding end_tag (not copied): 0. ERR_XML_PARSE, with
// "copy_element_contents(): no end tag" on standard error, when the input
// ends first.
int copy_element_contents(MIO_STREAM& stream, const char* end_tag, std::string& out);

#endif  // CORVANE_SUPPORT_XML_ELEMENT_TEXT_H_
