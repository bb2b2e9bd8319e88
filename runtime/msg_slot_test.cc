// Slot protocol on a plain byte area: full and empty slots, cut texts, and
// slots the client left without a terminator.
#include "runtime/msg_slot.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

// Name, index and byte offset must agree for each slot: the name gives an index, the index gives
// the name back, and slot_at turns it into an address. For status_out that is index 5, and 5 *
// 1024 = 5120. The client works on the same bytes, so reordering the members would make the two
// sides use different slots.
TEST(MsgSlot, LayoutOffsets) {
  struct ROW {
    const char* name;
    size_t offset;
  };
  const ROW rows[] = {
      {"control_in", 0},      {"reserved_1", 1024},   {"reserved_2", 2048},
      {"graphics_out", 3072}, {"heartbeat_in", 4096}, {"status_out", 5120},
      {"trickle_up_out", 6144}, {"trickle_down_in", 7168},
  };
  // Left uninitialised on purpose: only addresses are taken and no slot is read.
  SHMEM_AREA area;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    int i = slot_index(row.name);
    // Must stop the test here, since an index of -1 would make slot_at return null and the
    // subtraction below meaningless.
    ASSERT_GE(i, 0);
    EXPECT_STREQ(slot_name(i), row.name);
    EXPECT_EQ(reinterpret_cast<char*>(slot_at(&area, i)) - reinterpret_cast<char*>(&area),
              static_cast<ptrdiff_t>(row.offset));
  }
  EXPECT_EQ(offsetof(SHMEM_AREA, status_out), 5120u);
  EXPECT_EQ(offsetof(MSG_SLOT, text), 1u);
  // 8 is the first index past the end, where a plain pointer step would already leave the block.
  EXPECT_EQ(slot_at(&area, 8), nullptr);
  EXPECT_EQ(slot_index("nope"), -1);
}

TEST(MsgSlot, SendOnFullSlotKeepsOldMessage) {
  SHMEM_AREA area;
  clear_all(&area);
  EXPECT_TRUE(send_msg(&area.status_out, "first"));
  // The flag is tested before the text is stored, so a refused send cannot damage the waiting
  // message.
  EXPECT_FALSE(send_msg(&area.status_out, "second"));
  char out[kMsgTextSize];
  ASSERT_TRUE(get_msg(&area.status_out, out));
  EXPECT_STREQ(out, "first");
  EXPECT_FALSE(slot_is_full(&area.status_out));
}

TEST(MsgSlot, GetOnEmptySlotLeavesDestinationUntouched) {
  SHMEM_AREA area;
  clear_all(&area);
  char out[kMsgTextSize];
  strcpy(out, "untouched");
  EXPECT_FALSE(get_msg(&area.control_in, out));
  EXPECT_STREQ(out, "untouched");
}

TEST(MsgSlot, ForceOverwritesFullSlot) {
  SHMEM_AREA area;
  clear_all(&area);
  force_msg(&area.control_in, "<suspend/>");
  // The second text is one character shorter, 9 against 10, so its terminator must land on the old
  // final '>'. Without it the read would give "<resume/>>".
  force_msg(&area.control_in, "<resume/>");
  char out[kMsgTextSize];
  ASSERT_TRUE(get_msg(&area.control_in, out));
  EXPECT_STREQ(out, "<resume/>");
}

TEST(MsgSlot, LongTextsAreCutTo1022Characters) {
  struct ROW {
    const char* name;
    size_t length;
    size_t expected;
  };
  const ROW rows[] = {
      {"1021", 1021, 1021}, {"1022", 1022, 1022}, {"1023", 1023, 1022}, {"2000", 2000, 1022},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    SHMEM_AREA area;
    clear_all(&area);
    std::string text(row.length, 'x');
    // A distinct first character shows which end was cut: a text that lost its front would start
    // with 'x'.
    text[0] = 'a';
    ASSERT_TRUE(send_msg(&area.trickle_up_out, text.c_str()));
    // Exactly the documented destination size on the heap, so an overrun shows.
    std::unique_ptr<char[]> out(new char[kMsgTextSize]);
    ASSERT_TRUE(get_msg(&area.trickle_up_out, out.get()));
    EXPECT_EQ(strlen(out.get()), row.expected);
    EXPECT_EQ(std::string(out.get()), text.substr(0, row.expected));
  }
}

TEST(MsgSlot, ClientTextWithoutTerminatorStaysInsideTheSlot) {
  // The client wrote 1023 bytes and no NUL; the next slot starts with bytes
  // that would show up in the text if the read went past the slot.
  struct ROW {
    const char* name;
    uint8_t flag;
  };
  const ROW rows[] = {{"flag 1", 1}, {"flag 7", 7}, {"flag 255", 255}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<SHMEM_AREA> area(new SHMEM_AREA);
    clear_all(area.get());
    // Any nonzero flag counts as a waiting message, not just 1.
    area->control_in.full = row.flag;
    memset(area->control_in.text, 'q', kMsgTextSize);
    // Ten bytes: flag 1, the eight characters of <abort/> and the literal's own NUL, so the
    // neighbour looks like a full slot.
    memcpy(&area->reserved_1, "\x01<abort/>", 10);
    std::unique_ptr<char[]> out(new char[kMsgTextSize]);
    ASSERT_TRUE(get_msg(&area->control_in, out.get()));
    // Of the 1023 bytes the client wrote, 1022 come back; the last gives way to the terminator.
    EXPECT_EQ(strlen(out.get()), kMsgTextSize - 1);
    EXPECT_EQ(strstr(out.get(), "abort"), nullptr);
    EXPECT_FALSE(slot_is_full(&area->control_in));
  }
}

TEST(MsgSlot, NullTextIsSentEmpty) {
  SHMEM_AREA area;
  clear_all(&area);
  // Null is stored as a text of length 0, but the flag still rises, so the receiver gets a
  // message.
  ASSERT_TRUE(send_msg(&area.graphics_out, nullptr));
  char out[kMsgTextSize];
  ASSERT_TRUE(get_msg(&area.graphics_out, out));
  EXPECT_STREQ(out, "");
}

TEST(MsgSlot, ClearAllZeroesEveryByte) {
  SHMEM_AREA area;
  // A nonzero fill first, so that a zero found afterwards can only come from clear_all.
  memset(static_cast<void*>(&area), 0xAB, sizeof(area));
  clear_all(&area);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&area);
  for (size_t i = 0; i < sizeof(area); i++) ASSERT_EQ(p[i], 0) << i;
}

TEST(MsgSlot, UnterminatedLastSlotIsReadWithinTheBlock) {
  // The block alone on the heap: a read past the last slot's text would run
  // off the end of the allocation.
  std::unique_ptr<SHMEM_AREA> area(new SHMEM_AREA);
  clear_all(area.get());
  area->trickle_down_in.full = 1;
  memset(area->trickle_down_in.text, '<', kMsgTextSize);
  std::unique_ptr<char[]> out(new char[kMsgTextSize]);
  ASSERT_TRUE(get_msg(&area->trickle_down_in, out.get()));
  EXPECT_EQ(std::string(out.get()), std::string(kMsgTextSize - 1, '<'));
}
