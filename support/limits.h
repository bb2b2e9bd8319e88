// Buffer sizes and fixed limits shared by every subsystem. A limit used by
// one concept only lives in that concept's header.
#ifndef CORVANE_SUPPORT_LIMITS_H_
#define CORVANE_SUPPORT_LIMITS_H_

#include <cstddef>

// Record strings and most work buffers.
constexpr size_t kStringSize = 256;
// Slot texts of the shared-memory block and log-line buffers.
constexpr size_t kSlotSize = 1024;
// Paths and XML items.
constexpr size_t kPathSize = 4096;
// Tail of a VM log read per pass, and the shared-memory block.
constexpr size_t kLogTailSize = 8192;

#endif  // CORVANE_SUPPORT_LIMITS_H_
