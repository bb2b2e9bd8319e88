// Growable in-memory output text.
#include "support/mfile.h"

#include <cstdlib>

MFILE::MFILE() : buffer(static_cast<char*>(malloc(kMfileBufferSize))), length(0), file(nullptr) {
  if (buffer) buffer[0] = '\0';
}
MFILE::~MFILE() { free(buffer); }
int MFILE::open(const char*, const char*) { return 0; }
size_t MFILE::write(const void*, size_t, size_t nitems) { return nitems; }
int MFILE::vprintf(const char*, va_list) { return 0; }
int MFILE::printf(const char*, ...) { return 0; }
int MFILE::puts(const char*) { return 0; }
int MFILE::_putchar(char c) { return static_cast<unsigned char>(c); }
int MFILE::flush() { return 0; }
int MFILE::close() { return 0; }
long MFILE::tell() const { return -1; }
void MFILE::take_buffer(char*& text, int& text_length) {
  text = buffer;
  text_length = length;
  buffer = nullptr;
  length = 0;
}
bool MFILE::reserve(size_t) { return false; }
