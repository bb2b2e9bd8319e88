// Where the build put its programs (the stand-ins, the client simulator,
// the runtime probe), for tests that run them as processes.
#ifndef CORVANE_TESTLIB_BIN_DIR_H_
#define CORVANE_TESTLIB_BIN_DIR_H_

#include <string>

// CORVANE_BIN_DIR when it is set (ctest sets it); otherwise the folder of
// the running test program, which the build puts beside the others. A test
// run by hand thus finds the same programs as under ctest, and a test whose
// programs are missing fails instead of skipping.
std::string build_bin_dir();

#endif  // CORVANE_TESTLIB_BIN_DIR_H_
