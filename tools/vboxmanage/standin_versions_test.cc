// The stand-in playing each VirtualBox version: what each accepts and
// refuses, and what it names or prints differently, one table per row of
// the facts the program relies on.
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testlib/temp_dir.h"
#include "tools/vboxmanage/standin_harness.h"
#include "tools/vboxmanage/standin_profile.h"

namespace {

// Each constant is a whole environment entry, passed to vbm() to pick the version for that one
// call. Two 7.0 releases are needed because some behaviour changes within 7.0: 7.0.4 refuses
// --audio-enabled and 7.0.18 accepts it.
const char k42[] = "VBOXSIM_VERSION=4.2.14r86644";
const char k43[] = "VBOXSIM_VERSION=4.3.12r93733";
const char k52[] = "VBOXSIM_VERSION=5.2.44r139111";
const char k61[] = "VBOXSIM_VERSION=6.1.50r161033";
const char k704[] = "VBOXSIM_VERSION=7.0.4r154605";
const char k70[] = "VBOXSIM_VERSION=7.0.18r162988";
const char k71[] = "VBOXSIM_VERSION=7.1.4r165100";

// Every test gets its own home and slot directories and one registered machine called vm. The
// version is chosen per call, not per fixture, so a test can walk through several versions against
// the same registry. Settings made by one row are therefore still there when the next row runs.
class StandinVersions : public ::testing::Test {
 protected:
  void SetUp() override {
    slot.write("vm_image.vdi", std::string(4096, 'd'));
    // A fatal failure here makes gtest skip the test body, so no test runs without its machine.
    // The call names no version; the rows pick theirs later.
    ASSERT_EQ(0, vbm({"createvm", "--name", "vm", "--basefolder", slot.path(), "--ostype", "Linux26",
                      "--register"})
                     .exit_status);
  }
  // VM processes are detached from the command that started them. A test that stops at an ASSERT
  // between startvm and poweroff would leave one running, so they are ended here, while the home
  // directory still exists.
  void TearDown() override { kill_standin_vms(home.path()); }

  // The -q goes ahead of the subcommand. In env an entry with an equals sign sets a variable, and
  // a bare name such as "LC_ALL" removes it for that call.
  VBM_RESULT vbm(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    std::vector<std::string> a = {"-q"};
    a.insert(a.end(), args.begin(), args.end());
    return run_vbm(home.path(), slot.path(), a, env);
  }
  // The report is read under the version being tested, because key names and values can depend on
  // it.
  std::string info(const std::string& version) {
    return vbm({"showvminfo", "vm", "--machinereadable"}, {version}).out;
  }
  // Refused the way VBoxManage refuses an option it does not know: the
  // usage, the option named, exit 2, and no result code a caller could see.
  void expect_unknown_option(const VBM_RESULT& r, const std::string& option) {
    // Exit 2 marks a command line that was not understood. Commands that were understood but
    // failed exit with 1.
    EXPECT_EQ(2, r.exit_status);
    EXPECT_NE(std::string::npos, r.err.find("Unknown option: " + option)) << r.err;
    // Result codes are printed in the form (0x80bb0007), so the opening "(0x" is enough to detect
    // one.
    EXPECT_EQ(std::string::npos, r.err.find("(0x")) << r.err;
  }

  TEMP_DIR home;
  TEMP_DIR slot;
};

TEST_F(StandinVersions, PortCountOptionWasRenamedIn43) {
  struct ROW {
    const char* version;
    const char* option;
    bool accepted;
  };
  // Each version is tried with both spellings, so a row shows the right one accepted and its
  // partner shows the other refused.
  const ROW rows[] = {{k42, "--sataportcount", true}, {k42, "--portcount", false},
                      {k43, "--sataportcount", false}, {k43, "--portcount", true},
                      {k71, "--sataportcount", false}, {k71, "--portcount", true}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.option);
    // Clears the controller an accepted row left behind. The result is ignored because there may
    // be nothing to remove: the second row removes what the first one added, the third finds no
    // controller since the second was refused. Without this, the check for a missing controller
    // name would see an older one.
    vbm({"storagectl", "vm", "--name", "SATA", "--remove"});
    VBM_RESULT r = vbm({"storagectl", "vm", "--name", "SATA", "--add", "sata", "--controller", "IntelAhci",
                        row.option, "1"},
                       {row.version});
    if (row.accepted) {
      EXPECT_EQ(0, r.exit_status) << r.err;
      EXPECT_EQ("1", mr_value(info(row.version), "storagecontrollerportcount0"));
    } else {
      expect_unknown_option(r, row.option);
      // The refusal has to come before anything is stored: a bad option must not leave a
      // controller without its port count.
      EXPECT_EQ("", mr_value(info(row.version), "storagecontrollername0"));
    }
  }
}

