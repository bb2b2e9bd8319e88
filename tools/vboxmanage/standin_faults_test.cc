// Faults on demand, run through the real program: which calls a rule hits,
// and each misbehaviour it can produce.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "testlib/temp_dir.h"
#include "tools/vboxmanage/standin_harness.h"
#include "tools/vboxmanage/standin_journal.h"

namespace {

// Runs the built VBoxManage as a separate process against rules written to faults.txt in a
// temporary home, then checks exit status, both streams and the journal. Registry, hit counts and
// journal live in that home, so what one call leaves behind is seen by the next, and the order of
// calls inside a test matters. SetUp registers a machine named "vm" and thereby uses up global
// call 1 and journal record 0. TearDown kills leftover VM processes while the home's registry can
// still be read, since the temporary directories go only with the fixture object.
class StandinFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, vbm({"createvm", "--name", "vm", "--basefolder", slot.path(), "--register"}).exit_status);
  }
  void TearDown() override { kill_standin_vms(home.path()); }
  // The harness adds no "-q" itself, so it is put in front here; the rule patterns below are
  // written without it. A kill_after of 0 lets the call run without a time limit.
  VBM_RESULT vbm(const std::vector<std::string>& args, double kill_after = 0) {
    std::vector<std::string> a = {"-q"};
    a.insert(a.end(), args.begin(), args.end());
    return run_vbm(home.path(), slot.path(), a, {}, kill_after);
  }
  // Hits are counted by rule text in the registry, so using the same text twice within one test
  // would continue the old count.
  void rules(const std::string& text) { home.write("faults.txt", text); }
  std::string info() { return vbm({"showvminfo", "vm", "--machinereadable"}).out; }

  TEMP_DIR home;
  TEMP_DIR slot;
};

