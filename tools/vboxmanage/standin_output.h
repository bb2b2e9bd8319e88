// What one invocation prints, recorded in order per stream so that faults
// can reshape it (cut it, split it into timed pieces, add NUL bytes) before
// it is written; and the printers for the tool's fixed output shapes.
#ifndef CORVANE_TOOLS_VBOXMANAGE_STANDIN_OUTPUT_H_
#define CORVANE_TOOLS_VBOXMANAGE_STANDIN_OUTPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vboxmanage/standin_shapes.h"

struct OUTPUT_CHUNK {
  int fd;  // 1 stdout, 2 stderr
  std::string text;
};

struct OUTPUT {
  std::vector<OUTPUT_CHUNK> chunks;
  int exit_status = 0;
  // The version's shapes for the printers below (component names, source
  // lines); the defaults when null.
  const STANDIN_SHAPES* shapes = nullptr;

  void out(const std::string& s) { add(1, s); }
  void err(const std::string& s) { add(2, s); }
  void add(int fd, const std::string& s);
  std::string stream(int fd) const;  // everything written to one stream
  // Writes the chunks to the real descriptors; pieces > 0 splits them into
  // pieces of that many bytes with piece_delay seconds between.
  void flush(size_t pieces = 0, double piece_delay = 0) const;
};

// Result codes the tool prints, by name and value.
struct RESULT_CODE {
  const char* name;
  uint32_t value;
  const char* text;  // default message
};
const RESULT_CODE* find_result_code(const std::string& name_or_hex);
std::string result_code_name(uint32_t value);

constexpr uint32_t kObjectNotFound = 0x80bb0001;
constexpr uint32_t kInvalidVmState = 0x80bb0002;
constexpr uint32_t kVmError = 0x80bb0003;
constexpr uint32_t kFileError = 0x80bb0004;
constexpr uint32_t kIprtError = 0x80bb0005;
constexpr uint32_t kInvalidObjectState = 0x80bb0007;
constexpr uint32_t kNotSupported = 0x80bb0009;
constexpr uint32_t kObjectInUse = 0x80bb000c;
constexpr uint32_t kAccessDenied = 0x80070005;
constexpr uint32_t kFail = 0x80004005;
constexpr uint32_t kInvalidArg = 0x80070057;
constexpr uint32_t kServerExecFailure = 0x80080005;
constexpr uint32_t kRpcServerUnavailable = 0x800706ba;

// Where an API error came from, printed in the Details and Context lines.
struct ERROR_SITE {
  const char* component;
  const char* interface;
  const char* context;  // the call expression
  int line;
  const char* file;
};

// The three-line COM error block on stderr (text may hold several lines).
void print_com_error(OUTPUT& o, const std::string& text, uint32_t code, const ERROR_SITE& site);
// Block without Context (power-up failures) or without callee.
void print_com_error_no_context(OUTPUT& o, const std::string& text, uint32_t code, const char* component,
                                const char* interface);
// "Code NAME (0x...) - description (extended info not available)" form.
void print_no_info_error(OUTPUT& o, uint32_t code, const char* description, const ERROR_SITE* site);
// A plain "VBoxManage: error: text" line per text line.
void print_error_line(OUTPUT& o, const std::string& text);

// An argument value error: "VBoxManage: error: msg", no usage; the exit
// status is given because a few handlers differ.
void print_argument_error(OUTPUT& o, const std::string& msg, int exit_status);

// The whole progress bar, 0% to 100%, on stderr.
void print_progress(OUTPUT& o);
// Progress that fails: "0%...", "Progress state: NAME", summary, block
// whose Context is the enclosing function's signature.
void print_progress_failure(OUTPUT& o, const std::string& summary, const std::string& text, uint32_t code,
                            const char* component, const char* interface, const char* function, int line,
                            const char* file);

// Logo lines for the configured version.
std::string logo_text(const std::string& version);
// Usage of one command ("" for all), without the "Usage:" header.
std::string usage_text(const std::string& command);
// logo + usage + "Syntax error: msg", exit status 2.
void print_syntax_error(OUTPUT& o, const std::string& version, const std::string& command, const std::string& msg);
// logo + usage + "VBoxManage: error: msg" (option parser errors), exit 2.
void print_option_error(OUTPUT& o, const std::string& version, const std::string& command, const std::string& msg);

#endif  // CORVANE_TOOLS_VBOXMANAGE_STANDIN_OUTPUT_H_
