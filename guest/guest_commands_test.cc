// The guest kit's commands end to end on an image file and a folder, as the
// wrapper's side sees them; and the built program itself: static, and
// talking to a host channel from a clean environment.
#include "guest/guest_commands.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "floppyio/floppyio.h"
#include "testlib/temp_dir.h"

namespace {

// Runs the commands in process against a temporary image file and folder, then the built program
// as a child process. In the fixture, host and options.floppy name the same image, so what one
// side sends is what the other receives; files in the shared folder are read back directly. Each
// run sets only the command and its arguments, while the paths, the kept copy and the queue stay
// across the runs of one test, and several tests rely on that order. The GuestProgram tests make
// their own image and pass its path through the environment.
class GuestCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    host.reset(new FloppyIO(dir.file("floppy.img"), 0));
    options.floppy = dir.file("floppy.img");
    options.share = dir.file("shared");
    options.cache = dir.file("run/floppy.txt");
    options.queue = dir.file("run/queue");
    // The system keeps the folder mounted (--mount none).
    mkdir(options.share.c_str(), 0755);
  }
  // A successful command may leave err untouched, so both strings are cleared here; otherwise a
  // check could match text of an earlier run.
  int run(const std::string& command, std::vector<std::string> args, FILE* in = nullptr) {
    options.command = command;
    options.args = std::move(args);
    out.clear();
    err.clear();
    return run_guest_command(options, in, out, err);
  }
  TEMP_DIR dir;
  std::unique_ptr<FloppyIO> host;
  GUEST_OPTIONS options;
  std::string out, err;
};

// The short form as the wrapper writes it.
std::string short_form(int hostid) {
  // Six lines in the order the lookup requires. The final newline does not count as a seventh
  // line.
  return "TARVO_USERNAME=Ann\nTARVO_AUTHENTICATOR=abc\nTARVO_USERID=42\nTARVO_HOSTID=" +
         std::to_string(hostid) + "\nTARVO_USER_TOTAL_CREDIT=1\nTARVO_HOST_TOTAL_CREDIT=2\n";
}

TEST_F(GuestCommands, InitTakesTheMessageAndKeepsItForLaterReaders) {
  EXPECT_EQ(run("init", {}), GUEST_NO_MESSAGE);
  EXPECT_NE(err.find("no message from the host"), std::string::npos) << err;
  // send returns the byte count: 49 characters of XML and the newline make 50.
  ASSERT_EQ(host->send("<app_init_data><hostid>7</hostid></app_init_data>\n"), 50);
  ASSERT_EQ(run("init", {}), GUEST_OK) << err;
  EXPECT_EQ(out, "<app_init_data><hostid>7</hostid></app_init_data>\n");
  // The floppy is empty now; the kept copy answers.
  ASSERT_EQ(run("value", {"hostid"}), GUEST_OK) << err;
  EXPECT_EQ(out, "7\n");
  // A newer message replaces the kept one.
  host->send(short_form(8));
  ASSERT_EQ(run("value", {"TARVO_HOSTID"}), GUEST_OK) << err;
  EXPECT_EQ(out, "8\n");
  // The XML with its hostid element is gone from the kept copy, and the short form's names are
  // compared exactly, case included.
  EXPECT_EQ(run("value", {"hostid"}), GUEST_NO_VALUE);
  EXPECT_EQ(dir.read("run/floppy.txt"), short_form(8));
}

