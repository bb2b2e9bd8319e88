// "--version" and "--help" of the wrapper.
#include "driver/program_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "support/program_version.h"
#include "vbox/vbox_machine.h"

namespace {

// argv exactly argc long, as main gets it.
INFO_REQUEST request(const std::vector<std::string>& args) {
  // The pointers in argv lead into the strings of all, so all must stay unchanged until
  // info_request returns. The array has no null entry after the last argument, so code under test
  // must rely on argc alone.
  std::vector<std::string> all = {"corvane"};
  all.insert(all.end(), args.begin(), args.end());
  std::unique_ptr<const char*[]> argv(new const char*[all.size()]);
  for (size_t i = 0; i < all.size(); ++i) argv[i] = all[i].c_str();
  return info_request(static_cast<int>(all.size()), argv.get());
}

TEST(ProgramInfo, OnlyTheOneArgumentAsksForInformation) {
  struct ROW {
    std::vector<std::string> args;
    INFO_REQUEST expected;
  };
  // The empty row passes only the program name, an argument count of 1. The last rows are near
  // misses, which fail because the comparison is exact and case-sensitive.
  const ROW rows[] = {
      {{"--version"}, INFO_REQUEST::VERSION},
      {{"--help"}, INFO_REQUEST::HELP},
      {{}, INFO_REQUEST::NONE},
      // The client's own command lines run the job, whatever else they hold.
      {{"--trickle", "3600", "--version"}, INFO_REQUEST::NONE},
      {{"--version", "--nthreads", "2"}, INFO_REQUEST::NONE},
      {{"--help", "--register_only"}, INFO_REQUEST::NONE},
      {{"--trickle", "--help"}, INFO_REQUEST::NONE},
      {{"-v"}, INFO_REQUEST::NONE},
      {{"--Version"}, INFO_REQUEST::NONE},
      {{"--version="}, INFO_REQUEST::NONE},
      {{"-h"}, INFO_REQUEST::NONE},
  };
  for (const ROW& row : rows) {
    std::string joined;
    for (const auto& a : row.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(row.expected, request(row.args));
  }
  // A count of 2 gets past the length test, so this reaches the null check on argv itself.
  EXPECT_EQ(INFO_REQUEST::NONE, info_request(2, nullptr));
}

// A client line holding "--version" keeps its options.
TEST(ProgramInfo, ClientLineWithVersionIsReadAsBefore) {
  const char* argv[] = {"corvane", "--version", "--trickle", "60"};
  COMMAND_LINE options;
  VBOX_MACHINE vm;
  EXPECT_EQ(INFO_REQUEST::NONE, info_request(4, argv));
  parse_command_line(4, argv, options, vm);
  // The parser goes on past "--version": the 60 after "--trickle" still arrives.
  EXPECT_EQ(60, options.trickle_period);
}

TEST(ProgramInfo, HelpListsEveryOptionOnceOnItsOwnLine) {
  std::istringstream in(help_text());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines[0].rfind("usage: corvane ", 0)) << lines[0];
  for (const char* option :
       {"--trickle", "--nthreads", "--vmimage", "--register_only", "--hypervisor", "--version",
        "--help"}) {
    SCOPED_TRACE(option);
    int starting = 0;
    // Starts at 1 because the usage line names options too.
    for (size_t i = 1; i < lines.size(); ++i) {
      // The search for a space begins at index 2, past the indent, so "  --trickle SECONDS  send"
      // yields "  --trickle". The continued usage line has a space at index 2 and yields only two
      // spaces, which match no option.
      std::string word = lines[i].substr(0, lines[i].find_first_of(" ", 2));
      if (word == std::string("  ") + option) ++starting;
    }
    EXPECT_EQ(1, starting);
  }
  // Two lines of usage and seven options make nine; a new option needs this number and the list
  // above changed.
  EXPECT_EQ(9u, lines.size());
}

TEST(ProgramVersion, OneLineWithTheVersionAndTheCommit) {
  std::string line = version_line("corvane");
  std::string expected = "corvane " + std::to_string(kVersionMajor) + "." +
                         std::to_string(kVersionMinor) + "." + std::to_string(kVersionRelease) +
                         " (commit " + build_commit() + ")\n";
  EXPECT_EQ(expected, line);
  EXPECT_NE(std::string(""), build_commit());
  // The commit text may not hold the characters that delimit it in the version line.
  EXPECT_EQ(std::string::npos, std::string(build_commit()).find_first_of(" \n()"));
}

}  // namespace
