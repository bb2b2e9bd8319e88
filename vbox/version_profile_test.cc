// The version text as VBoxManage prints it, and the rules each version
// brings.
#include "vbox/version_profile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// ASSERT_TRUE ends the whole test at the first refused row, because the numbers compared after it
// would only be the struct's defaults. The EXPECT lines let the other rows run on, and
// SCOPED_TRACE names the text that failed.
TEST(VersionProfile, ParsesTheVersionLine) {
  struct ROW {
    const char* output;
    int major, minor, release;
  };
  // The long warning has "(5.10.0)" in the middle of a line, yet 4.3.12 is expected, so digits
  // inside a line must not be taken for the version. In the last row 99999999999 does not fit an
  // int: it is held at 2147483647, neither wrapped nor refused, and the 2 and 1 after it are still
  // read.
  const ROW rows[] = {
      {"4.3.12r93733\n", 4, 3, 12},
      {"4.3.36_Ubuntur105129\n", 4, 3, 36},
      {"7.1.0_BETA2r164105\n", 7, 1, 0},
      {"6.1.0_RC1r134891\n", 6, 1, 0},
      {"5.2.44_OSEr139111\r\n", 5, 2, 44},
      {"7.0.18r162988", 7, 0, 18},  // no line end
      // The Linux wrapper's warnings come first on standard output.
      {"WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
       "         available for the current kernel (5.10.0) or it failed to\n"
       "         load. Please recompile the kernel module and install it by\n\n"
       "           sudo /sbin/vboxconfig\n\n"
       "         You will not be able to start VMs until this problem is fixed.\n"
       "4.3.12r93733\n",
       4, 3, 12},
      {"WARNING: Environment variable LOGNAME or USER does not correspond to effective user "
       "id.\n7.0.18r162988\n",
       7, 0, 18},
      {"99999999999.2.1r1\n", 2147483647, 2, 1},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.output);
    // Made anew for each row, so numbers left by the row before cannot make this one pass.
    VBOX_VERSION v;
    ASSERT_TRUE(parse_vbox_version(row.output, v));
    EXPECT_EQ(v.major, row.major);
    EXPECT_EQ(v.minor, row.minor);
    EXPECT_EQ(v.release, row.release);
  }
}

TEST(VersionProfile, RefusesTextsWithoutAVersionLine) {
  // Each text breaks one condition of a version line. "4.3.-1" shows that a sign is not part of a
  // number, and "4..3.1" that an empty number is not skipped to reach three others.
  const char* const bad[] = {
      "",
      "\n\n",
      "WARNING: ...4.3.6\n",            // the number is not at a line's start
      "VBoxManage: error: (0x80080005)\n",
      "4.3\n",                          // two numbers
      "4.3.x\n",
      "4..3.1\n",
      "4.3.-1\n",
      " 4.3.12r1\n",                    // not at the line's start
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    VBOX_VERSION v;
    // A mark that is neither the default 0 nor a number in these texts. A parser that stored the 4
    // of "4.3.x" before it failed on the x, or that cleared the struct first, would lose the 9.
    v.major = 9;
    EXPECT_FALSE(parse_vbox_version(text, v));
    EXPECT_EQ(v.major, 9);  // left as it was
    EXPECT_FALSE(vbox_profile_from_output(text).known);
  }
  // The first line that starts with a digit decides, even when it is bad.
  VBOX_VERSION v;
  // The search ends at "4.x", although the next line alone would be accepted.
  EXPECT_FALSE(parse_vbox_version("4.x\n4.3.12r1\n", v));
  EXPECT_TRUE(parse_vbox_version("4.3.12r1\n5.0.0r1\n", v));
  // The 4 comes from the first of two good lines; a parser that kept the last one would give 5.
  EXPECT_EQ(v.major, 4);
}

