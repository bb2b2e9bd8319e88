// Diagnostics set-up, prefixes and the crash handler. Everything that
// redirects streams or installs handlers runs in a forked child inside a
// temporary slot directory.
#include "runtime/diagnostics.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "support/error_codes.h"
#include "testlib/fake_clock.h"
#include "testlib/run_in_child.h"
#include "testlib/temp_dir.h"

namespace {

// Checks message prefixes in the test's own process, since they only fill buffers, and the rest in
// children, because set-up works once per process and changes descriptors and signal handlers for
// all of it. A child enters its temporary directory, sets up diagnostics, acts, and returns 0 or a
// small number that names the failed step. The parent turns the wait status into that number, or
// into -1000, which no exit status can equal, when the child did not exit normally. It then reads
// the files the child left behind.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000; }

}  // namespace

TEST(MessagePrefix, TimeAndPid) {
  char buf[kStringSize];
  // Local time of the zone the test runs in; compare with the same formatting.
  time_t t = 1700000000;
  struct tm tm_buf;
  localtime_r(&t, &tm_buf);
  char expected[64];
  strftime(expected, sizeof(expected), "%H:%M:%S (4321):", &tm_buf);
  // The half second is dropped by the cast to time_t, so both sides format the same whole second.
  EXPECT_STREQ(format_message_prefix(buf, sizeof(buf), 1700000000.5, 4321, "%H:%M:%S"), expected);
}

TEST(MessagePrefix, UsesClockSeam) {
  FAKE_CLOCK fake(1700000000.0);
  SCOPED_CLOCK scope(&fake);
  char a[kStringSize];
  char b[kStringSize];
  // message_prefix takes its time from the clock seam and its pid from getpid. With the clock
  // fixed at this same second the two texts match; a reading of the real time would differ.
  format_message_prefix(a, sizeof(a), 1700000000.0, static_cast<int>(getpid()), "%H:%M:%S");
  EXPECT_STREQ(message_prefix(b, sizeof(b)), a);
}

TEST(MessagePrefix, FailureTexts) {
  char buf[kStringSize];
  std::string huge(300, 'Y');  // formats to more than the time buffer holds
  EXPECT_STREQ(format_message_prefix(buf, sizeof(buf), 1700000000.0, 1, huge.c_str()), "strftime() failed");
  // A negative time is refused before localtime_r sees it, so it never comes out as a time of day.
  EXPECT_STREQ(format_message_prefix(buf, sizeof(buf), -1, 1, "%H"), "time() failed");
}

TEST(MessagePrefix, SmallBufferIsCutAndTerminated) {
  // The full prefix is 18 characters (8 for the time, 10 for the blank and the pid part), so even
  // 12 bytes cut it, inside the pid.
  for (size_t size : {size_t{1}, size_t{5}, size_t{12}}) {
    SCOPED_TRACE(size);
    std::unique_ptr<char[]> buf(new char[size]);
    format_message_prefix(buf.get(), size, 1700000000.0, 123456, "%H:%M:%S");
    EXPECT_LT(strlen(buf.get()), size);
  }
}

// kRuntimeDiagnosticsFlags is 0x0227: 0x0200 traces to standard error, 0x0020 appends to its file,
// and the low three bits are ignored. With no stdout bit set, stdout.txt must not even be created.
TEST(Diagnostics, RuntimeFlagsAppendToStderrAndLeaveStdout) {
  TEMP_DIR dir;
  dir.write("stderr.txt", "earlier line\n");
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags) != 0) return 1;
    fprintf(stderr, "after set-up\n");
    log_message("hello %d\n", 7);
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  std::string text = dir.read("stderr.txt");
  EXPECT_EQ(text.rfind("earlier line\nafter set-up\n", 0), 0u) << text;
  EXPECT_NE(text.find(" (" ), std::string::npos);
  EXPECT_NE(text.find("): hello 7\n"), std::string::npos) << text;
  EXPECT_FALSE(std::ifstream(dir.file("stdout.txt")).good());
}

