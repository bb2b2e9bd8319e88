// "corvane --version" and "corvane --help", for a person at a terminal. The
// client never passes either, so each is recognised only as the one and only
// argument: any command line the client builds is read as before.
#ifndef CORVANE_DRIVER_PROGRAM_INFO_H_
#define CORVANE_DRIVER_PROGRAM_INFO_H_

enum class INFO_REQUEST { NONE, VERSION, HELP };

// VERSION for exactly {program, "--version"}, HELP for exactly
// {program, "--help"}, NONE for anything else.
INFO_REQUEST info_request(int argc, const char* const* argv);

// The options, one line each, with a line of usage before them.
const char* help_text();

#endif  // CORVANE_DRIVER_PROGRAM_INFO_H_