TEST_F(StandinVersions, ModifyvmSpellingsByVersion) {
  struct ROW {
    const char* version;
    std::vector<std::string> options;
    bool accepted;
    const char* key;  // showvminfo key the option sets, null for none
    const char* value;
  };
  // The rows share one machine and run in order, and some depend on that. The 7.0.18 row with
  // --cable-connected1 sets off, then the row with the old alias sets on, so the second value
  // can't be a leftover of the first. The hwvirtex pair for 7.1.4 works the same way.
  const ROW rows[] = {
      // 7.0 brought hyphenated names and kept the old ones as aliases.
      {k61, {"--cable-connected1", "off"}, false, nullptr, nullptr},
      {k70, {"--cable-connected1", "off"}, true, "cableconnected1", "off"},
      {k70, {"--cableconnected1", "on"}, true, "cableconnected1", "on"},
      {k71, {"--nat-pf1", "r,tcp,,2222,,22"}, true, "Forwarding(0)", "r,tcp,,2222,,22"},
      {k61, {"--cpu-execution-cap", "50"}, false, nullptr, nullptr},
      {k70, {"--cpu-execution-cap", "50"}, true, "cpuexecutioncap", "50"},
      {k70, {"--vrde-port", "5000"}, true, nullptr, nullptr},
      {k61, {"--vrde-port", "5000"}, false, nullptr, nullptr},
      {k70, {"--drag-and-drop", "hosttoguest"}, true, "draganddrop", "hosttoguest"},
      {k43, {"--draganddrop", "guesttohost"}, true, "draganddrop", "guesttohost"},
      // 7.1's x86 forms.
      {k70, {"--x86-hwvirtex", "off"}, false, nullptr, nullptr},
      {k71, {"--x86-hwvirtex", "off"}, true, "hwvirtex", "off"},
      {k71, {"--hwvirtex", "on"}, true, "hwvirtex", "on"},
      // Options that came and went.
      {k42, {"--description", "d"}, false, nullptr, nullptr},
      {k43, {"--description", "d"}, true, "description", "d"},
      {k42, {"--longmode", "on"}, false, nullptr, nullptr},
      {k43, {"--longmode", "on"}, true, nullptr, nullptr},
      {k43, {"--synthcpu", "off"}, true, nullptr, nullptr},
      {k52, {"--synthcpu", "off"}, false, nullptr, nullptr},
      {k704, {"--audio-enabled", "off"}, false, nullptr, nullptr},
      {k70, {"--audio-enabled", "off"}, true, "audio", "none"},
      {k71, {"--audio-driver", "null"}, true, "audio", "null"},
      {k61, {"--audio-driver", "null"}, false, nullptr, nullptr},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.options[0]);
    std::vector<std::string> args = {"modifyvm", "vm"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    VBM_RESULT r = vbm(args, {row.version});
    if (!row.accepted) {
      // The message names the option without its value, so the first element is what must appear.
      expect_unknown_option(r, row.options[0]);
      continue;
    }
    EXPECT_EQ(0, r.exit_status) << r.err;
    // An accepted option is also silent. Exit 0 alone would let a deprecation warning pass
    // unnoticed.
    EXPECT_EQ("", r.err);
    // Rows with a null key show no more than that the option is accepted, as with --vrde-port 5000
    // on 7.0.18.
    if (row.key) {
      // The key and value can differ from what was typed: --audio-enabled off is read back as
      // audio set to none.
      EXPECT_EQ(row.value, mr_value(info(row.version), row.key));
    }
  }
}