TEST(Diagnostics, SetupRefusals) {
  struct ROW {
    const char* name;
    int first_flags;
    int first_expected;
    bool second;
  };
  const ROW rows[] = {
      {"twice", 0, 0, true},
      {"stderr append and overwrite", DIAG_STDERR_APPEND | DIAG_STDERR_OVERWRITE, ERR_INVALID_PARAM, true},
      {"stdout append and overwrite", DIAG_STDOUT_APPEND | DIAG_STDOUT_OVERWRITE, ERR_INVALID_PARAM, true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR dir;
    int status = run_in_child([&] {
      SCOPED_CHDIR cd(dir.path());
      if (diagnostics_setup(row.first_flags, "stdout", "stderr") != row.first_expected) return 1;
      // Set-up marks itself done before it checks its flags, so a refused call uses up the one
      // attempt as well, and the next call fails even with flags of 0.
      if (!diagnostics_is_set_up()) return 2;
      if (row.second && diagnostics_setup(0, "stdout", "stderr") != ERR_INVALID_PARAM) return 3;
      return 0;
    });
    EXPECT_EQ(exit_code(status), 0);
  }
}

TEST(Diagnostics, OverwriteAndSaveKeepTheOldFile) {
  TEMP_DIR dir;
  dir.write("stderr.txt", "old run\n");
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    // Set-up copies stderr.txt to stderr.old before it opens the log with O_TRUNC. In the other
    // order the copy would be empty.
    if (diagnostics_setup(DIAG_SAVE_STDERR | DIAG_STDERR_OVERWRITE, "stdout", "stderr") != 0) return 1;
    fprintf(stderr, "new run\n");
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  EXPECT_EQ(dir.read("stderr.txt"), "new run\n");
  EXPECT_EQ(dir.read("stderr.old"), "old run\n");
}

TEST(Diagnostics, HomeDirectoryFiles) {
  TEMP_DIR home;
  TEMP_DIR slot;
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(slot.path());
    // Changed in the child only, so the test process keeps its own HOME. Set-up makes the .TARVO
    // directory under it when it is not there.
    setenv("HOME", home.path().c_str(), 1);
    if (diagnostics_setup(DIAG_HOME_DIRECTORY | DIAG_STDERR_OVERWRITE, "stdoutgfx", "stderrgfx") != 0) return 1;
    fprintf(stderr, "graphics\n");
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  EXPECT_EQ(home.read(".TARVO/stderrgfx.txt"), "graphics\n");
}

TEST(Diagnostics, ValuesFromInitData) {
  TEMP_DIR dir;
  // Lines are matched one by one without regard to nesting, so the tags inside <proxy_info> are
  // found too. Reading stops at </app_init_data>; without that stop the last line would replace
  // the client directory.
  dir.write("init_data.xml",
            "<app_init_data>\n<tarvo_dir>/var/lib/tarvo</tarvo_dir>\n<symstore>http://sym</symstore>\n"
            "<proxy_info>\n<use_http_proxy/>\n<http_server_name>proxy.example</http_server_name>\n"
            "<http_server_port>3128</http_server_port>\n</proxy_info>\n</app_init_data>\n"
            "<tarvo_dir>/after/end</tarvo_dir>\n");
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (diagnostics_setup(DIAG_READ_INIT_DATA, "stdout", "stderr") != 0) return 1;
    if (strcmp(diagnostics_client_dir(), "/var/lib/tarvo") != 0) return 2;
    if (strcmp(diagnostics_symstore(), "http://sym") != 0) return 3;
    if (!diagnostics_use_proxy()) return 4;
    if (strcmp(diagnostics_proxy(), "proxy.example:3128") != 0) return 5;
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
}

TEST(Diagnostics, TraceLines) {
  TEMP_DIR dir;
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (diagnostics_setup(DIAG_STDERR_OVERWRITE | DIAG_TRACE_TO_STDERR, "stdout", "stderr") != 0) return 1;
    diagnostics_trace("value %d", 42);
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  std::string text = dir.read("stderr.txt");
  ASSERT_EQ(text.rfind("[", 0), 0u) << text;
  // asctime_r ends its text with a newline, and the bracket closes on the same line only because
  // the trace strips it.
  EXPECT_NE(text.find("] TRACE: value 42\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Diagnostics, OversizedStderrIsRotated) {
  TEMP_DIR dir;
  dir.write("stderr.txt", std::string(100, 'a'));
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (diagnostics_setup(DIAG_STDERR_APPEND | DIAG_TRACE_TO_STDERR, "stdout", "stderr") != 0) return 1;
    // The first limit is for standard output, where 0 keeps the current one. The log's 100 bytes
    // are past 50, so the check renames it and moves descriptor 2 to a new file, where the next
    // line lands.
    diagnostics_set_max_sizes(0, 50);
    if (diagnostics_check_sizes() != 0) return 2;
    fprintf(stderr, "fresh\n");
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  EXPECT_EQ(dir.read("stderr.old"), std::string(100, 'a'));
  EXPECT_EQ(dir.read("stderr.txt"), "fresh\n");
}

TEST(Diagnostics, EveryByteWrittenCountsTowardsTheLimit) {
  // Lines reach the log by stdio, by the prefixed helper and by direct
  // descriptor writes; all of them count.
  struct ROW {
    const char* how;
    void (*write_some)();
  };
  // Ten calls write 2000 bytes, or for log_message 1810 and ten prefixes, so each row passes both
  // the limit of 1000 and the floor of 1800 checked at the end.
  const ROW rows[] = {
      {"stdio", [] { fprintf(stderr, "%s\n", std::string(199, 's').c_str()); }},
      {"log_message", [] { log_message("%s\n", std::string(180, 'm').c_str()); }},
      {"descriptor", [] {
         std::string line(199, 'd');
         line += "\n";
         // Status 9 is not used by the steps below, so a failed write can be told from them.
         if (write(STDERR_FILENO, line.data(), line.size()) < 0) _exit(9);
       }},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.how);
    TEMP_DIR dir;
    int status = run_in_child([&] {
      SCOPED_CHDIR cd(dir.path());
      if (tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags) != 0) return 1;
      diagnostics_set_max_sizes(0, 1000);
      for (int i = 0; i < 10; i++) row.write_some();
      if (diagnostics_check_sizes() != 0) return 2;
      fprintf(stderr, "fresh\n");
      return 0;
    });
    EXPECT_EQ(exit_code(status), 0);
    EXPECT_EQ(dir.read("stderr.txt"), "fresh\n");
    EXPECT_GE(dir.read("stderr.old").size(), 1800u);
  }
}

TEST(Diagnostics, LogThatCannotBeMovedIsEmptiedInPlace) {
  TEMP_DIR dir;
  dir.write("stderr.txt", std::string(100, 'a'));
  // A file cannot be renamed onto a directory, so the rotation has to fall back to ftruncate.
  ASSERT_EQ(mkdir(dir.file("stderr.old").c_str(), 0755), 0);
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags) != 0) return 1;
    diagnostics_set_max_sizes(0, 50);
    if (diagnostics_check_sizes() != 0) return 2;
    fprintf(stderr, "fresh\n");
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  std::string text = dir.read("stderr.txt");
  // The log is emptied before the message is written, so the message survives. The descriptor is
  // in append mode, so writing starts again at offset 0 and not at 100 behind a hole of zero
  // bytes.
  EXPECT_NE(text.find("): Can't move stderr.txt to stderr.old - emptied it instead\nfresh\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("aaaa"), std::string::npos) << text;
}

TEST(Diagnostics, LogIsNeverWrittenThroughAPlantedLinkAndNotWritableByOthers) {
  TEMP_DIR outside;
  outside.write("victim", "VICTIM");
  TEMP_DIR dir;
  ASSERT_EQ(symlink(outside.file("victim").c_str(), dir.file("stderr.txt").c_str()), 0);
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    // With no umask to take bits away, the mode checked below is the one that set-up itself gave
    // the file.
    umask(0);
    if (tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags) != 0) return 1;
    fprintf(stderr, "after set-up\n");
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  EXPECT_EQ(outside.read("victim"), "VICTIM");
  struct stat st;
  // lstat looks at the name itself; stat would follow a link still in place and report the regular
  // file behind it.
  ASSERT_EQ(lstat(dir.file("stderr.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::string text = dir.read("stderr.txt");
  // The note lands in the new log, before what follows.
  EXPECT_NE(text.find("): NOTE: 'stderr.txt' was a symbolic link; replaced it with a new file.\nafter set-up\n"),
            std::string::npos)
      << text;
}

TEST(Diagnostics, UnopenableLogLeavesStandardErrorInPlaceAndGoesOn) {
  TEMP_DIR dir;
  ASSERT_EQ(mkdir(dir.file("stderr.txt").c_str(), 0755), 0);
  dir.write("init_data.xml", "<app_init_data>\n<tarvo_dir>/var/lib/tarvo</tarvo_dir>\n</app_init_data>\n");
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    // The original standard error, a file the test can read.
    int original = open("original.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Moved onto descriptor 2 before set-up, so the child has a working standard error that the
    // failed redirection must leave alone.
    if (original < 0 || dup2(original, STDERR_FILENO) < 0) return 1;
    close(original);
    if (tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags) != ERR_FOPEN) return 2;
    // The steps after the redirection were still taken.
    if (strcmp(diagnostics_client_dir(), "/var/lib/tarvo") != 0) return 3;
    struct sigaction sa;
    sigaction(SIGSEGV, nullptr, &sa);
    // Installing a handler clears SA_SIGINFO, so sa_handler is the member to compare.
    if (sa.sa_handler != tarvo_catch_signal) return 4;
    fprintf(stderr, "still logged\n");
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  std::string text = dir.read("original.txt");
  EXPECT_NE(text.find("): WARNING: 'stderr.txt' is a directory; not writing to it.\n"), std::string::npos) << text;
  // errno 21 is EISDIR on Linux. The warning remembered during the open is logged before this
  // line, and both go to the stream that stayed in place.
  EXPECT_NE(text.find("): Can't open stderr.txt (errno 21) - the stream stays where it was\nstill logged\n"),
            std::string::npos)
      << text;
}

TEST(Diagnostics, StandardErrorTheProgramWasStartedWithoutIsNeverLeftFree) {
  struct ROW {
    const char* name;
    bool log_openable;
  };
  const ROW rows[] = {{"log opened", true}, {"log unopenable", false}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR dir;
    if (!row.log_openable) {
      ASSERT_EQ(mkdir(dir.file("stderr.txt").c_str(), 0755), 0);
    }
    int status = run_in_child([&] {
      SCOPED_CHDIR cd(dir.path());
      // open takes the lowest free number, so a later file could become descriptor 2 and receive
      // what is written to standard error.
      close(STDERR_FILENO);
      // The result differs between the rows, so it is not checked here. With the log unopenable it
      // is ERR_FOPEN, and descriptor 2 is put on /dev/null.
      tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags);
      if (fcntl(STDERR_FILENO, F_GETFD) < 0) return 1;
      // The next file opened must not become standard error.
      int fd = open("other.txt", O_WRONLY | O_CREAT, 0644);
      if (fd == STDERR_FILENO) return 2;
      fprintf(stderr, "logged\n");
      return 0;
    });
    EXPECT_EQ(exit_code(status), 0);
    EXPECT_EQ(dir.read("other.txt"), "");
    if (row.log_openable) {
      EXPECT_EQ(dir.read("stderr.txt"), "logged\n");
    }
  }
}

TEST(CrashHandler, FatalSignalsWriteTraceAndExit) {
  struct ROW {
    const char* name;
    int signal_number;
    const char* line;
    int recorded_status;  // 0: none recorded
    int expected_exit;
  };
  // A crash exits with 193 until another status is recorded; the SIGBUS row records 194 and must
  // end with that.
  const ROW rows[] = {
      {"segv", SIGSEGV, "SIGSEGV: segmentation violation\n", 0, 193},
      {"abort", SIGABRT, "SIGABRT: abort called\n", 0, 193},
      {"bus during exit", SIGBUS, "SIGBUS: bus error\n", 194, 194},
      {"ill", SIGILL, "SIGILL: illegal instruction\n", 0, 193},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR dir;
    int status = run_in_child([&] {
      SCOPED_CHDIR cd(dir.path());
      if (tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags) != 0) return 1;
      if (row.recorded_status) diagnostics_set_exit_status(row.recorded_status);
      // The handler ends the process with _exit, so the return below is reached only if that did
      // not happen. Death by the signal's default action would show as -1000.
      raise(row.signal_number);
      return 2;
    });
    EXPECT_EQ(exit_code(status), row.expected_exit);
    std::string text = dir.read("stderr.txt");
    EXPECT_EQ(text.rfind(row.line, 0), 0u) << text;
    EXPECT_NE(text.find("Stack trace ("), std::string::npos) << text;
    EXPECT_NE(text.find(" frames):\n"), std::string::npos);
    // Holds only when the last match is also the end of the file, 12 characters long, so nothing
    // may be written after it.
    EXPECT_EQ(text.size() - text.rfind("\nExiting...\n"), strlen("\nExiting...\n")) << text;
  }
}

TEST(CrashHandler, SigpipeIsReportedAndTheProgramGoesOn) {
  TEMP_DIR dir;
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags) != 0) return 1;
    raise(SIGPIPE);
    fprintf(stderr, "still here\n");
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  // For SIGPIPE the handler returns before it walks the stack, so the exact text holds no trace.
  EXPECT_EQ(dir.read("stderr.txt"), "SIGPIPE: write on a pipe with no reader\nstill here\n");
}

TEST(CrashHandler, IgnoredSignalStaysIgnored) {
  TEMP_DIR dir;
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    // Ignored before set-up, which passes over a signal whose action is SIG_IGN. Had it installed
    // the handler, the SIGPIPE line would show up in the log.
    signal(SIGPIPE, SIG_IGN);
    if (tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags) != 0) return 1;
    raise(SIGPIPE);
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    return sa.sa_handler == SIG_IGN ? 0 : 3;
  });
  EXPECT_EQ(exit_code(status), 0);
  EXPECT_EQ(dir.read("stderr.txt"), "");
}
