// Slot protocol over the shared block. The flag byte is the only
// synchronisation with the other process, so it is read with acquire and
// written with release ordering: the text is complete before the flag rises
// and has been copied out before the flag drops.
#include "runtime/msg_slot.h"

#include <cstring>

namespace {

const char* const kSlotNames[kMsgSlotCount] = {
    "control_in",   "reserved_1", "reserved_2",     "graphics_out",
    "heartbeat_in", "status_out", "trickle_up_out", "trickle_down_in",
};

uint8_t load_flag(const MSG_SLOT* slot) { return __atomic_load_n(&slot->full, __ATOMIC_ACQUIRE); }

void store_flag(MSG_SLOT* slot, uint8_t value) {
  __atomic_store_n(&slot->full, value, __ATOMIC_RELEASE);
}

void store_text(MSG_SLOT* slot, const char* text) {
  size_t n = text ? strnlen(text, kMsgTextSize - 1) : 0;
  memcpy(slot->text, text ? text : "", n);
  slot->text[n] = 0;
}

}  // namespace

MSG_SLOT* slot_at(SHMEM_AREA* area, int index) {
  if (!area || index < 0 || index >= static_cast<int>(kMsgSlotCount)) return nullptr;
  return reinterpret_cast<MSG_SLOT*>(area) + index;
}

const char* slot_name(int index) {
  if (index < 0 || index >= static_cast<int>(kMsgSlotCount)) return "unknown";
  return kSlotNames[index];
}

int slot_index(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < kMsgSlotCount; i++) {
    if (strcmp(kSlotNames[i], name) == 0) return static_cast<int>(i);
  }
  return -1;
}

bool send_msg(MSG_SLOT* slot, const char* text) {
  if (load_flag(slot)) return false;
  store_text(slot, text);
  store_flag(slot, 1);
  return true;
}

void force_msg(MSG_SLOT* slot, const char* text) {
  store_text(slot, text);
  store_flag(slot, 1);
}

bool get_msg(MSG_SLOT* slot, char* dest) {
  if (!load_flag(slot)) return false;
  // The client may leave the text unterminated: never look past the slot.
  size_t n = strnlen(slot->text, kMsgTextSize - 1);
  memcpy(dest, slot->text, n);
  dest[n] = 0;
  store_flag(slot, 0);
  return true;
}

bool slot_is_full(const MSG_SLOT* slot) { return load_flag(slot) != 0; }

void clear_all(SHMEM_AREA* area) { memset(static_cast<void*>(area), 0, sizeof(*area)); }
