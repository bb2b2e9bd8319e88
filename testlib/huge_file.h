// The size of the sparse files the hostile-input tests plant: 64 GiB where
// off_t is 64 bits, just under the 2 GiB limit of a 32-bit off_t, so that
// reading the whole file is never an option on either build.
#ifndef CORVANE_TESTLIB_HUGE_FILE_H_
#define CORVANE_TESTLIB_HUGE_FILE_H_

#include <sys/types.h>

#include <algorithm>
#include <limits>

inline off_t huge_file_size() {
  return static_cast<off_t>(
      std::min<long long>(64LL << 30, static_cast<long long>(std::numeric_limits<off_t>::max()) - 4096));
}

#endif  // CORVANE_TESTLIB_HUGE_FILE_H_
