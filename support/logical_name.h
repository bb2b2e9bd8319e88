// Logical file names: a name in the slot directory may be a small soft-link
// file whose first line names the real file elsewhere.
#ifndef CORVANE_SUPPORT_LOGICAL_NAME_H_
#define CORVANE_SUPPORT_LOGICAL_NAME_H_

#include <cstddef>
#include <string>

// Longest first line read from a soft-link file.
constexpr size_t kSoftLinkLineSize = 512;

// Turns a logical name into the path to open. The result is the name itself
// unless the name is a regular file whose first line holds "<soft_link>",
// in which case it is the trimmed, decoded text after that tag up to the
// next '<' (used as written; relative paths are relative to the current
// directory). A symbolic link or an unreadable file resolves to itself.
// Returns 0, or ERR_NULL when name is null. The result is cut to size - 1
// bytes.
int tarvo_resolve_logical_name(const char* name, char* dst, size_t size);
int tarvo_resolve_logical_name(const char* name, std::string& dst);

#endif  // CORVANE_SUPPORT_LOGICAL_NAME_H_
