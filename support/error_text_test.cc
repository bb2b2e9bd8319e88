// Error texts: exact texts of named rows, table coverage of the negative
// range, and the "Error %d" fallback buffer.
#include "support/error_text.h"

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/error_codes.h"

namespace {

// Checks error_text against tables of code and text pairs and against a sweep over the negative
// codes. The tables compare contents row by row, once for codes with a fixed text and once for
// codes that fall through to "Error %d". The sweep needs no texts: it builds the fallback string
// itself and asks only whether the function returned it. The last test compares pointers as well,
// because the fallback texts of one thread share a single buffer.
struct TEXT_ROW {
  int code;
  const char* text;
};

TEST(ErrorText, KnownCodesGiveTheirExactText) {
  const TEXT_ROW rows[] = {
      {0, "Success"},
      {404, "HTTP file not found"},
      {407, "HTTP proxy authentication failure"},
      {416, "HTTP range request error"},
      {500, "HTTP internal server error"},
      {501, "HTTP not implemented"},
      {502, "HTTP bad gateway"},
      {503, "HTTP service unavailable"},
      {504, "HTTP gateway timeout"},
      {ERR_SELECT, "select() failed"},
      {ERR_MALLOC, "malloc() failed"},
      {ERR_WRITE, "write() failed"},
      {ERR_FWRITE, "fwrite() failed"},
      {ERR_FOPEN, "fopen() failed"},
      {ERR_RENAME, "rename() failed"},
      {ERR_UNLINK, "unlink() failed"},
      {ERR_OPENDIR, "opendir() failed"},
      {ERR_XML_PARSE, "unexpected XML tag or syntax"},
      {ERR_NULL, "unexpected null pointer"},
      {ERR_BUFFER_OVERFLOW, "buffer overflow"},
      {ERR_OPEN, "open() failed"},
      {ERR_BAD_FORMAT, "bad file format"},
      {ERR_PREFS_FORBID_WORK, "user preferences say can't start work"},
      {ERR_GETRUSAGE, "getrusage() failed"},
      {ERR_DB_NO_ROWS, "no database rows found in lookup/enumerate"},
      {ERR_FGETS, "gets()/fgets() failedj"},
      {ERR_SCANF, "scanf()/fscanf() failed"},
      {ERR_READDIR, "readdir() failed"},
      {ERR_SHMGET, "shmget() failed"},
      {ERR_SHMCTL, "shmctl() failed"},
      {ERR_SHMAT, "shmat() failed"},
      {ERR_FORK, "fork() failed"},
      {ERR_EXEC, "exec() failed"},
      {ERR_NOT_EXITED, "process didn't exit"},
      {ERR_SOCKET, "socket() failed"},
      {ERR_FCNTL, "fcntl() failed"},
      {ERR_NOT_FOUND, "not found"},
      {ERR_FILE_MISSING, "file missing"},
      {ERR_SEMGET, "semget() failed"},
      {ERR_SOCKS_CREDENTIALS, "SOCKS: bad user password"},
      {ERR_SOCKS_UNREACHABLE, "SOCKS: can't reach host"},
      {ERR_TIMER_INIT, "timer init"},
      {ERR_INVALID_PARAM, "invalid parameter"},
      {ERR_SIGNAL_OP, "signal op"},
      {ERR_BIND, "bind() failed"},
      {ERR_TIMEOUT, "timeout"},
      {ERR_NO_OPTION, "no option"},
      {ERR_MKDIR, "mkdir() failed"},
      {ERR_ALREADY_RUNNING, "already running"},
      {ERR_RESULT_DUPLICATE, "user already did result for this workunit"},
      {ERR_MASTER_PAGE_START, "Couldn't start master page download"},
      {ERR_ACCOUNT_KEY, "Invalid account key"},
      {ERR_FFLUSH, "fflush() failed"},
      {ERR_FSYNC, "fsync() failed"},
      {ERR_TRUNCATE, "truncate() failed"},
      {ERR_CHOWN, "chown() failed"},
      {ERR_BAD_FILE_NAME, "file name is empty or has '..'"},
      {ERR_RMDIR, "rmdir() failed"},
      {ERR_ABORTED_ON_EXIT, "job was aborted on client exit"},
      {ERR_PROC_PARSE, "a /proc entry was not parsed correctly"},
  };
  // The loop uses EXPECT rather than ASSERT, so one wrong text does not hide the rows after it.
  // The trace adds the code to the failure message, which would otherwise show only the two texts.
  for (const TEXT_ROW& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(row.text, error_text(row.code));
  }
}

TEST(ErrorText, CodesWithoutARowGiveTheFallback) {
  // The rows sit just outside the known codes: 403 and 505 beside HTTP statuses that have texts,
  // and -99 and -237 around the negative range. ERR_STATFS is a named code that still has no text.
  // INT_MIN gives the longest result, 17 characters plus the terminator, so it also exercises the
  // buffer's size.
  const TEXT_ROW rows[] = {
      {ERR_STATFS, "Error -236"}, {-141, "Error -141"}, {-164, "Error -164"},
      {-1, "Error -1"},           {-99, "Error -99"},   {1, "Error 1"},
      {200, "Error 200"},         {403, "Error 403"},   {505, "Error 505"},
      {-237, "Error -237"},       {INT_MIN, "Error -2147483648"},
      {INT_MAX, "Error 2147483647"},
  };
  for (const TEXT_ROW& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(row.text, error_text(row.code));
  }
}

// The codes from -100 down to -235 have rows except for these gaps; a row
// lost or misnumbered while editing the table shows here.
TEST(ErrorText, NegativeRangeHasARowForEveryCodeButTheGaps) {
  // Giving one of these codes a text means removing it from this set, and dropping a text means
  // adding its code. The loop visits 136 codes, 15 of them gaps, so 121 must have a text.
  const std::set<int> gaps = {-135, -141, -142, -164, -177, -188, -207, -214,
                              -215, -219, -220, -221, -228, -233, -234};
  for (int code = -100; code >= -235; code--) {
    SCOPED_TRACE(code);
    // Built here rather than taken from error_text, so the comparison does not depend on the
    // shared buffer. Comparing a std::string with the returned pointer compares characters, not
    // addresses.
    std::string fallback = "Error " + std::to_string(code);
    if (gaps.count(code)) {
      EXPECT_EQ(fallback, error_text(code));
    } else {
      // A lost row for -150, say, would make the function return "Error -150", equal to the
      // fallback, and fail here. A row moved onto a gap fails in the branch above.
      EXPECT_NE(fallback, error_text(code));
    }
  }
}

TEST(ErrorText, NextUnknownCodeOverwritesTheFallbackBuffer) {
  const char* first = error_text(-141);
  EXPECT_STREQ("Error -141", first);
  const char* second = error_text(-164);
  // Both are const char*, so this compares addresses: the second call reused the same buffer. The
  // text read through first has therefore changed too, and a caller that needs it longer must copy
  // it.
  EXPECT_EQ(first, second);
  EXPECT_STREQ("Error -164", first);
  // A known code leaves the buffer alone.
  EXPECT_STREQ("Success", error_text(0));
  EXPECT_STREQ("Error -164", first);
}

}  // namespace
