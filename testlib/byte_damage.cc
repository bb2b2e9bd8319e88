// Producing the damaged copies for hostile-input tests.
#include "testlib/byte_damage.h"

#include <gtest/gtest.h>

// Walks the whole text once for each value in this table, so a 3-byte text gives 12 calls of
// check, each with a fresh copy.
const DAMAGE_BYTE kDamageBytes[4] = {
    {"nul", '\0'}, {"ff", static_cast<char>(0xFF)}, {"open", '<'}, {"close", '>'}};

void for_each_byte_replaced(
    const std::string& text,
    const std::function<void(const DAMAGE_BYTE& value, size_t offset, const std::string& damaged)>&
        check) {
  for (const DAMAGE_BYTE& value : kDamageBytes) {
    SCOPED_TRACE(value.name);
    for (size_t i = 0; i < text.size(); ++i) {
      std::string damaged = text;
      damaged[i] = value.byte;
      check(value, i, damaged);
      // A fatal assertion inside check only returns from check, so both loops are left here.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}