TEST_F(StandinVersions, AudioOptionWarnsFrom706) {
  const std::string warning =
      "Warning: --audio is deprecated and will be removed soon. Use --audio-driver instead!\n";
  // These versions take --audio without a word. Together with the second loop they enclose the
  // change: 7.0.4 is silent and 7.0.18 warns.
  for (const char* version : {k43, k61, k704}) {
    SCOPED_TRACE(version);
    VBM_RESULT r = vbm({"modifyvm", "vm", "--audio", "none"}, {version});
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ("", r.err);
  }
  for (const char* version : {k70, k71}) {
    SCOPED_TRACE(version);
    VBM_RESULT r = vbm({"modifyvm", "vm", "--audio", "none"}, {version});
    EXPECT_EQ(0, r.exit_status);  // it still works, and prints no code
    // The whole error stream is compared, so the warning must appear once and with nothing around
    // it. A caller can't treat text on this stream as failure.
    EXPECT_EQ(warning, r.err);
    EXPECT_EQ("none", mr_value(info(version), "audio"));
  }
}

TEST_F(StandinVersions, ExtensionPackNameAndModuleLine) {
  struct ROW {
    const char* version;
    const char* pack;
    const char* module;
  };
  // Two facts vary independently. The gap after "VRDE Module:" is two spaces in 4.3 and four from
  // the 7.0 row on, while the pack name loses its "VM" only in the 7.1 row. A parser that counts
  // spaces or matches the full name breaks on one of them.
  const ROW rows[] = {{k43, "Pack no. 0:   Oracle VM VirtualBox Extension Pack\n", "VRDE Module:  VBoxVRDP\n"},
                      {k70, "Pack no. 0:   Oracle VM VirtualBox Extension Pack\n", "VRDE Module:    VBoxVRDP\n"},
                      {k71, "Pack no. 0:   Oracle VirtualBox Extension Pack\n", "VRDE Module:    VBoxVRDP\n"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    std::string out = vbm({"list", "extpacks"}, {row.version}).out;
    EXPECT_NE(std::string::npos, out.find(row.pack)) << out;
    EXPECT_NE(std::string::npos, out.find(row.module)) << out;
  }
  // The loop has found the new name; this shows that 7.1 does not print the old one beside it.
  EXPECT_EQ(std::string::npos,
            vbm({"list", "extpacks"}, {k71}).out.find("Oracle VM VirtualBox Extension Pack"));
}

TEST_F(StandinVersions, WrapperWarningsComeBeforeTheVersion) {
  // 7.0.16 added the LOGNAME/USER warning of the Linux wrapper.
  const std::string logname =
      "WARNING: Environment variable LOGNAME or USER does not correspond to effective user id.\n";
  // The warning goes to standard output, the same stream as the version, so a caller that takes
  // the first line as the version would read the warning instead.
  EXPECT_EQ(logname + "7.0.18r162988\n", vbm({"--version"}, {k70, "USER=not-this-user"}).out);
  EXPECT_EQ(logname + "7.1.4r165100\n", vbm({"--version"}, {k71, "LOGNAME=not-this-user"}).out);
  // The same mismatch under 7.0.4 gives the bare version.
  EXPECT_EQ("7.0.4r154605\n", vbm({"--version"}, {k704, "USER=not-this-user"}).out);
  // With both variables removed there is no name to compare with the effective user, so 7.1.4
  // prints no warning.
  EXPECT_EQ("7.1.4r165100\n", vbm({"--version"}, {k71, "USER", "LOGNAME"}).out);
  // The kernel-module warning, in every version, and both together.
  std::string both = vbm({"--version"}, {k71, "USER=not-this-user", "VBOXSIM_VBOXDRV_WARNING=1"}).out;
  // Position 0 fixes the order: the kernel-module text first, then the LOGNAME line, with the
  // version directly after it.
  EXPECT_EQ(0u, both.find("WARNING: The vboxdrv kernel module is not loaded."));
  EXPECT_NE(std::string::npos, both.find(logname + "7.1.4r165100\n"));
}

TEST_F(StandinVersions, HumanTextsFollowTheLocaleFrom70) {
  struct ROW {
    const char* version;
    std::vector<std::string> locale;
    bool translated;
  };
  // The rows follow the usual precedence of LC_ALL, then LC_MESSAGES, then LANG. In the second row
  // LC_MESSAGES asks for Russian and wins over an English LANG. Variables a row does not want are
  // removed by their bare names, so the locale of the machine running the test can't leak in.
  const ROW rows[] = {
      {k71, {"LC_ALL", "LC_MESSAGES", "LANG=ru_RU.UTF-8"}, true},
      {k70, {"LC_ALL", "LC_MESSAGES=ru_RU.UTF-8", "LANG=en_US.UTF-8"}, true},
      {k71, {"LC_ALL=C", "LANG=ru_RU.UTF-8"}, false},  // LC_ALL outranks LANG
      {k71, {"LC_ALL=ru_RU.UTF-8", "LANG=C"}, true},
      {k71, {"LC_ALL=", "LC_MESSAGES", "LANG=ru_RU.UTF-8"}, true},  // empty counts as unset
      {k61, {"LC_ALL=ru_RU.UTF-8"}, false},                         // English only before 7.0
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.locale.back());
    std::vector<std::string> env = row.locale;
    env.push_back(row.version);
    std::string host = vbm({"list", "hostinfo"}, env).out;
    // The machine has no snapshot yet, so this prints the sentence about having none. The first
    // snapshot is taken after the loop for that reason.
    std::string snapshots = vbm({"snapshot", "vm", "list"}, env).out;
    // Translation is detected by the English words being gone, without tying the test to the
    // Russian wording. Both sides are booleans: text missing must agree with the row's translated
    // flag.
    EXPECT_EQ(host.find("Processor count:") == std::string::npos, row.translated) << host;
    EXPECT_EQ(snapshots.find("does not have any snapshots") == std::string::npos, row.translated)
        << snapshots;
    // Machine-readable keys are never translated.
    EXPECT_NE(std::string::npos, vbm({"showvminfo", "vm", "--machinereadable"}, env).out.find("VMState=\""));
  }
  ASSERT_EQ(0, vbm({"snapshot", "vm", "take", "s1"}).exit_status);
  std::string ru = vbm({"snapshot", "vm", "list"}, {k71, "LC_ALL=ru_RU.UTF-8"}).out;
  // The label in front of the snapshot name is translated too, so a parser looking for "Name:"
  // finds nothing unless the caller sets the C locale, as the next check does.
  EXPECT_EQ(std::string::npos, ru.find(" Name: s1")) << ru;
  EXPECT_NE(std::string::npos, vbm({"snapshot", "vm", "list"}, {k71, "LC_ALL=C"}).out.find("   Name: s1 (UUID: "));
}

