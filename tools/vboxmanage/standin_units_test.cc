// Unit tests of the stand-in's parts that need no process: settings files,
// fault rules, guest scripts, journal records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/temp_dir.h"
#include "tools/vboxmanage/guest_script.h"
#include "tools/vboxmanage/kv_file.h"
#include "tools/vboxmanage/standin_faults.h"
#include "tools/vboxmanage/standin_journal.h"
#include "tools/vboxmanage/standin_model.h"

TEST(KvFile, RoundTripKeepsAwkwardValues) {
  TEMP_DIR dir;
  KV_FILE kv;
  kv.set("plain", "value");
  // These characters have a meaning in XML, so they come back intact only if saving escapes them
  // and loading undoes it.
  kv.set("quotes", "say \"hi\" & <bye>");
  // XML readers turn a literal newline or tab inside an attribute into a blank, so these need
  // escapes as well, or the lines would run together.
  kv.set("lines", "one\ntwo\tthree\r");
  // An empty value must come back as an entry and not be dropped; the comparison of the whole item
  // lists below would show the loss.
  kv.set("empty", "");
  kv.set_int("number", -42);
  ASSERT_EQ(0, kv_save(dir.file("x.xml"), kv, "VirtualBox"));
  KV_FILE back;
  ASSERT_EQ(0, kv_load(dir.file("x.xml"), back));
  EXPECT_EQ(kv.items, back.items);
  EXPECT_EQ(-42, back.get_int("number"));
  // The fallback is for a key that is absent, so it tells a missing setting from a stored one.
  EXPECT_EQ("fallback", back.get("missing", "fallback"));
}

