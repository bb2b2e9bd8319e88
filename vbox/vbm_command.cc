// Building a VBoxManage command as text and as arguments at the same time.
#include "vbox/vbm_command.h"

// Builds the text and the argument list in step: fixed fragments are scanned for blanks and double
// quotes, values are appended whole. The quote state carries over between calls, so a quote opened
// in one fragment can be closed in a later one.
VBM_COMMAND& VBM_COMMAND::append_fixed(const char* fragment) {
  if (!fragment) return *this;
  text_ += fragment;
  for (const char* p = fragment; *p; ++p) {
    char c = *p;
    if (c == '"') {
      in_quotes_ = !in_quotes_;
      current_started_ = true;
    } else if (c == ' ' && !in_quotes_) {
      if (current_started_) {
        args_.push_back(current_);
        current_.clear();
        current_started_ = false;
      }
    } else {
      current_ += c;
      current_started_ = true;
    }
  }
  return *this;
}

VBM_COMMAND& VBM_COMMAND::value(const std::string& text) {
  text_ += text;
  current_ += text;
  // Set even for an empty value, so that it still becomes an argument.
  current_started_ = true;
  return *this;
}

VBM_COMMAND& VBM_COMMAND::value(const char* text) { return value(std::string(text ? text : "")); }

VBM_COMMAND& VBM_COMMAND::value(long long number) { return value(std::to_string(number)); }

void VBM_COMMAND::add_program_prefix() {
  if (prefixed_) return;
  prefixed_ = true;
  text_.insert(0, kVboxManagePrefix);
  args_.insert(args_.begin(), {kVboxManageProgram, "-q"});
}

std::vector<std::string> VBM_COMMAND::arguments() const {
  std::vector<std::string> all = args_;
  // The open argument is added to the copy only, so building can go on afterwards.
  if (current_started_) all.push_back(current_);
  return all;
}