TEST_F(StandinVersions, UserHomeWithoutTheVariable) {
  struct ROW {
    const char* version;
    bool legacy_exists;
    const char* xdg;  // under the test's HOME; null unset
    const char* expected;
  };
  // An existing ~/.VirtualBox wins even when XDG_CONFIG_HOME is set, as the last row shows.
  // Otherwise 4.3 and 7.1 use the configuration directory, while 4.2 uses ~/.VirtualBox even when
  // it is not there yet.
  const ROW rows[] = {{k42, false, nullptr, "/.VirtualBox"},
                      {k43, false, nullptr, "/.config/VirtualBox"},
                      {k43, true, nullptr, "/.VirtualBox"},
                      {k71, false, "/xdg", "/xdg/VirtualBox"},
                      {k71, true, "/xdg", "/.VirtualBox"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + (row.legacy_exists ? " with ~/.VirtualBox" : ""));
    // A new HOME for each row, since a directory made by one row would change the choice in the
    // next.
    TEMP_DIR user;
    if (row.legacy_exists) {
      ASSERT_EQ(0, mkdir(user.file(".VirtualBox").c_str(), 0755));
    }
    // VBOX_USER_HOME is removed by its bare name so that the fallback is what gets tested. For the
    // row with "/xdg" the last entry becomes XDG_CONFIG_HOME set to the HOME path plus /xdg; a
    // null removes the variable.
    std::vector<std::string> env = {row.version, "VBOX_USER_HOME", "HOME=" + user.path(),
                                    row.xdg ? "XDG_CONFIG_HOME=" + user.path() + row.xdg : "XDG_CONFIG_HOME"};
    ASSERT_EQ(0, vbm({"list", "vms"}, env).exit_status);
    // The service log and the registry are where VirtualBox would keep them.
    struct stat st;
    EXPECT_EQ(0, stat((user.path() + row.expected + "/VBoxSVC.log").c_str(), &st));
    EXPECT_EQ(0, stat((user.path() + row.expected + "/VirtualBox.xml").c_str(), &st));
  }
}

