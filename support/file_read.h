// Reading a whole file, its first or last bytes, or its first line, into
// memory.
#ifndef CORVANE_SUPPORT_FILE_READ_H_
#define CORVANE_SUPPORT_FILE_READ_H_

#include <cstddef>
#include <string>

// Reads the file into a new buffer of malloc'ed memory, NUL-terminated
// after the bytes read; the caller frees it with free(). With maxlen
// non-zero and the file larger, only maxlen bytes are read: the last ones
// when tail is set, else the first ones. Returns 0; ERR_NOT_FOUND (-161)
// when the file does not exist; ERR_FOPEN (-108) when it cannot be opened;
// ERR_MALLOC (-101). buf is set only on success.
int read_file_to_buffer(const char* path, char*& buf, size_t maxlen, bool tail);

// The same into a string, up to the first NUL of the text read. The string
// is emptied first, so it stays empty on failure.
int read_file_to_string(const char* path, std::string& text, size_t maxlen, bool tail);

// Reads the first line of the open file fd (from its start, at most
// size - 1 bytes, without the line end) into line, always terminated when
// size is not 0. False when nothing could be read or the line is empty.
bool read_first_line(int fd, char* line, size_t size);
// The same from a path, opened once without retries (a file that is gone,
// like the stat file of a process that ended, will not come back).
bool read_first_line(const char* path, char* line, size_t size);

#endif  // CORVANE_SUPPORT_FILE_READ_H_