TEST_F(StandinFaults, CountingChoosesTheCalls) {
  // The fails column follows the hit number: "first 2" covers hits 1 and 2, "call 2" only hit 2,
  // "from 3" hit 3 and later. The last row's pattern does not match showvminfo, so none of its
  // calls may fail.
  struct {
    const char* rule;
    std::vector<bool> fails;  // per showvminfo call
  } rows[] = {
      {"\"showvminfo *\" first 2 code 0x80bb0007\n", {true, true, false, false}},
      {"\"showvminfo *\" call 2 code 0x80bb0007\n", {false, true, false, false}},
      {"\"showvminfo *\" from 3 code 0x80bb0007\n", {false, false, true, true}},
      {"\"modifyvm *\" code 0x80bb0007\n", {false, false, false, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    rules(row.rule);
    std::vector<bool> got;
    for (size_t i = 0; i < row.fails.size(); ++i) {
      VBM_RESULT r = vbm({"showvminfo", "vm", "--machinereadable"});
      got.push_back(r.exit_status != 0);
      if (r.exit_status != 0) {
        // A code rule replaces the command, so not even part of the listing may reach standard
        // output.
        EXPECT_EQ("", r.out);
        EXPECT_NE(std::string::npos, r.err.find("already locked for a session (or being unlocked)\n"));
        EXPECT_NE(std::string::npos, r.err.find("code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)"));
      }
    }
    // Each row's rule is new text, so it counts from zero.
    EXPECT_EQ(row.fails, got);
  }
}

TEST_F(StandinFaults, GlobalCallNumberForSweeps) {
  // The registry already counted the createvm of SetUp as call 1.
  rules("\"*\" gcall 3 code VBOX_E_INVALID_VM_STATE text \"Invalid machine state: PoweredOff\"\n");
  // This is call 2 and passes; the next is call 3 and fails, and the one after it is call 4 and
  // passes again. A gcall rule counts every invocation, whatever its arguments.
  EXPECT_EQ(0, vbm({"--version"}).exit_status);
  VBM_RESULT r = vbm({"--version"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ(0u, r.err.find("VBoxManage: error: Invalid machine state: PoweredOff\n"));
  EXPECT_NE(std::string::npos, r.err.find("(0x80bb0002)"));
  EXPECT_EQ(0, vbm({"--version"}).exit_status);
  std::vector<JOURNAL_RECORD> j = read_journal(home.file("journal.txt"));
  // Four records: createvm and three --version calls. Record i holds call i + 1, so the fault
  // belongs in j[2].
  ASSERT_EQ(4u, j.size());
  EXPECT_EQ("", j[1].fault);
  EXPECT_NE(std::string::npos, j[2].fault.find("gcall 3"));
  EXPECT_EQ(3, j[2].call);
}

TEST_F(StandinFaults, ReplacedAnswers) {
  struct {
    const char* name;
    const char* rule;
    int status;
    // A std::string with an explicit length, because the NUL row expects 19 bytes with a zero
    // after "Host"; a plain C string would end there.
    std::string out;
    const char* err_has;
  } rows[] = {
      {"service gone", "\"list hostinfo\" rpc\n", 1, "",
       "VBoxManage: error: Code RPC_S_SERVER_UNAVAILABLE (0x800706ba) - The RPC server is unavailable. (extended "
       "info not available)\n"},
      {"service cannot start (Linux)", "\"list hostinfo\" svcfail\n", 1, "",
       "VBoxManage: error: Failed to create the VirtualBox object!\n"
       "VBoxManage: error: Code NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154) - Class not registered (extended "
       "info not available)\n"
       "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to start.\n"},
      {"empty", "\"list hostinfo\" empty\n", 1, "", ""},
      {"empty with status 0", "\"list hostinfo\" empty exit 0\n", 0, "", ""},
      {"fixed text with NUL", "\"list hostinfo\" output \"Host\\0 Information:\\n\"\n", 0,
       std::string("Host\0 Information:\n", 19), ""},
      {"service busy", "\"list hostinfo\" code 0x80080005\n", 1, "", "(0x80080005)"},
      {"not ready", "\"list hostinfo\" code E_ACCESSDENIED\n", 1, "",
       "VBoxManage: error: The object is not ready\nVBoxManage: error: Details: code E_ACCESSDENIED (0x80070005)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    rules(row.rule);
    VBM_RESULT r = vbm({"list", "hostinfo"});
    EXPECT_EQ(row.status, r.exit_status);
    EXPECT_EQ(row.out, r.out);
    // An empty err_has demands an empty error stream; otherwise the text only has to occur
    // somewhere in it.
    if (*row.err_has) {
      EXPECT_NE(std::string::npos, r.err.find(row.err_has)) << r.err;
    } else {
      EXPECT_EQ("", r.err);
    }
  }
}

TEST_F(StandinFaults, ServiceThatCannotStartOnAWindowsHost) {
  rules("\"list hostinfo\" svcfail\n");
  // The same svcfail rule reports a different code once the played host is Windows: 0x80080005
  // here, against 0x80040154 in the Linux row above.
  home.write("standin.conf", "host_kind = windows\n");
  VBM_RESULT r = vbm({"list", "hostinfo"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos,
            r.err.find("VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed"))
      << r.err;
}

TEST_F(StandinFaults, FailedProgress) {
  // The pattern is matched against the blank-joined arguments, here "snapshot vm take tarvo_5".
  // The later "snapshot vm list" has no " take " and so runs normally.
  rules("\"snapshot * take *\" progress-fail VBOX_E_FILE_ERROR text \"Could not write the saved state (VERR_DISK_FULL)\"\n");
  VBM_RESULT r = vbm({"snapshot", "vm", "take", "tarvo_5"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ(
      "0%...\n"
      "Progress state: VBOX_E_FILE_ERROR\n"
      "VBoxManage: error: Failed to take snapshot\n"
      "VBoxManage: error: Could not write the saved state (VERR_DISK_FULL)\n"
      "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004), component Console, interface IConsole\n"
      "VBoxManage: error: Context: \"int handleSnapshot(HandlerArg*)\" at line 422 of file VBoxManageSnapshot.cpp\n",
      r.err);
  // A failed progress replaces the command, so no snapshot may have been recorded.
  EXPECT_EQ("This machine does not have any snapshots\n", vbm({"snapshot", "vm", "list"}).out);
}

TEST_F(StandinFaults, ShapedOutput) {
  // The version text is 13 bytes; nul puts one zero after the first 6 and another at the end.
  // Writing in pieces of 3 must not change the bytes the reader collects. For the second rule,
  // quiet drops the command's own output but keeps the appended text.
  rules("\"--version\" pieces 3 0.005 nul\n\"list extpacks\" quiet append \"odd\\n\" exit 3\n");
  VBM_RESULT r = vbm({"--version"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(std::string("4.3.12") + '\0' + "r93733\n" + '\0', r.out);
  r = vbm({"list", "extpacks"});
  EXPECT_EQ(3, r.exit_status);
  EXPECT_EQ("odd\n", r.out);
}

TEST_F(StandinFaults, DyingHangingWaiting) {
  rules("\"list vms\" signal SEGV\n\"list hdds\" hang\n\"list dvds\" delay 0.1\n\"list floppies\" signal-after KILL\n");
  VBM_RESULT r = vbm({"list", "vms"});
  EXPECT_EQ(SIGSEGV, r.signal);
  EXPECT_EQ("", r.out + r.err);
  // Nothing ends a hanging call from inside, so the harness kills it after 0.3 seconds; that is
  // where this SIGKILL comes from. In the floppies call below, the rule itself sends it.
  r = vbm({"list", "hdds"}, 0.3);
  EXPECT_EQ(SIGKILL, r.signal);
  r = vbm({"list", "floppies"});
  EXPECT_EQ(SIGKILL, r.signal);
  r = vbm({"list", "dvds"});
  EXPECT_EQ(0, r.exit_status);
  std::vector<JOURNAL_RECORD> j = read_journal(home.file("journal.txt"));
  // Records follow the order of the calls, not of the rules: createvm, vms, hdds, floppies, dvds.
  // The delayed dvds call is therefore j[4]. The hung call's record must be written before the
  // hang starts, as a process killed by SIGKILL can write nothing more.
  ASSERT_EQ(5u, j.size());
  EXPECT_EQ(SIGSEGV, j[1].signal);
  EXPECT_TRUE(j[2].hung);
  EXPECT_GE(j[4].duration, 0.1);
  // A hanging call holds no lock: others go on.
  EXPECT_EQ(0, vbm({"--version"}).exit_status);
}

TEST_F(StandinFaults, LeftBehindProcessHoldsThePipeAfterTheExit) {
  rules("\"--version\" hold-pipe 2\n");
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  // This harness reads to the end of the pipe, as a careless caller would.
  VBM_RESULT r = vbm({"--version"});
  clock_gettime(CLOCK_MONOTONIC, &b);
  double took = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("4.3.12r93733\n", r.out);
  // Slightly below the 2 seconds of the rule, to leave room for timing differences.
  EXPECT_GE(took, 1.9);
  // VBoxManage itself had exited long before the pipe was let go.
  std::vector<JOURNAL_RECORD> j = read_journal(home.file("journal.txt"));
  ASSERT_FALSE(j.empty());
  EXPECT_LT(j.back().duration, took / 2);
}

TEST_F(StandinFaults, NotReadyCutsTheListing) {
  // notready lets showvminfo run and cuts it after three lines, so output and error both appear.
  // "first 1" leaves the second call whole.
  rules("\"showvminfo *\" first 1 notready 3\n");
  VBM_RESULT r = vbm({"showvminfo", "vm", "--machinereadable"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ(0u, r.out.find("name=\"vm\"\ngroups=\"/\"\nostype="));
  EXPECT_EQ(3, std::count(r.out.begin(), r.out.end(), '\n'));
  EXPECT_EQ(
      "VBoxManage: error: The object is not ready\n"
      "VBoxManage: error: Details: code E_ACCESSDENIED (0x80070005), component SessionMachine, interface IMachine, "
      "callee nsISupports\n"
      "VBoxManage: error: Context: \"GetHPETEnabled(&f)\" at line 453 of file VBoxManageInfo.cpp\n",
      r.err);
  EXPECT_EQ(0, vbm({"showvminfo", "vm", "--machinereadable"}).exit_status);
}

TEST_F(StandinFaults, SessionHeldForSomeCalls) {
  // "call 1" keeps the later info() call, also a showvminfo, from setting the lock again. The lock
  // refuses the next two write commands, modifyvm and storagectl, and the third gets through.
  rules("\"showvminfo *\" call 1 lock 2\n");
  vbm({"showvminfo", "vm"});
  EXPECT_EQ(1, vbm({"modifyvm", "vm", "--cpus", "2"}).exit_status);
  EXPECT_EQ(1, vbm({"storagectl", "vm", "--name", "c", "--add", "ide"}).exit_status);
  EXPECT_EQ(0, vbm({"modifyvm", "vm", "--cpus", "2"}).exit_status);
  EXPECT_EQ("2", mr_value(info(), "cpus"));
}

TEST_F(StandinFaults, StickyStates) {
  // With a count of 2 the false state is shown twice, then the real one returns. Without a count,
  // as in the second rule, it stays for good.
  rules("\"setextradata *\" stick stopping 2\n");
  vbm({"setextradata", "vm", "k", "v"});
  EXPECT_EQ("stopping", mr_value(info(), "VMState"));
  EXPECT_EQ("stopping", mr_value(info(), "VMState"));
  EXPECT_EQ("poweroff", mr_value(info(), "VMState"));
  rules("\"setextradata *\" stick stopping\n");
  vbm({"setextradata", "vm", "k", "v"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ("stopping", mr_value(info(), "VMState"));
}

TEST_F(StandinFaults, InaccessibleMachine) {
  // Read before the rule fires, because afterwards the machine can no longer be found by name.
  std::string u = mr_value(info(), "UUID");
  rules("\"setextradata *\" inaccessible\n");
  vbm({"setextradata", "vm", "k", "v"});
  EXPECT_EQ("name=\"<inaccessible>\"\nUUID=\"" + u + "\"\n", vbm({"showvminfo", u, "--machinereadable"}).out);
  EXPECT_EQ("\"<inaccessible>\" {" + u + "}\n", vbm({"list", "vms"}).out);
  EXPECT_EQ(1, vbm({"showvminfo", "vm"}).exit_status) << "found by UUID only";
}

TEST_F(StandinFaults, RulesFileFromTheEnvironmentAndBadLines) {
  home.write("other.txt", "\"--version\" output \"9.9.9r1\\n\"\n\"x\" bogus\n");
  VBM_RESULT r = run_vbm(home.path(), slot.path(), {"--version"}, {"VBOXSIM_FAULTS=" + home.file("other.txt")});
  EXPECT_EQ("9.9.9r1\n", r.out);
  EXPECT_EQ("VBoxManage stand-in: faults file line 2: unknown word 'bogus'\n", r.err);
}

TEST_F(StandinFaults, LatencySetting) {
  VBM_RESULT r = run_vbm(home.path(), slot.path(), {"--version"}, {"VBOXSIM_LATENCY=0.05"});
  EXPECT_EQ(0, r.exit_status);
  // Only a lower bound is checked, as a loaded machine may take longer.
  EXPECT_GE(read_journal(home.file("journal.txt")).back().duration, 0.05);
}

}  // namespace