// Snapshot states are seen from a second invocation while the snapshot
// holds its intermediate state.
TEST_F(StandinVersions, TransientSnapshotStates) {
  struct ROW {
    const char* version;
    bool start;
    const char* live;  // null: default (pause)
    const char* expected;
  };
  const ROW rows[] = {{k43, true, nullptr, "livesnapshotting"},  // today's 4.x stand-in
                      {k52, true, nullptr, "onlinesnapshotting"},
                      {k71, true, "--live", "livesnapshotting"},
                      {k71, false, nullptr, "snapshotting"}};
  int n = 0;
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.expected);
    // The delay keeps the snapshot in its intermediate state long enough for the polling below to
    // catch it.
    std::vector<std::string> env = {row.version, "VBOXSIM_SNAPSHOT_DELAY=3"};
    if (row.start) {
      ASSERT_EQ(0, vbm({"startvm", "vm", "--type", "headless"}, env).exit_status);
    }
    // The counter gives s0 to s3, a separate name for each row, because all four snapshots belong
    // to the same machine.
    std::vector<std::string> take = {"snapshot", "vm", "take", "s" + std::to_string(n++)};
    if (row.live) take.push_back(row.live);
    VBM_RESULT taken;
    // The snapshot command blocks until it is done, so it runs in a thread while this one polls.
    // The lambda holds references to take, env and taken, which must outlive the thread.
    std::thread t([&] { taken = vbm(take, env); });
    std::string seen;
    bool saw = wait_until([&] {
      // The last state read is kept so that a timeout can report what was seen instead.
      seen = mr_value(info(row.version), "VMState");
      return seen == row.expected;
    });
    // Join before any check. Destroying a joinable std::thread ends the program, so an ASSERT must
    // not return between its creation and this line, and taken may be read only once the thread
    // has finished.
    t.join();
    EXPECT_TRUE(saw) << seen;
    EXPECT_EQ(0, taken.exit_status) << taken.err;
    // The state the snapshot found comes back.
    EXPECT_EQ(row.start ? "running" : "poweroff", mr_value(info(row.version), "VMState"));
    if (row.start) {
      // The next row needs a machine that is off: a second startvm would be refused, and the last
      // row expects the state of a snapshot taken without a running VM.
      ASSERT_EQ(0, vbm({"controlvm", "vm", "poweroff"}, env).exit_status);
    }
  }
}

// Works on the registry model directly, with no command run, so the version is passed as a plain
// string and not as an environment entry.
TEST(StandinModel, VmDyingWhileRestoringItsSavedStateFrom70) {
  // A VM process that is gone: a child that has exited and been reaped.
  pid_t gone = fork();
  // Uses _exit so that the child does not run the exit handlers or flush the buffers it inherited
  // from the test program.
  if (gone == 0) _exit(0);
  int status = 0;
  // Reaping matters: until waitpid collects it, an exited child still occupies its pid as a
  // zombie.
  ASSERT_EQ(gone, waitpid(gone, &status, 0));
  struct ROW {
    const char* version;
    const char* state;  // before the process died
    bool saved_state;
    const char* expected;
  };
  // The result aborted-saved needs three things at once: a 7.x version, a process that died while
  // restoring, and a saved state to go back to. Each of the other rows lacks one of them and ends
  // in plain aborted.
  const ROW rows[] = {{"6.1.50r161033", "restoring", true, "aborted"},
                      {"7.0.18r162988", "restoring", true, "aborted-saved"},
                      {"7.1.4r165100", "running", true, "aborted"},
                      {"7.1.4r165100", "restoring", false, "aborted"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.state);
    TEMP_DIR home;
    REGISTRY reg;
    reg.home = home.path();
    MACHINE m;
    m.uuid = "0b1c2d3e-0000-4000-8000-000000000001";
    m.state = row.state;
    m.vm_pid = gone;
    // Only the path is set; the test creates no such file.
    if (row.saved_state) m.state_file = home.file("saved.sav");
    reg.machines.push_back(m);
    EXPECT_TRUE(reg.reap_dead_sessions(1000, row.version));
    EXPECT_EQ(row.expected, reg.machines[0].state);
    // The pid is cleared together with the state, so the machine no longer points at a process
    // number the system may hand out again.
    EXPECT_EQ(0, reg.machines[0].vm_pid);
  }
}

