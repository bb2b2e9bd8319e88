// Fuzz target for what the program reads out of the client's slots: the
// input becomes the raw bytes of the incoming slots (flag byte and text,
// terminated or not) and goes through the slot reader, the message parsers
// and one timer tick over them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "runtime/client_messages.h"
#include "runtime/msg_slot.h"
#include "runtime/runtime_state.h"
#include "runtime/timer_tick.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the block's size on the heap, so a read past it is caught.
  std::unique_ptr<SHMEM_AREA> area(new SHMEM_AREA);
  clear_all(area.get());
  MSG_SLOT* incoming[] = {&area->control_in, &area->heartbeat_in, &area->trickle_down_in};
  for (MSG_SLOT* slot : incoming) {
    size_t n = size < sizeof(MSG_SLOT) ? size : sizeof(MSG_SLOT);
    memcpy(slot, data, n);
    if (n == 0 || slot->full == 0) slot->full = 1;
  }
  // The whole input as one message and as an upload status line.
  std::unique_ptr<char[]> text(new char[size + 1]);
  memcpy(text.get(), data, size);
  text[size] = 0;
  HEARTBEAT_MSG hb;
  parse_heartbeat_msg(text.get(), hb);
  CONTROL_MSG ctl;
  parse_control_msg(text.get(), ctl);
  int status = 0;
  parse_upload_status_line(text.get(), status);

  static RUNTIME_STATE* state = new RUNTIME_STATE;
  reset_runtime_state(*state);
  state->shmem = area.get();
  state->options.watch_heartbeat = 1;
  state->options.read_control_msgs = 1;
  state->options.act_on_control_msgs = size % 2;
  state->heartbeat_deadline = kHeartbeatTimeoutTicks;
  for (int i = 0; i < 10; i++) {
    if (!timer_tick(*state)) break;
  }
  return 0;
}
