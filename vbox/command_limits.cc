// The time limits by kind of command. The limits are generous: they are
// there to end commands that will never end, not to hurry slow ones. A
// snapshot writes the whole memory of the VM to disk, which for a large VM
// on a slow disk takes many minutes.
#include "vbox/command_limits.h"

#include <cstdlib>

namespace {

struct COMMAND_ROW {
  const char* command;
  const char* subcommand;  // null: any
  COMMAND_KIND kind;
};

// The first row whose command (and, when given, subcommand: the argument
// after the VM's name) matches decides.
const COMMAND_ROW kRows[] = {
    {"showvminfo", nullptr, COMMAND_KIND::QUERY},
    {"list", nullptr, COMMAND_KIND::QUERY},
    {"--version", nullptr, COMMAND_KIND::QUERY},
    {"-v", nullptr, COMMAND_KIND::QUERY},
    {"showhdinfo", nullptr, COMMAND_KIND::QUERY},
    {"showvdiinfo", nullptr, COMMAND_KIND::QUERY},
    {"getextradata", nullptr, COMMAND_KIND::QUERY},
    {"debugvm", nullptr, COMMAND_KIND::QUERY},
    {"snapshot", "list", COMMAND_KIND::QUERY},
    {"snapshot", "showvminfo", COMMAND_KIND::QUERY},
    {"snapshot", nullptr, COMMAND_KIND::SNAPSHOT},
    {"startvm", nullptr, COMMAND_KIND::LIFECYCLE},
    {"unregistervm", nullptr, COMMAND_KIND::LIFECYCLE},
    {"closemedium", nullptr, COMMAND_KIND::LIFECYCLE},
    {"controlvm", "poweroff", COMMAND_KIND::LIFECYCLE},
    {"controlvm", "pause", COMMAND_KIND::LIFECYCLE},
    {"controlvm", "resume", COMMAND_KIND::LIFECYCLE},
    {"controlvm", "savestate", COMMAND_KIND::LIFECYCLE},
    {"controlvm", nullptr, COMMAND_KIND::CHANGE},
    {"createvm", nullptr, COMMAND_KIND::CHANGE},
    {"registervm", nullptr, COMMAND_KIND::CHANGE},
    {"modifyvm", nullptr, COMMAND_KIND::CHANGE},
    {"storagectl", nullptr, COMMAND_KIND::CHANGE},
    {"storageattach", nullptr, COMMAND_KIND::CHANGE},
    {"sharedfolder", nullptr, COMMAND_KIND::CHANGE},
    {"bandwidthctl", nullptr, COMMAND_KIND::CHANGE},
    {"setextradata", nullptr, COMMAND_KIND::CHANGE},
};

}  // namespace

COMMAND_KIND command_kind(const std::vector<std::string>& arguments) {
  size_t i = 1;
  while (i < arguments.size() && (arguments[i] == "-q" || arguments[i] == "--nologo")) ++i;
  if (i >= arguments.size()) return COMMAND_KIND::LIFECYCLE;
  const std::string& command = arguments[i];
  // The subcommand of "snapshot VM take" and "controlvm VM poweroff".
  const std::string* sub = i + 2 < arguments.size() ? &arguments[i + 2] : nullptr;
  for (const COMMAND_ROW& row : kRows) {
    if (command != row.command) continue;
    if (row.subcommand && (!sub || *sub != row.subcommand)) continue;
    return row.kind;
  }
  return COMMAND_KIND::LIFECYCLE;
}

double parse_time_stretch(const char* text) {
  if (!text) return 1;
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text) return 1;
  return value >= 1 && value <= 1000 ? value : 1.0;
}

double time_limit_stretch() {
  static const double stretch = parse_time_stretch(getenv("CORVANE_TEST_TIME_STRETCH"));
  return stretch;
}

double command_time_limit(COMMAND_KIND kind) {
  double limit = kLifecycleLimitSeconds;
  switch (kind) {
    case COMMAND_KIND::QUERY: limit = kQueryLimitSeconds; break;
    case COMMAND_KIND::CHANGE: limit = kChangeLimitSeconds; break;
    case COMMAND_KIND::LIFECYCLE: limit = kLifecycleLimitSeconds; break;
    case COMMAND_KIND::SNAPSHOT: limit = kSnapshotLimitSeconds; break;
  }
  return limit * time_limit_stretch();
}

const char* command_kind_name(COMMAND_KIND kind) {
  switch (kind) {
    case COMMAND_KIND::QUERY: return "query";
    case COMMAND_KIND::CHANGE: return "change";
    case COMMAND_KIND::LIFECYCLE: return "lifecycle";
    case COMMAND_KIND::SNAPSHOT: return "snapshot";
  }
  return "lifecycle";
}
