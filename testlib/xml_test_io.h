// Test helpers for record readers and writers: a reader over an in-memory
// document and a writer whose output is captured as a string.
#ifndef CORVANE_TESTLIB_XML_TEST_IO_H_
#define CORVANE_TESTLIB_XML_TEST_IO_H_

#include <cstdio>
#include <functional>
#include <string>

#include "support/mio_stream.h"
#include "support/xml_reader.h"

// An XML_READER over a copy of the given text. The reader is positioned at
// the start; open() reads the first item, so a record parser called next
// starts right after the root's start tag.
struct XML_INPUT {
  explicit XML_INPUT(const std::string& text);
  XML_INPUT(const XML_INPUT&) = delete;
  XML_INPUT& operator=(const XML_INPUT&) = delete;

  // Reads the first item and checks that it is the start tag `root`.
  bool open(const char* root);

  std::string text;
  MIO_STREAM stream;
  XML_READER reader;
};

// Runs the writer on a MIO_STREAM over a memory stdio stream and returns
// everything it wrote.
std::string capture_mio(const std::function<void(MIO_STREAM&)>& writer);

// The same for writers that take a stdio stream.
std::string capture_file(const std::function<void(FILE*)>& writer);

// A stdio stream reading the given bytes (a temporary file, already
// unlinked). The caller closes it.
FILE* file_with(const std::string& bytes);

#endif  // CORVANE_TESTLIB_XML_TEST_IO_H_
