// The shared-memory block the program and the client talk through: eight
// one-way slots of one flag byte and one short text each, and the slot
// protocol (write the text, then raise the flag; copy the text, then drop it).
#ifndef CORVANE_RUNTIME_MSG_SLOT_H_
#define CORVANE_RUNTIME_MSG_SLOT_H_

#include <cstddef>
#include <cstdint>

#include "support/limits.h"

// Bytes of text a slot holds, terminator included; 1022 characters at most.
constexpr size_t kMsgTextSize = kSlotSize - 1;
constexpr size_t kMsgSlotCount = 8;

// One slot. `full` is 0 when empty; any other value means a message is
// waiting. The text is NUL-terminated when this program wrote it, but a slot
// the client wrote is read as at most kMsgTextSize bytes whatever it holds.
struct MSG_SLOT {
  uint8_t full;
  char text[kMsgTextSize];
};

// The whole block, in slot order; direction as seen from the program.
struct SHMEM_AREA {
  MSG_SLOT control_in;       // client -> program
  MSG_SLOT reserved_1;       // not used
  MSG_SLOT reserved_2;       // not used
  MSG_SLOT graphics_out;     // program -> client
  MSG_SLOT heartbeat_in;     // client -> program
  MSG_SLOT status_out;       // program -> client
  MSG_SLOT trickle_up_out;   // program -> client
  MSG_SLOT trickle_down_in;  // client -> program
};

static_assert(sizeof(MSG_SLOT) == kSlotSize, "a slot is 1024 bytes");
static_assert(sizeof(SHMEM_AREA) == kSlotSize * kMsgSlotCount, "the block is 8192 bytes");
constexpr size_t kShmemAreaSize = sizeof(SHMEM_AREA);

// The slot at index 0..7 in layout order, or null for another index.
MSG_SLOT* slot_at(SHMEM_AREA* area, int index);
// The slot's name ("control_in", ...) for index 0..7, else "unknown".
const char* slot_name(int index);
// Index of a slot named as slot_name gives it, or -1.
int slot_index(const char* name);

// Stores the text (cut to 1022 characters) and raises the flag when the slot
// is empty; returns false and leaves the slot untouched when it is full.
bool send_msg(MSG_SLOT* slot, const char* text);
// Stores the text and raises the flag whatever the flag was.
void force_msg(MSG_SLOT* slot, const char* text);
// When the slot holds a message: copies it into dest (which must hold
// kMsgTextSize bytes), always terminated, empties the slot, returns true.
// When the slot is empty returns false and leaves dest untouched.
bool get_msg(MSG_SLOT* slot, char* dest);
// True when the slot's flag says a message is waiting.
bool slot_is_full(const MSG_SLOT* slot);
// Zeroes all 8192 bytes.
void clear_all(SHMEM_AREA* area);

#endif  // CORVANE_RUNTIME_MSG_SLOT_H_
