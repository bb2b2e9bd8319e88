// VBM_COMMAND: one VBoxManage command line built from fixed fragments and
// values. It keeps two forms side by side: the text as a person would type
// it (for the trace files and the error block) and the argument vector that
// is actually run, so no value can ever change what the command does.
#ifndef CORVANE_VBOX_VBM_COMMAND_H_
#define CORVANE_VBOX_VBM_COMMAND_H_

#include <cstddef>
#include <string>
#include <vector>

// The program every command runs, and the words the runner puts in front.
constexpr const char kVboxManageProgram[] = "VBoxManage";
constexpr const char kVboxManagePrefix[] = "VBoxManage -q ";

// Fixed fragments are split into arguments the way a shell splits trusted
// text: a blank outside double quotes ends an argument, a double quote opens
// or closes a quoted stretch (and is not part of the argument), blanks inside
// quotes belong to the argument, and "" alone makes an empty argument.
// Values are never split: every byte of a value, blanks and double quotes
// included, lands in the argument being built. So
//   cmd.fixed("modifyvm \"").value(vm_name).fixed("\" ").fixed("--cpus ")
//      .value(2).fixed(" ");
// reads as the text modifyvm "<vm_name>" --cpus 2 and runs as the arguments
// {modifyvm, <vm_name>, --cpus, 2}, whatever vm_name holds.
//
// Only literal text written in the program may go through fixed(); anything
// read from a file, the environment, the init data or a previous command's
// output goes through value(). Not thread-safe; one object per command.
struct VBM_COMMAND {
  // Appends trusted text written in the program. Taking an array reference
  // keeps std::string values (the usual carriers of outside text) out.
  // A fragment chosen at run time goes in with its own call
  // (if (headless) cmd.fixed(" --type headless");), since a conditional
  // between two literals is a plain pointer.
  template <size_t N>
  VBM_COMMAND& fixed(const char (&fragment)[N]) {
    return append_fixed(fragment);
  }
  // The same for a pointer that can only point at literal text of the
  // program, such as an entry of a constant table of fragments.
  VBM_COMMAND& fixed_from_table(const char* fragment) { return append_fixed(fragment); }
  // Appends a value verbatim to the argument being built.
  VBM_COMMAND& value(const std::string& text);
  VBM_COMMAND& value(const char* text);
  // A decimal integer value.
  VBM_COMMAND& value(long long number);
  VBM_COMMAND& value(int number) { return value(static_cast<long long>(number)); }

  // Puts "VBoxManage -q " in front of the text and the program name and -q
  // in front of the arguments. A second call changes nothing.
  void add_program_prefix();

  // The command text, exactly as built (with the prefix once added).
  const std::string& text() const { return text_; }
  // The arguments, the program name first once the prefix is added. An
  // argument still open at the end (no blank after it) is included.
  std::vector<std::string> arguments() const;
  bool has_program_prefix() const { return prefixed_; }

  // An answer this command gives with an exit status other than 0 that is
  // no failure (`snapshot list` of a VM without snapshots exits 1 saying
  // "This machine does not have any snapshots"): when the output holds the
  // text and no result code, the command succeeded. Literal text only.
  template <size_t N>
  VBM_COMMAND& answer_not_a_failure(const char (&text)[N]) {
    answer_not_a_failure_ = text;
    return *this;
  }
  const char* answer_not_a_failure() const { return answer_not_a_failure_; }

 private:
  VBM_COMMAND& append_fixed(const char* fragment);

  std::string text_;
  std::vector<std::string> args_;  // finished arguments
  std::string current_;            // the argument being built
  bool current_started_ = false;   // current_ exists, even if empty ("")
  bool in_quotes_ = false;
  bool prefixed_ = false;
  const char* answer_not_a_failure_ = nullptr;
};

#endif  // CORVANE_VBOX_VBM_COMMAND_H_
