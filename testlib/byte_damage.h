// Damaged copies of a document for hostile-input tests: every byte in turn
// replaced by each of a handful of troublesome values.
#ifndef CORVANE_TESTLIB_BYTE_DAMAGE_H_
#define CORVANE_TESTLIB_BYTE_DAMAGE_H_

#include <cstddef>
#include <functional>
#include <string>

// A value put in place of a byte, named for the test trace.
struct DAMAGE_BYTE {
  const char* name;
  char byte;
};

// NUL (ends an item early), 0xFF (not text), and the two tag brackets.
extern const DAMAGE_BYTE kDamageBytes[4];

// Calls check with every copy of text that has one byte replaced by one of
// kDamageBytes, traced with the value's name. Stops at the first fatal
// failure, so a broken reader reports one offset, not thousands.
void for_each_byte_replaced(
    const std::string& text,
    const std::function<void(const DAMAGE_BYTE& value, size_t offset, const std::string& damaged)>&
        check);

#endif  // CORVANE_TESTLIB_BYTE_DAMAGE_H_
