// The program's version, shared by the wrapper and the guest kit, and the
// commit a build was made from.
#ifndef CORVANE_SUPPORT_PROGRAM_VERSION_H_
#define CORVANE_SUPPORT_PROGRAM_VERSION_H_

#include <string>

// Version numbers in the wrapper's "starting" line and in "--version".
constexpr int kVersionMajor = 7;
constexpr int kVersionMinor = 5;
constexpr int kVersionRelease = 26092;

// The commit the build was made from: its abbreviated hash, with
// "-modified" when tracked files differed from it, or "unknown" when the
// tree was no git checkout and none was given (-DCORVANE_COMMIT=...).
const char* build_commit();

// One line, newline ended: "PROGRAM MAJOR.MINOR.RELEASE (commit HASH)".
std::string version_line(const char* program);

#endif  // CORVANE_SUPPORT_PROGRAM_VERSION_H_