TEST(KvFile, DamagedOrMissingFilesAreReported) {
  TEMP_DIR dir;
  KV_FILE kv;
  // A missing file gives -108 and unusable content gives -112 below, so callers can tell the two
  // apart.
  EXPECT_EQ(-108, kv_load(dir.file("none.xml"), kv));
  struct {
    const char* name;
    const char* text;
  } rows[] = {
      {"not ours", "hello world\n"},
      {"cut attribute", "<VirtualBox>\n  <S k=\"a\" v=\"unterminated\n</VirtualBox>\n"},
      {"empty", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("bad.xml", row.text);
    // An empty file counts as damaged, not as a file with no settings. The cut attribute still has
    // its closing root tag, so finding that tag is not enough to accept a file.
    EXPECT_EQ(-112, kv_load(dir.file("bad.xml"), kv));
  }
}

TEST(MachineRecord, SettingsSurviveTheFile) {
  TEMP_DIR dir;
  MACHINE m;
  m.uuid = new_uuid();
  // The quotes here, the line break in the description and the blank in the disk's path are the
  // characters most likely to be lost on the way through the file.
  m.name = "vm \"one\"";
  m.description = "line1\nline2";
  m.nics[0].attachment = "nat";
  // The empty guest address sits between the host address and the ports. If loading dropped empty
  // fields, the later ones would move up by one; the checks on guest_ip and host_port below catch
  // that.
  m.nics[0].rules.push_back({"corvane", "tcp", "127.0.0.1", "", 5555, 80});
  m.controllers.push_back({"Hard Disk Controller", "ide", "PIIX4", 2, 0, false, true});
  m.attachments.push_back({"Hard Disk Controller", 0, 0, "hdd", "u-1", "/a b/disk.vdi", "VDI"});
  // 1.5 and 3.25 have exact binary forms, so a faithful round trip gives back equal numbers.
  m.snapshots.push_back({"s1", "tarvo_5", "", "", 1.5, true, 3.25});
  m.current_snapshot = "s1";
  m.state = "paused";
  KV_FILE kv;
  machine_to_kv(m, kv);
  ASSERT_EQ(0, kv_save(dir.file("m.vbox"), kv, "VirtualBox"));
  MACHINE back;
  ASSERT_EQ(0, load_machine_file(dir.file("m.vbox"), back));
  EXPECT_EQ(m.name, back.name);
  EXPECT_EQ(m.description, back.description);
  // The size is asserted before the first element is used, because indexing an empty vector is
  // undefined.
  ASSERT_EQ(1u, back.nics[0].rules.size());
  EXPECT_EQ(5555, back.nics[0].rules[0].host_port);
  EXPECT_EQ("", back.nics[0].rules[0].guest_ip);
  ASSERT_EQ(1u, back.attachments.size());
  EXPECT_EQ("/a b/disk.vdi", back.attachments[0].location);
  ASSERT_EQ(1u, back.snapshots.size());
  EXPECT_DOUBLE_EQ(3.25, back.snapshots[0].guest_time);
  EXPECT_TRUE(back.snapshots[0].online);
  EXPECT_EQ("paused", back.state);
}

TEST(Uuid, FormatAndBraces) {
  std::string u = new_uuid();
  EXPECT_TRUE(is_uuid(u)) << u;
  EXPECT_TRUE(is_uuid("{" + u + "}"));
  EXPECT_EQ(u, strip_braces("{" + u + "}"));
  EXPECT_FALSE(is_uuid("vm1"));
  // Dropping one character leaves 35 of the 36 that a UUID in text form has, so a near miss must
  // be refused too.
  EXPECT_FALSE(is_uuid(u.substr(1)));
  EXPECT_NE(u, new_uuid());
}

TEST(SanitiseFileName, NamesCannotLeaveTheirFolder) {
  // A slash becomes an underscore, so "a/b" stays one name. "." and ".." get one in front because
  // they would name a directory, and an empty name becomes "_" so that there is a name at all.
  struct {
    const char* name;
    const char* expect;
  } rows[] = {{"vm1", "vm1"}, {"a/b", "a_b"}, {"..", "_.."}, {".", "_."}, {"", "_"}, {"x:y*z?", "x_y_z_"},
              {"tab\there", "tab_here"}, {"with space", "with space"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expect, sanitise_file_name(row.name));
  }
}

TEST(IsoTime, NineDigitsAndOptionalZ) {
  // A double of this size has steps of about 0.00000024 seconds, so the stored value is really
  // near .394999981. The expected zeros require rounding to fewer digits before padding to nine.
  EXPECT_EQ("2015-07-15T21:20:06.395000000", iso_time(1436995206.395, false));
  EXPECT_EQ("2015-07-15T21:20:06.395000000Z", iso_time(1436995206.395, true));
}

TEST(FaultRules, ParseWordsAndValues) {
  std::vector<std::string> errors;
  // The comment and the blank line must yield neither a rule nor an error, which leaves seven
  // rules from nine lines. Each line mixes different words, so one that swallows its neighbour's
  // value shows up in the checks.
  auto rules = parse_fault_rules(
      "# comment line\n"
      "\n"
      "\"showvminfo *\" first 2 code E_ACCESSDENIED text \"The object is not ready\"\n"
      "\"controlvm * pause\" call 3 code 0x80bb0007\n"
      "\"*\" gfrom 10 hang\n"
      "\"list hostinfo\" output \"a\\0b\\n\" exit 0\n"
      "\"startvm *\" pieces 4 0.01 delay 0.5 signal-after KILL\n"
      "\"controlvm * poweroff\" stick stopping 3 lock 2 inaccessible\n"
      "\"showvminfo *\" notready 5 nul quiet append \"x\"\n",
      errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(7u, rules.size());
  EXPECT_EQ("showvminfo *", rules[0].pattern);
  EXPECT_EQ(FAULT_WHEN::FIRST, rules[0].when);
  EXPECT_EQ(2, rules[0].count);
  EXPECT_EQ("The object is not ready", rules[0].message);
  // A rule with a result code answers in place of the command. Rule 4 below changes just the
  // delivery, with pieces, a delay and a signal, so there the command must still run.
  EXPECT_TRUE(rules[0].replaces_command());
  EXPECT_EQ(FAULT_WHEN::ONLY, rules[1].when);
  EXPECT_EQ(FAULT_WHEN::GLOBAL_FROM, rules[2].when);
  EXPECT_TRUE(rules[2].hang);
  // The length is given because the text holds a zero byte: 'a', zero, 'b' and newline make 4,
  // while a plain literal would stop after the 'a'.
  EXPECT_EQ(std::string("a\0b\n", 4), rules[3].output);
  EXPECT_EQ(0, rules[3].exit_status);
  EXPECT_EQ(4u, rules[4].piece_size);
  EXPECT_DOUBLE_EQ(0.5, rules[4].delay);
  EXPECT_EQ(9, rules[4].signal_after);
  EXPECT_FALSE(rules[4].replaces_command());
  EXPECT_EQ("stopping", rules[5].stick_state);
  EXPECT_EQ(3, rules[5].stick_calls);
  EXPECT_EQ(2, rules[5].lock_calls);
  EXPECT_TRUE(rules[5].inaccessible);
  EXPECT_EQ(5, rules[6].notready_lines);
  EXPECT_TRUE(rules[6].nul && rules[6].quiet);
}

TEST(FaultRules, BadLinesAreReportedAndSkipped) {
  // Each row has one mistake: an unknown word, a missing or negative count, an unknown signal, an
  // exit status above 255, an open quote, or a zero where a positive number is needed.
  const char* rows[] = {
      "\"x\" frobnicate",  "\"x\" first",        "\"x\" first -1", "\"x\" signal NOPE",
      "\"x\" exit 300",    "\"unterminated",     "\"x\" pieces 0 1", "\"x\" lock 0",
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    std::vector<std::string> errors;
    auto rules = parse_fault_rules(std::string(row) + "\n", errors);
    // A bad line must be dropped whole. Keeping the part read before the mistake would leave a
    // rule that matches calls but does something else than was written.
    EXPECT_TRUE(rules.empty());
    EXPECT_EQ(1u, errors.size());
  }
}

TEST(FaultRules, WhichCallsFire) {
  struct {
    const char* name;
    FAULT_WHEN when;
    // Hits counts the calls that matched the rule and global counts all calls, both including the
    // current one and starting at 1. Most rows give the two different values, so reading the wrong
    // counter fails: "first 2, hit 2" has global 9 and must still fire.
    long long count, hits, global;
    bool fires;
  } rows[] = {
      {"always", FAULT_WHEN::ALWAYS, 0, 7, 7, true},
      {"first 2, hit 2", FAULT_WHEN::FIRST, 2, 2, 9, true},
      {"first 2, hit 3", FAULT_WHEN::FIRST, 2, 3, 9, false},
      {"call 3, hit 3", FAULT_WHEN::ONLY, 3, 3, 1, true},
      {"call 3, hit 4", FAULT_WHEN::ONLY, 3, 4, 1, false},
      {"from 3, hit 2", FAULT_WHEN::FROM, 3, 2, 1, false},
      {"from 3, hit 9", FAULT_WHEN::FROM, 3, 9, 1, true},
      {"gcall 5, call 5", FAULT_WHEN::GLOBAL_ONLY, 5, 1, 5, true},
      {"gcall 5, call 6", FAULT_WHEN::GLOBAL_ONLY, 5, 1, 6, false},
      {"gfirst 1, call 1", FAULT_WHEN::GLOBAL_FIRST, 1, 1, 1, true},
      {"gfrom 4, call 3", FAULT_WHEN::GLOBAL_FROM, 4, 1, 3, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FAULT_RULE r;
    r.when = row.when;
    r.count = row.count;
    EXPECT_EQ(row.fires, fault_fires(r, row.hits, row.global));
  }
}

TEST(FaultRules, PatternsSpanBlanksAndSlashes) {
  EXPECT_TRUE(fault_pattern_matches("showvminfo *", "showvminfo vm 1 --machinereadable"));
  EXPECT_TRUE(fault_pattern_matches("*--medium /tmp/*", "storageattach vm --medium /tmp/a/b.vdi"));
  // A pattern has to cover the whole command line. Without a trailing star, "showvminfo" does not
  // match a call that has arguments.
  EXPECT_FALSE(fault_pattern_matches("showvminfo", "showvminfo vm"));
  EXPECT_TRUE(fault_pattern_matches("controlvm ? pause", "controlvm v pause"));
}

TEST(GuestScript, EventsSortedSettingsRead) {
  std::vector<std::string> errors;
  // Of the eight lines, four are settings and four are timed events. The event at 1.5 is written
  // before the one at 0.25, so the checks below pass only if the events are sorted by time.
  GUEST_SCRIPT g = parse_guest_script(
      "start-delay 0.2\n"
      "cpu 10\n"
      "floppy-reader off\n"
      "powerup-fail VERR_VMX_NO_VMX\n"
      "1.5 log \"second\"\n"
      "0.25 log \"first\"\n"
      "2 file out/x.txt \"data\"\n"
      "3 poweroff\n",
      errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_DOUBLE_EQ(0.2, g.start_delay);
  EXPECT_DOUBLE_EQ(10, g.cpu_percent);
  EXPECT_FALSE(g.reads_floppy);
  EXPECT_EQ("VERR_VMX_NO_VMX", g.powerup_error);
  ASSERT_EQ(4u, g.events.size());
  EXPECT_EQ("first", g.events[0].args[0]);
  EXPECT_DOUBLE_EQ(0.25, g.events[0].at);
  EXPECT_EQ("second", g.events[1].args[0]);
  EXPECT_EQ("file", g.events[2].action);
  EXPECT_EQ("poweroff", g.events[3].action);
}

TEST(GuestScript, BadLinesAreReported) {
  // The rows cover an unknown action, missing and surplus arguments, a negative time, an unknown
  // setting and an open quote.
  const char* rows[] = {"1 dance", "1 log", "1 poweroff now", "-1 log x", "bogus 1", "1 log \"open", "1 hardlink x"};
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    std::vector<std::string> errors;
    GUEST_SCRIPT g = parse_guest_script(std::string(row) + "\n", errors);
    // The line must add no event, and the single error below shows that one mistake is not
    // reported twice.
    EXPECT_TRUE(g.events.empty());
    EXPECT_EQ(1u, errors.size());
  }
}

TEST(GuestScript, PowerUpTexts) {
  EXPECT_EQ("VT-x is not available (VERR_VMX_NO_VMX)", powerup_failure_text("VERR_VMX_NO_VMX"));
  EXPECT_EQ("VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)",
            powerup_failure_text("VERR_VMX_MSR_ALL_VMX_DISABLED"));
  EXPECT_EQ("VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"
            "VirtualBox can't operate in VMX root mode. Please disable the KVM kernel extension, recompile your "
            "kernel and reboot (VERR_VMX_IN_VMX_ROOT_MODE)",
            powerup_failure_text("VERR_VMX_IN_VMX_ROOT_MODE"));
  EXPECT_EQ("AMD-V is disabled in the BIOS (or by the host OS) (VERR_SVM_DISABLED)",
            powerup_failure_text("VERR_SVM_DISABLED"));
  // A code without a text of its own must still be named in parentheses, so the message never
  // hides which failure was asked for.
  EXPECT_NE(std::string::npos, powerup_failure_text("VERR_SOMETHING_ELSE").find("(VERR_SOMETHING_ELSE)"));
}

TEST(Journal, RecordsRoundTrip) {
  JOURNAL_RECORD r;
  r.call = 12;
  r.time = 1700000000.25;
  r.pid = 100;
  r.ppid = 99;
  r.parent = "corvane";
  r.cwd = "/slot dir";
  r.vbox_user_home = "";
  r.home = "/h";
  // The last argument holds a newline, a backslash and a tab, which must be escaped in JSON, and
  // an earlier one holds quotes.
  r.argv = {"VBoxManage", "-q", "modifyvm", "vm \"x\"", "--description", "a\nb\\c\t"};
  r.fds = {{0, "/dev/null"}, {1, "pipe:[1]"}, {7, "/tmp/leak"}};
  r.fault = "\"showvminfo *\" code E_ACCESSDENIED";
  r.exit_status = 1;
  // The explicit length keeps the zero byte and the 'y' after it; output is stored as bytes and
  // must not end at the zero.
  r.out = std::string("x\0y", 3);
  r.err = "VBoxManage: error: \x01";
  std::string line = journal_to_json(r);
  // The journal is read line by line, so a raw newline from an argument would cut one record into
  // two unreadable halves.
  EXPECT_EQ(std::string::npos, line.find('\n'));
  JOURNAL_RECORD back;
  ASSERT_TRUE(journal_from_json(line, back));
  EXPECT_EQ(r.argv, back.argv);
  EXPECT_EQ(r.call, back.call);
  EXPECT_EQ(r.cwd, back.cwd);
  EXPECT_EQ(r.fault, back.fault);
  EXPECT_EQ(r.out, back.out);
  EXPECT_EQ(r.err, back.err);
  ASSERT_EQ(3u, back.fds.size());
  EXPECT_EQ(7, back.fds[2].fd);
  EXPECT_EQ("/tmp/leak", back.fds[2].target);
  EXPECT_EQ(1, back.exit_status);
}

TEST(Journal, UnreadableLinesAreSkipped) {
  TEMP_DIR dir;
  JOURNAL_RECORD r;
  r.call = 1;
  // Two good records enclose a line that is not JSON and one that is cut short. Finding both shows
  // that reading goes on after damage instead of stopping at it.
  dir.write("j.txt", journal_to_json(r) + "\nnot json\n{\"call\":\n" + journal_to_json(r) + "\n");
  EXPECT_EQ(2u, read_journal(dir.file("j.txt")).size());
}
