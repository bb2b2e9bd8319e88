// The one table that turns error numbers into texts. Texts are kept exactly
// as peers and logs have always shown them, odd spellings included.
#include "support/error_text.h"

#include <cstdio>

#include "support/error_codes.h"

namespace {

// Pairs one number with its text. The rows hold only an int and a pointer to a string literal, so
// the table can be a compile-time constant and needs no set-up before its first use.
struct ERROR_ROW {
  int code;
  // Must point to storage that lasts for the whole run, such as a literal, because error_text
  // hands this pointer out without copying it.
  const char* text;
};

// Success, HTTP statuses and the program's own ERR_ codes share one number space, so a single
// lookup serves them all. That works only while no two rows have the same code: the search stops
// at the first match, and a later duplicate would never be shown. Otherwise the order of rows has
// no effect. A new error constant needs a row here to get a text of its own; until then it is
// reported by number.
constexpr ERROR_ROW kErrorRows[] = {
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
    {ERR_READ, "read() failed"},
    {ERR_WRITE, "write() failed"},
    {ERR_FREAD, "fread() failed"},
    {ERR_FWRITE, "fwrite() failed"},
    {ERR_IO, "system I/O error"},
    {ERR_CONNECT, "connect() failed"},
    {ERR_FOPEN, "fopen() failed"},
    {ERR_RENAME, "rename() failed"},
    {ERR_UNLINK, "unlink() failed"},
    {ERR_OPENDIR, "opendir() failed"},
    {ERR_XML_PARSE, "unexpected XML tag or syntax"},
    {ERR_GETHOSTBYNAME, "can't resolve hostname"},
    {ERR_DOWNLOAD_TIMEOUT, "file download timed out"},
    {ERR_UPLOAD_TIMEOUT, "file upload timed out"},
    {ERR_NULL, "unexpected null pointer"},
    {ERR_NEG, "unexpected negative value"},
    {ERR_BUFFER_OVERFLOW, "buffer overflow"},
    {ERR_MD5_MISMATCH, "md5 checksum failed for file"},
    {ERR_RSA_CHECK, "RSA key check failed for file"},
    {ERR_OPEN, "open() failed"},
    {ERR_DUP, "dup() failed"},
    {ERR_NO_SIGNATURE, "no signature"},
    {ERR_THREAD, "thread failure"},
    {ERR_CAUGHT_SIGNAL, "caught signal"},
    {ERR_BAD_FORMAT, "bad file format"},
    {ERR_UPLOAD_TRANSIENT, "transient upload error"},
    {ERR_UPLOAD_PERMANENT, "permanent upload error"},
    {ERR_PREFS_FORBID_WORK, "user preferences say can't start work"},
    {ERR_ALREADY_ATTACHED, "already attached to project"},
    {ERR_FILE_TOO_BIG, "file size too big"},
    {ERR_GETRUSAGE, "getrusage() failed"},
    {ERR_BENCHMARK, "benchmark failed"},
    {ERR_BAD_HEX_KEY, "hex format key data bad"},
    {ERR_DB_NO_ROWS, "no database rows found in lookup/enumerate"},
    {ERR_DB_NOT_UNIQUE, "database lookup not unique"},
    {ERR_DB_CONNECT, "can't connect to database"},
    {ERR_FGETS, "gets()/fgets() failedj"},
    {ERR_SCANF, "scanf()/fscanf() failed"},
    {ERR_READDIR, "readdir() failed"},
    {ERR_SHMGET, "shmget() failed"},
    {ERR_SHMCTL, "shmctl() failed"},
    {ERR_SHMAT, "shmat() failed"},
    {ERR_FORK, "fork() failed"},
    {ERR_EXEC, "exec() failed"},
    {ERR_NOT_EXITED, "process didn't exit"},
    {ERR_NOT_IMPLEMENTED, "system call not implemented"},
    {ERR_GETHOSTNAME, "gethostname() failed"},
    {ERR_NETOPEN, "netopen() failed"},
    {ERR_SOCKET, "socket() failed"},
    {ERR_FCNTL, "fcntl() failed"},
    {ERR_AUTHENTICATION, "authentication error"},
    {ERR_SCHEDULER_SHMEM, "scheduler shared memory contents bad"},
    {ERR_ASYNC_SELECT, "async select() failed"},
    {ERR_BAD_RESULT_STATE, "bad result state"},
    {ERR_DB_INIT, "can't init database"},
    {ERR_REDUNDANT_STATE, "state files have redundant entries"},
    {ERR_NOT_FOUND, "not found"},
    {ERR_NO_EXIT_STATUS, "no exit status in scheduler request"},
    {ERR_FILE_MISSING, "file missing"},
    {ERR_SEMGET, "semget() failed"},
    {ERR_SEMCTL, "semctl() failed"},
    {ERR_SEMOP, "semop() failed"},
    {ERR_FTOK, "ftok() failed"},
    {ERR_SOCKS_UNKNOWN, "SOCKS: unknown error"},
    {ERR_SOCKS_REQUEST, "SOCKS: request failed"},
    {ERR_SOCKS_CREDENTIALS, "SOCKS: bad user password"},
    {ERR_SOCKS_VERSION, "SOCKS: unknown server version"},
    {ERR_SOCKS_UNSUPPORTED, "SOCKS: unsupported"},
    {ERR_SOCKS_UNREACHABLE, "SOCKS: can't reach host"},
    {ERR_SOCKS_REFUSED, "SOCKS: connection refused"},
    {ERR_TIMER_INIT, "timer init"},
    {ERR_INVALID_PARAM, "invalid parameter"},
    {ERR_SIGNAL_OP, "signal op"},
    {ERR_BIND, "bind() failed"},
    {ERR_LISTEN, "listen() failed"},
    {ERR_TIMEOUT, "timeout"},
    {ERR_PROJECT_DOWN, "project down"},
    {ERR_HTTP_TRANSIENT, "transient HTTP error"},
    {ERR_RESULT_START, "result start failed"},
    {ERR_RESULT_DOWNLOAD, "result download failed"},
    {ERR_RESULT_UPLOAD, "result upload failed"},
    {ERR_INVALID_URL, "invalid URL"},
    {ERR_BAD_MAJOR_VERSION, "bad major version"},
    {ERR_NO_OPTION, "no option"},
    {ERR_MKDIR, "mkdir() failed"},
    {ERR_INVALID_EVENT, "invalid event"},
    {ERR_ALREADY_RUNNING, "already running"},
    {ERR_NO_APP_VERSION, "no app version"},
    {ERR_RESULT_DUPLICATE, "user already did result for this workunit"},
    {ERR_ABORTED_BY_USER, "result aborted via GUI"},
    {ERR_INSUFFICIENT_RESOURCES, "insufficient resources"},
    {ERR_RETRY, "retry"},
    {ERR_WRONG_SIZE, "wrong size"},
    {ERR_USER_PERMISSION, "user permission"},
    {ERR_SHMEM_NAME, "can't get shared mem segment name"},
    {ERR_NO_NETWORK, "no available network connection"},
    {ERR_IN_PROGRESS, "operation in progress"},
    {ERR_BAD_EMAIL, "bad email address"},
    {ERR_BAD_PASSWORD, "bad password"},
    {ERR_ACCOUNT_CREATION_DISABLED, "account creation disabled"},
    {ERR_MASTER_PAGE_START, "Couldn't start master page download"},
    {ERR_MASTER_PAGE_DOWNLOAD, "Couldn't download master page"},
    {ERR_MASTER_PAGE_PARSE, "Couldn't parse master page"},
    {ERR_ACCOUNT_KEY, "Invalid account key"},
    {ERR_ACCOUNT_FILE_WRITE, "Couldn't write account file"},
    {ERR_FFLUSH, "fflush() failed"},
    {ERR_FSYNC, "fsync() failed"},
    {ERR_TRUNCATE, "truncate() failed"},
    {ERR_GETGRNAM, "getgrnam() failed"},
    {ERR_CHOWN, "chown() failed"},
    {ERR_HTTP_PERMANENT, "permanent HTTP error"},
    {ERR_BAD_FILE_NAME, "file name is empty or has '..'"},
    {ERR_TOO_MANY_EXITS, "application exited too many times"},
    {ERR_RMDIR, "rmdir() failed"},
    {ERR_SYMLINK, "symlink() failed"},
    {ERR_DB_CONNECTION_LOST, "DB connection lost during enumeration"},
    {ERR_ENCRYPTION, "encryption error"},
    {ERR_ABORTED_ON_EXIT, "job was aborted on client exit"},
    {ERR_PROC_PARSE, "a /proc entry was not parsed correctly"},
};

// Large enough for "Error " and any int.
constexpr int kUnknownTextSize = 32;

}  // namespace

// Searches the table from the top and falls back to a numbered text, so the result is never null
// and can go straight into a %s. How long it stays valid depends on the code. A known code yields
// a literal that lasts for the whole run. An unknown one yields the calling thread's buffer, which
// holds only until that thread asks for another unknown code. Two unknown codes in one print call
// would therefore both show the same number, so copy the first text before asking for the second.
const char* error_text(int code) {
  // A linear scan needs no sorted order, so rows can be added anywhere in the table.
  for (const ERROR_ROW& row : kErrorRows) {
    // Only an exact match counts: there are no ranges, so an HTTP status without its own row does
    // not borrow the text of a neighbour.
    if (row.code == code) return row.text;
  }
  // Per thread, so a log line on the timer thread cannot garble one being
  // formatted on the main thread.
  static thread_local char unknown[kUnknownTextSize];
  // The longest case is "Error -2147483648", 17 characters and a terminator, which fits in the 32
  // bytes. The sign is kept, so the number can be looked up as it stands among the error
  // constants.
  snprintf(unknown, sizeof(unknown), "Error %d", code);
  return unknown;
}
