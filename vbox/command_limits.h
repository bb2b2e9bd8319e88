// How long each kind of VBoxManage command may run before it is ended. A
// wedged VBoxManage (a stuck session lock, a service that does not answer)
// would otherwise hold the main thread, and with it every request of the
// client, for good. The table is in doc/vboxmanage_runner.md and the README.
#ifndef CORVANE_VBOX_COMMAND_LIMITS_H_
#define CORVANE_VBOX_COMMAND_LIMITS_H_

#include <string>
#include <vector>

enum class COMMAND_KIND {
  QUERY,      // reads state or information: showvminfo, list, --version, ...
  CHANGE,     // changes settings: modifyvm, storagectl, controlvm cpuexecutioncap, ...
  LIFECYCLE,  // starts, stops, pauses or removes the VM or its media
  SNAPSHOT,   // takes, restores or deletes a snapshot
};

// Seconds a command of each kind may run.
constexpr double kQueryLimitSeconds = 60;
constexpr double kChangeLimitSeconds = 120;
constexpr double kLifecycleLimitSeconds = 240;
constexpr double kSnapshotLimitSeconds = 1800;

// The kind of a command from its argument vector: the program's name, then
// its global options (-q, --nologo), then the command. An unknown command
// counts as LIFECYCLE, the middle of the table.
COMMAND_KIND command_kind(const std::vector<std::string>& arguments);

// The limit of a kind, in seconds (stretched as below).
double command_time_limit(COMMAND_KIND kind);

// A test-only stretch of every time limit and grace that bounds the wait
// for VBoxManage (and of the start-up's wait for the VM to come online):
// the environment variable CORVANE_TEST_TIME_STRETCH, when
// it holds a number of at least 1 (1 otherwise). Scenarios that run the
// program on a clock a hundred times faster than the VirtualBox stand-in
// set it to that factor, so that the stand-in's real seconds are not cut
// short by limits meant for the program's; it can only lengthen them.
double time_limit_stretch();
// The stretch a value of that variable gives: a number from 1 to 1000, 1
// for anything else (none, not a number, below 1, above 1000).
double parse_time_stretch(const char* text);

// The kind's name for the log: "query", "change", "lifecycle", "snapshot".
const char* command_kind_name(COMMAND_KIND kind);

#endif  // CORVANE_VBOX_COMMAND_LIMITS_H_
