// Reading and writing whole buffers through a file descriptor, past short
// counts and interruptions by signals (the runtime's interval timer raises
// SIGALRM ten times a second), and copying a range of bytes between two
// descriptors. Every copy and every descriptor write of a whole record goes
// through these, so there is one such loop in the program.
#ifndef CORVANE_SUPPORT_DESCRIPTOR_IO_H_
#define CORVANE_SUPPORT_DESCRIPTOR_IO_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Reads up to size bytes at offset (pread: the descriptor's own position is
// left alone). The count read, short only at the end of the file, or -1.
ssize_t read_at(int fd, char* buf, size_t size, off_t offset);

// Writes all size bytes at offset (pwrite). False when a write fails or
// writes nothing.
bool write_at(int fd, const char* buf, size_t size, off_t offset);

// Bytes copy_range moves per read and write.
constexpr size_t kCopyChunkSize = 65536;

// No limit for copy_range: copy until the end of the source.
constexpr int64_t kToEndOfFile = -1;

// Copies the bytes of `from` from offset up to limit (kToEndOfFile: to its
// end) into `to` at the same offsets, kCopyChunkSize bytes at a time
// through a heap buffer (copies may be made on threads with small stacks). A source that ends before limit
// simply ends the copy. The count copied goes into moved, also when the
// copy fails half way. 0; ERR_FREAD (-104) or ERR_FWRITE (-105);
// ERR_MALLOC (-101) without memory for the buffer.
int copy_range(int from, int to, int64_t offset, int64_t limit, int64_t& moved);

#endif  // CORVANE_SUPPORT_DESCRIPTOR_IO_H_