// Every rule, version by version. A rule whose boundary moved by one
// release, or that read the wrong number, changes a row here.
TEST(VersionProfile, RulesByVersion) {
  struct ROW {
    const char* version;
    const char* port_count;
    bool bandwidth_groups;
    const char* audio;
    const char* pack;
    const char* other_pack;
    bool software_virtualization;
    bool xdg_user_home;
    const char* processes;
  };
  const char* kOld = "Oracle VM VirtualBox Extension Pack";
  const char* kNew = "Oracle VirtualBox Extension Pack";
  const char* k4 = "virtualbox/vboxheadless";
  const char* k61 = "virtualboxvm/vboxheadless";
  // The rows stand in pairs on both sides of a boundary: 4.2.0 and 4.2.1 for bandwidth groups,
  // 6.0.24 and 6.1.0 for software virtualisation and the process names, 7.0.5 and 7.0.6 for the
  // audio fragment. A new rule needs the last release before it and the first one with it, or a
  // shifted boundary goes unnoticed.
  const ROW rows[] = {
      {"4.1.44r104951", "--sataportcount 1 ", false, "--audio none ", kOld, "", true, false, k4},
      {"4.2.0r80737", "--sataportcount 1 ", false, "--audio none ", kOld, "", true, false, k4},
      {"4.2.1r81108", "--sataportcount 1 ", true, "--audio none ", kOld, "", true, false, k4},
      {"4.2.38r122592", "--sataportcount 1 ", true, "--audio none ", kOld, "", true, false, k4},
      {"4.3.0r89960", "--portcount 1 ", true, "--audio none ", kOld, "", true, true, k4},
      {"4.3.12r93733", "--portcount 1 ", true, "--audio none ", kOld, "", true, true, k4},
      {"5.2.44r139111", "--portcount 1 ", true, "--audio none ", kOld, "", true, true, k4},
      {"6.0.24r139119", "--portcount 1 ", true, "--audio none ", kOld, "", true, true, k4},
      {"6.1.0r135406", "--portcount 1 ", true, "--audio none ", kOld, "", false, true, k61},
      {"6.1.50r161033", "--portcount 1 ", true, "--audio none ", kOld, "", false, true, k61},
      {"7.0.0r153978", "--portcount 1 ", true, "--audio none ", kOld, kNew, false, true, k61},
      {"7.0.5r155017", "--portcount 1 ", true, "--audio none ", kOld, kNew, false, true, k61},
      {"7.0.6r155176", "--portcount 1 ", true, "--audio-enabled off ", kOld, kNew, false, true,
       k61},
      {"7.0.18r162988", "--portcount 1 ", true, "--audio-enabled off ", kOld, kNew, false, true,
       k61},
      {"7.1.0r164728", "--portcount 1 ", true, "--audio-enabled off ", kNew, "", false, true,
       k61},
      {"7.1.4r165100", "--portcount 1 ", true, "--audio-enabled off ", kNew, "", false, true,
       k61},
      // 7.2 sends and reads what 7.1 does.
      {"7.2.0r170228", "--portcount 1 ", true, "--audio-enabled off ", kNew, "", false, true,
       k61},
      {"7.2.18r175137", "--portcount 1 ", true, "--audio-enabled off ", kNew, "", false, true,
       k61},
      {"7.2.97r173858", "--portcount 1 ", true, "--audio-enabled off ", kNew, "", false, true,
       k61},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    VBOX_PROFILE p = vbox_profile_from_output(row.version);
    // An unreadable text gives the oldest profile, which would match the 4.1.44 and 4.2.0 rows in
    // all the other fields; only this check tells the two cases apart.
    EXPECT_TRUE(p.known);
    // The fields are char pointers, so EXPECT_EQ would compare addresses. The text comparison also
    // covers the space that ends each fragment.
    EXPECT_STREQ(p.port_count_fragment, row.port_count);
    EXPECT_EQ(p.bandwidth_groups, row.bandwidth_groups);
    EXPECT_STREQ(p.audio_off_fragment, row.audio);
    EXPECT_STREQ(p.extension_pack_name, row.pack);
    EXPECT_STREQ(p.extension_pack_other_name, row.other_pack);
    EXPECT_EQ(p.software_virtualization, row.software_virtualization);
    EXPECT_EQ(p.xdg_user_home, row.xdg_user_home);
    EXPECT_STREQ(p.vm_process_names, row.processes);
  }
}

