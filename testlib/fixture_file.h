// The shared test documents under testlib/fixtures, found from the source
// tree whether a test runs under ctest or straight from the build folder.
#ifndef CORVANE_TESTLIB_FIXTURE_FILE_H_
#define CORVANE_TESTLIB_FIXTURE_FILE_H_

#include <string>

// testlib/fixtures/<name> below CORVANE_SOURCE_DIR when that is set, else
// below the source tree this library was built from.
std::string fixture_path(const char* name);

// The fixture's bytes, whole; empty when it cannot be read.
std::string read_fixture(const char* name);

#endif  // CORVANE_TESTLIB_FIXTURE_FILE_H_
