// Value lookup in both forms of the floppy's init data.
#include "guest/init_values.h"

#include <gtest/gtest.h>

namespace {

// The short form as the wrapper writes it.
const char kShortForm[] =
    "TARVO_USERNAME=Ann Example\n"
    "TARVO_AUTHENTICATOR=abc=def\n"
    "TARVO_USERID=42\n"
    "TARVO_HOSTID=7\n"
    "TARVO_USER_TOTAL_CREDIT=1234.5\n"
    "TARVO_HOST_TOTAL_CREDIT=0.25";

const char kXmlForm[] =
    "<app_init_data>\n<major_version>7</major_version>\n<user_name>A &amp; B &lt;x&gt;</user_name>\n"
    "<hostid>7</hostid>\n<hostid_extra>9</hostid_extra>\n<team_name/>\n</app_init_data>\n";

TEST(InitValues, FindsNamesInBothForms) {
  struct ROW {
    const char* text;
    const char* name;
    const char* value;
  } rows[] = {
      {kShortForm, "TARVO_USERNAME", "Ann Example"},
      // The value runs to the end of the line, '=' included.
      {kShortForm, "TARVO_AUTHENTICATOR", "abc=def"},
      // A name that begins another name does not match it.
      {kShortForm, "TARVO_USERID", "42"},
      // The last line has no line end.
      {kShortForm, "TARVO_HOST_TOTAL_CREDIT", "0.25"},
      {"A=1\r\nB=2\r\n", "A", "1"},
      {kXmlForm, "user_name", "A & B <x>"},
      {kXmlForm, "hostid", "7"},
      {kXmlForm, "team_name", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string value = "unchanged";
    ASSERT_EQ(find_init_value(row.text, row.name, value), 0);
    EXPECT_EQ(value, row.value);
  }
}

TEST(InitValues, AbsentNamesAreNotFound) {
  struct ROW {
    const char* text;
    const char* name;
  } rows[] = {
      {kShortForm, "TARVO_USER"},  // only a prefix of real names
      {kShortForm, "Ann Example"},
      {kShortForm, ""},
      {kXmlForm, "host"},
      {"<a>unclosed", "a"},
      {"", "A"},
      // A value inside a line is not a line of its own.
      {"X=TARVO_HOSTID=7\n", "TARVO_HOSTID"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string value = "unchanged";
    EXPECT_EQ(find_init_value(row.text, row.name, value), -1);
    EXPECT_EQ(value, "unchanged");
  }
}

}  // namespace