TEST_F(GuestCommands, TheKeptCopyIsTheUsersAlone) {
  // It holds the authenticator; the umask must not open it up.
  mode_t saved = umask(0);
  // With umask 0 the mode asked of open or mkdir is granted in full, so access for group or others
  // would show up if the code asked for it.
  host->send(short_form(7));
  int rc = run("init", {});
  // Restored before the first ASSERT, which on failure would leave the test and let umask 0 reach
  // later ones.
  umask(saved);
  ASSERT_EQ(rc, GUEST_OK) << err;
  struct stat st;
  ASSERT_EQ(stat(options.cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.file("run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(GuestCommands, AMessageThatCannotBeKeptStaysOnTheFloppyAndIsReported) {
  // A directory where the copy goes: rename cannot replace it, for root too.
  ASSERT_EQ(mkdir(dir.file("run").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(options.cache.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((options.cache + "/inside").c_str(), 0700), 0);
  host->send(short_form(7));
  // The mailbox reports MAILBOX_NOT_KEPT, which current_message turns into a failure without
  // looking for a kept copy.
  EXPECT_EQ(run("value", {"TARVO_HOSTID"}), GUEST_FAILED);
  EXPECT_NE(err.find("keep the message in " + options.cache), std::string::npos) << err;
  EXPECT_EQ(out, "");
  // The host's message is still there for a later reader.
  ASSERT_EQ(rmdir((options.cache + "/inside").c_str()), 0);
  ASSERT_EQ(rmdir(options.cache.c_str()), 0);
  ASSERT_EQ(run("value", {"TARVO_HOSTID"}), GUEST_OK) << err;
  EXPECT_EQ(out, "7\n");
}

TEST_F(GuestCommands, AFloppyFailureIsToldEvenWhenTheKeptCopyAnswers) {
  host->send(short_form(7));
  ASSERT_EQ(run("init", {}), GUEST_OK) << err;
  // A missing device gives a result other than MAILBOX_EMPTY, which is what makes current_message
  // add its warning. The cache path is unchanged, so the copy still answers.
  options.floppy = dir.file("no_fd0");
  ASSERT_EQ(run("value", {"TARVO_HOSTID"}), GUEST_OK) << err;
  EXPECT_EQ(out, "7\n");
  EXPECT_NE(err.find("no such floppy device"), std::string::npos) << err;
}

TEST_F(GuestCommands, ATrickleUpOfAPendingNameIsQueuedNotReplaced) {
  ASSERT_EQ(run("trickle", {"trickle_up", "first"}), GUEST_OK) << err;
  ASSERT_EQ(run("trickle", {"trickle_up", "second"}), GUEST_OK) << err;
  EXPECT_NE(err.find("trickle-up trickle_up queued"), std::string::npos) << err;
  EXPECT_EQ(dir.read("shared/trickle_up"), "first");
  // Removing the file plays the host taking the first trickle-up; the next write, here of another
  // name, then places the queued one.
  ASSERT_EQ(unlink(dir.file("shared/trickle_up").c_str()), 0);
  ASSERT_EQ(run("complete", {"job_done"}), GUEST_OK) << err;
  EXPECT_EQ(dir.read("shared/trickle_up"), "second");
}

TEST_F(GuestCommands, FilesForTheWrapperLandInTheShare) {
  ASSERT_EQ(run("fraction", {"0.25"}), GUEST_OK) << err;
  EXPECT_EQ(dir.read("shared/fraction_done"), "0.250000\n");
  options.fraction_file = "progress.txt";
  ASSERT_EQ(run("fraction", {"1"}), GUEST_OK) << err;
  EXPECT_EQ(dir.read("shared/progress.txt"), "1.000000\n");

  ASSERT_EQ(run("trickle", {"trickle_up", "<result>5</result>"}), GUEST_OK) << err;
  EXPECT_EQ(dir.read("shared/trickle_up"), "<result>5</result>");
  std::string body = "from standard input\n";
  // The length leaves out the terminating null, so the command reads exactly the text and then end
  // of file.
  FILE* in = fmemopen(&body[0], body.size(), "r");
  ASSERT_EQ(run("trickle", {"trickle_two"}, in), GUEST_OK) << err;
  fclose(in);
  EXPECT_EQ(dir.read("shared/trickle_two"), body);

  ASSERT_EQ(run("complete", {"job_done"}), GUEST_OK) << err;
  EXPECT_EQ(access(dir.file("shared/job_done").c_str(), F_OK), 0);
  EXPECT_EQ(dir.read("shared/job_done"), "");
}

TEST_F(GuestCommands, ReplyGoesToTheHost) {
  ASSERT_EQ(run("reply", {"answer 42"}), GUEST_OK) << err;
  std::string got;
  // The host's side opens the existing image again. The reply must arrive without an added line
  // end: answer 42 is 9 bytes.
  FloppyIO h(dir.file("floppy.img"), F_NOCREATE | F_KEEP_IMAGE);
  ASSERT_EQ(h.receive(got), 9);
  EXPECT_EQ(got, "answer 42");
}

TEST_F(GuestCommands, WrongUseIsAUsageError) {
  // The rows cover too few and too many arguments, text strtod cannot start on (half), text it
  // stops inside (0.5x), and an unknown command.
  const struct {
    const char* command;
    std::vector<std::string> args;
  } rows[] = {
      {"init", {"extra"}},       {"value", {}},           {"fraction", {}},          {"fraction", {"half"}},
      {"fraction", {"0.5x"}},    {"trickle", {}},         {"trickle", {"a", "b", "c"}},
      {"complete", {}},          {"reply", {}},           {"frobnicate", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(run(row.command, row.args), GUEST_USAGE);
    EXPECT_NE(err.find("usage: corvane-guest"), std::string::npos);
  }
  // rmdir succeeds only on an empty folder, so this shows that no row left a file.
  EXPECT_EQ(rmdir(dir.file("shared").c_str()), 0) << "a usage error wrote into the share";
}

TEST_F(GuestCommands, AFolderThatIsNotMountedGetsNoFile) {
  // Without the system's mount there is only the guest's own directory, or
  // none: nothing may land there while success is reported.
  ASSERT_EQ(rmdir(options.share.c_str()), 0);
  EXPECT_EQ(run("complete", {"done"}), GUEST_FAILED);
  EXPECT_NE(err.find(options.share), std::string::npos) << err;
  EXPECT_NE(access(options.share.c_str(), F_OK), 0);
}

TEST_F(GuestCommands, FailuresOfTheShareAndTheFloppyAreReported) {
  // An ordinary file sits where the folder should be, so nothing can be created below it, whoever
  // runs the test.
  dir.write("plain", "");
  options.share = dir.file("plain");
  EXPECT_EQ(run("complete", {"done"}), GUEST_FAILED);
  EXPECT_FALSE(err.empty());
  options.floppy = dir.file("no_fd0");
  EXPECT_EQ(run("reply", {"x"}), GUEST_FAILED);
  EXPECT_NE(err.find("no such floppy device"), std::string::npos) << err;
}

std::string kit_program() {
  const char* bin = getenv("CORVANE_BIN_DIR");
  return std::string(bin ? bin : "bin") + "/corvane-guest";
}

// True when the ELF file asks for a program interpreter (is dynamic).
bool has_interpreter(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  unsigned char ident[EI_NIDENT] = {};
  f.read(reinterpret_cast<char*>(ident), EI_NIDENT);
  // The ELF header begins with the identification bytes, so reading the whole header starts again
  // from 0.
  f.seekg(0);
  if (ident[EI_CLASS] == ELFCLASS64) {
    Elf64_Ehdr h;
    f.read(reinterpret_cast<char*>(&h), sizeof(h));
    for (int i = 0; i < h.e_phnum; ++i) {
      Elf64_Phdr p;
      // Entries are found by the file's own stride: with e_phoff 64 and e_phentsize 56, entry 2
      // lies at 64 + 2 * 56 = 176.
      f.seekg(static_cast<std::streamoff>(h.e_phoff + static_cast<Elf64_Off>(i) * h.e_phentsize));
      f.read(reinterpret_cast<char*>(&p), sizeof(p));
      if (p.p_type == PT_INTERP) return true;
    }
  } else {
    Elf32_Ehdr h;
    f.read(reinterpret_cast<char*>(&h), sizeof(h));
    for (int i = 0; i < h.e_phnum; ++i) {
      Elf32_Phdr p;
      f.seekg(static_cast<std::streamoff>(h.e_phoff + static_cast<Elf32_Off>(i) * h.e_phentsize));
      f.read(reinterpret_cast<char*>(&p), sizeof(p));
      if (p.p_type == PT_INTERP) return true;
    }
  }
  return false;
}

TEST(GuestProgram, IsStaticWhereTheBuildAllowsIt) {
  ASSERT_EQ(access(kit_program().c_str(), X_OK), 0) << kit_program();
  // When the macro is 0 a dynamic program is expected and an interpreter must be found; otherwise
  // there must be none.
  EXPECT_EQ(has_interpreter(kit_program()), CORVANE_GUEST_STATIC_EXPECTED == 0);
}

TEST(GuestProgram, ReadsTheFloppyWithOptionsFromTheEnvironment) {
  TEMP_DIR dir;
  FloppyIO host(dir.file("floppy.img"), 0);
  host.send(short_form(7));
  std::string floppy = "CORVANE_GUEST_FLOPPY=" + dir.file("floppy.img");
  std::string cache = "CORVANE_GUEST_CACHE=" + dir.file("cache.txt");
  std::string out_path = dir.file("out.txt");
  pid_t pid = fork();
  if (pid == 0) {
    FILE* o = freopen(out_path.c_str(), "w", stdout);
    (void)o;
    // This list is the child's whole environment, so settings of the shell running the tests
    // cannot change the result.
    char* env[] = {&floppy[0], &cache[0], nullptr};
    std::string prog = kit_program();
    char* argv[] = {&prog[0], const_cast<char*>("value"), const_cast<char*>("TARVO_USERID"), nullptr};
    execve(prog.c_str(), argv, env);
    // Reached only when execve fails. _exit leaves without running exit handlers or flushing
    // buffers copied from the parent, and 127 is not one of the kit's statuses.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // WEXITSTATUS has meaning only for a child that exited by itself, not for one killed by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.read("out.txt"), "42\n");
}

TEST(GuestProgram, AValueThatCannotBeWrittenOutIsAFailure) {
  // /dev/full refuses every write, for root too.
  ASSERT_EQ(access("/dev/full", W_OK), 0);
  TEMP_DIR dir;
  FloppyIO host(dir.file("floppy.img"), 0);
  host.send(short_form(7));
  std::string floppy = "CORVANE_GUEST_FLOPPY=" + dir.file("floppy.img");
  std::string cache = "CORVANE_GUEST_CACHE=" + dir.file("cache.txt");
  std::string err_path = dir.file("err.txt");
  pid_t pid = fork();
  if (pid == 0) {
    // 126 keeps a failed redirection apart from a failed execve (127) and from the expected
    // GUEST_FAILED (1).
    if (!freopen("/dev/full", "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) _exit(126);
    char* env[] = {&floppy[0], &cache[0], nullptr};
    std::string prog = kit_program();
    char* argv[] = {&prog[0], const_cast<char*>("value"), const_cast<char*>("TARVO_USERID"), nullptr};
    execve(prog.c_str(), argv, env);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GUEST_FAILED);
  EXPECT_NE(dir.read("err.txt").find("cannot write the output"), std::string::npos) << dir.read("err.txt");
}

}  // namespace