// The rules that came with 4.3 and with the 7.2 releases.
TEST(VersionProfile, DescriptionRemoteDesktopAndKvmRules) {
  struct ROW {
    const char* version;
    bool description;
    bool remote_desktop_in_base;
    bool shares_vtx, shares_amdv, must_hold, freezes;
  };
  // The flags switch on at different releases: VT-x sharing at 7.2.2, AMD-V sharing and the
  // built-in remote desktop at 7.2.6, the need for KVM to hold the extensions at 7.2.10. The
  // freeze flag is true for 7.2.10 and false again at 7.2.12, so it is no "from here on" rule, and
  // 7.3.10 shows that the release number alone must not set it. Releases compare as numbers: as
  // text, "10" would sort before "2".
  const ROW rows[] = {
      {"4.2.38r122592", false, false, false, false, false, false},
      {"4.3.0r89960", true, false, false, false, false, false},
      {"7.1.16r172425", true, false, false, false, false, false},
      {"7.2.0r170228", true, false, false, false, false, false},
      {"7.2.2r170484", true, false, true, false, false, false},
      {"7.2.4r170995", true, false, true, false, false, false},
      {"7.2.6r172322", true, true, true, true, false, false},
      {"7.2.8r173730", true, true, true, true, false, false},
      {"7.2.10r174066", true, true, true, true, true, true},
      {"7.2.10_RPMFUSIONr174066", true, true, true, true, true, true},
      {"7.2.12r174271", true, true, true, true, true, false},
      {"7.2.18r175137", true, true, true, true, true, false},
      {"7.2.97r173858", true, true, true, true, true, false},
      {"8.0.0r1", true, true, true, true, true, false},
      {"7.3.10r1", true, true, true, true, true, false},  // 10 of another line
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    VBOX_PROFILE p = vbox_profile_from_output(row.version);
    EXPECT_EQ(p.description_option, row.description);
    EXPECT_EQ(p.remote_desktop_in_base, row.remote_desktop_in_base);
    EXPECT_EQ(p.kvm_shares_vtx, row.shares_vtx);
    EXPECT_EQ(p.kvm_shares_amdv, row.shares_amdv);
    EXPECT_EQ(p.kvm_must_hold_extensions, row.must_hold);
    EXPECT_EQ(p.kvm_override_freezes_host, row.freezes);
  }
}

TEST(VersionProfile, UnreadableVersionKeepsTheOldestForms) {
  VBOX_PROFILE p = vbox_profile_from_output("VBoxManage: error: (0x80080005)\n");
  // The expected values come from a real 4.2.0 text instead of literals, so this test checks that
  // the fallback and the table agree, while RulesByVersion pins the values themselves.
  VBOX_PROFILE oldest = vbox_profile_from_output("4.2.0r80737\n");
  EXPECT_FALSE(p.known);
  EXPECT_STREQ(p.port_count_fragment, oldest.port_count_fragment);
  EXPECT_EQ(p.bandwidth_groups, oldest.bandwidth_groups);
  EXPECT_STREQ(p.audio_off_fragment, oldest.audio_off_fragment);
  EXPECT_STREQ(p.extension_pack_name, oldest.extension_pack_name);
  EXPECT_EQ(p.software_virtualization, oldest.software_virtualization);
  EXPECT_EQ(p.xdg_user_home, oldest.xdg_user_home);
  EXPECT_STREQ(p.vm_process_names, oldest.vm_process_names);
}

TEST(VersionProfile, NewerThanIsStrict) {
  VBOX_VERSION v;
  v.major = 4;
  v.minor = 2;
  v.release = 0;
  EXPECT_FALSE(version_newer_than(v, 4, 2, 0));
  // The first number that differs decides: minor 2 beats 1, so release 0 against 99 no longer
  // matters.
  EXPECT_TRUE(version_newer_than(v, 4, 1, 99));
  EXPECT_FALSE(version_newer_than(v, 4, 2, 1));
  EXPECT_TRUE(version_newer_than(v, 3, 99, 99));
  // The same rule the other way round: major 4 is below 5, and the larger minor, 2 against 0, does
  // not make up for it.
  EXPECT_FALSE(version_newer_than(v, 5, 0, 0));
}

}  // namespace
