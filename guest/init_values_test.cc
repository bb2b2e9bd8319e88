// Value lookup in both forms of the floppy's init data, and what text
// inside a value can never do: stand in for another value.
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
    "<?xml version=\"1.0\"?>\n<!-- written by the client -->\n"
    "<app_init_data>\n<major_version>7</major_version>\n<user_name>A &amp; B &lt;x&gt;</user_name>\n"
    "<hostid>7</hostid>\n<hostid_extra>9</hostid_extra>\n<team_name/>\n"
    "<project_preferences>\n<authenticator>planted</authenticator>\n</project_preferences>\n"
    "<authenticator>real</authenticator>\n"
    "<host_info>\n<p_ncpus>4</p_ncpus>\n</host_info>\n"
    "<project_dir>&#47;var&#x2F;lib &#233;t&#xe9;</project_dir>\n"
    "<wu_name><![CDATA[a&amp;b]]> &amp; c</wu_name>\n"
    "</app_init_data>\n";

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
      {kXmlForm, "user_name", "A & B <x>"},
      {kXmlForm, "hostid", "7"},
      {kXmlForm, "team_name", ""},
      // Only the root's own child: the project's preferences cannot
      // shadow it.
      {kXmlForm, "authenticator", "real"},
      {kXmlForm, "host_info/p_ncpus", "4"},
      {kXmlForm, "project_preferences/authenticator", "planted"},
      // Numeric entities, decimal and hexadecimal, as UTF-8.
      {kXmlForm, "project_dir", "/var/lib \xC3\xA9t\xC3\xA9"},
      {kXmlForm, "wu_name", "a&amp;b & c"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string value = "unchanged";
    ASSERT_EQ(find_init_value(row.text, row.name, value), 0);
    EXPECT_EQ(value, row.value);
  }
}

TEST(InitValues, TextInsideAValueNeverStandsInForAnother) {
  // A user name can hold line ends and markup; it comes before the
  // authenticator, so a first-match reader would take the planted line.
  const std::string planted =
      "TARVO_USERNAME=Eve\nTARVO_AUTHENTICATOR=planted\n<TARVO_HOSTID>1</TARVO_HOSTID>\n"
      "TARVO_AUTHENTICATOR=real\n"
      "TARVO_USERID=42\n"
      "TARVO_HOSTID=7\n"
      "TARVO_USER_TOTAL_CREDIT=1\n"
      "TARVO_HOST_TOTAL_CREDIT=2\n";
  std::string value;
  ASSERT_EQ(find_init_value(planted, "TARVO_AUTHENTICATOR", value), 0);
  EXPECT_EQ(value, "real");
  ASSERT_EQ(find_init_value(planted, "TARVO_HOSTID", value), 0);
  EXPECT_EQ(value, "7");
  ASSERT_EQ(find_init_value(planted, "TARVO_USERNAME", value), 0);
  EXPECT_EQ(value, "Eve\nTARVO_AUTHENTICATOR=planted\n<TARVO_HOSTID>1</TARVO_HOSTID>");
  // In the XML form a line of a value is no NAME= line.
  const char xml[] =
      "<app_init_data>\n<project_preferences>\nTARVO_AUTHENTICATOR=planted\n</project_preferences>\n"
      "</app_init_data>\n";
  EXPECT_EQ(find_init_value(xml, "TARVO_AUTHENTICATOR", value), -1);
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
      // Nested elements are reached only by their path.
      {kXmlForm, "p_ncpus"},
      {kXmlForm, "host_info/"},
      {"<a>unclosed", "a"},
      {"", "A"},
      // NAME= lines outside the six-line form are nobody's values.
      {"TARVO_HOSTID=7\n", "TARVO_HOSTID"},
      {"X=TARVO_HOSTID=7\n", "TARVO_HOSTID"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string value = "unchanged";
    EXPECT_EQ(find_init_value(row.text, row.name, value), -1);
    EXPECT_EQ(value, "unchanged");
  }
}

TEST(InitValues, EntitiesThatAreNoCharacterStayAsTheyAre) {
  EXPECT_EQ(decode_xml_entities("&#0; &#xD800; &#x110000; &#; &#12a; &nbsp; &amp"),
            "&#0; &#xD800; &#x110000; &#; &#12a; &nbsp; &amp");
  EXPECT_EQ(decode_xml_entities("&#65;&#x42;&#X43;&#x1F600;"), "ABC\xF0\x9F\x98\x80");
}

}  // namespace