TEST_F(StandinVersions, NicCounterNamesByVersion) {
  struct ROW {
    const char* version;
    const char* device;     // what /Devices/*/ReceiveBytes finds
    const char* published;  // the /Public copy, "" for none
  };
  const ROW rows[] = {{k43, "/Devices/E1k0/ReceiveBytes", ""},
                      {k52, "/Devices/E1k0/ReceiveBytes", "/Public/Net/E1k0/BytesReceived"},
                      {k71, "/Devices/e1000#0/ReceiveBytes", "/Public/NetAdapter/0/BytesReceived"}};
  // The card type decides the device part of the counter name; an 82540EM is an E1000 card, hence
  // E1k0 and e1000#0 in the rows.
  ASSERT_EQ(0, vbm({"modifyvm", "vm", "--nic1", "nat", "--nictype1", "82540EM"}).exit_status);
  // Written once and played again at each start: the guest receives 1000 bytes at time 0, so every
  // row waits for a counter of exactly 1000.
  home.write("guest.txt", "0 net 1000 2000\n");
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    std::vector<std::string> env = {row.version};
    ASSERT_EQ(0, vbm({"startvm", "vm", "--type", "headless"}, env).exit_status);
    std::string matched;
    // The guest runs in its own process, so the traffic may not have been counted yet when startvm
    // returns.
    ASSERT_TRUE(wait_until([&] {
      matched = vbm({"debugvm", "vm", "statistics", "--pattern", "/Devices/*/ReceiveBytes"}, env).out;
      return matched.find("c=\"1000\"") != std::string::npos;
    })) << matched;
    EXPECT_NE(std::string::npos, matched.find(std::string("name=\"") + row.device + "\"")) << matched;
    // The pattern must keep the /Public copy out, or a caller adding up the matches would count
    // the same bytes twice.
    EXPECT_EQ(std::string::npos, matched.find("/Public/")) << matched;
    // Without a pattern all counters are listed, which is where the published copy shows up with
    // the same value.
    std::string all = vbm({"debugvm", "vm", "statistics"}, env).out;
    if (*row.published) {
      EXPECT_NE(std::string::npos, all.find(std::string("c=\"1000\" unit=\"bytes\" name=\"") + row.published))
          << all;
    } else {
      EXPECT_EQ(std::string::npos, all.find("/Public/")) << all;
    }
    ASSERT_EQ(0, vbm({"controlvm", "vm", "poweroff"}, env).exit_status);
  }
}

TEST(StandinProfile, GuestLogPrefixAndUnreadableVersion) {
  EXPECT_EQ("Guest Log: ", standin_profile("4.3.12r93733").guest_log_prefix);
  EXPECT_EQ("VMMDev: Guest Log: ", standin_profile("5.0.0r101573").guest_log_prefix);
  // A version string that can't be parsed falls back to 4.3, including its option spellings:
  // --portcount is known and --sataportcount is not.
  STANDIN_PROFILE odd = standin_profile("garbage");
  EXPECT_EQ(4, odd.major);
  EXPECT_EQ(3, odd.minor);
  EXPECT_TRUE(odd.port_count_option);
  EXPECT_FALSE(odd.sata_port_count_option);
}

}  // namespace
