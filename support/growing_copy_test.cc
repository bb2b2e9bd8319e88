// Incremental copies: growth is appended, every kind of replacement or
// outside change starts the copy over, and the copy always ends equal to
// the source.
#include "support/growing_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/error_codes.h"
#include "testlib/fake_clock.h"
#include "testlib/temp_dir.h"

namespace {

// Drives one GROWING_COPY record through growth, replacement and outside changes of a source and a
// copy in a temporary directory, checking the bytes on disk and the record's counters after a
// refresh. The record starts invalid in each test, so the first successful refresh copies whole.
// The tests then alter either file without telling the record and refresh again. There
// last_written tells an append from a whole copy, which equal contents alone could not show. The
// two paths are built from dir, so dir has to be declared before them.
struct GrowingCopyTest : ::testing::Test {
  TEMP_DIR dir;
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope{&clock};
  GROWING_COPY copy;
  std::string src = dir.file("source.log");
  std::string dst = dir.file("copy.log");

  int refresh() { return copy.refresh(src.c_str(), dst.c_str()); }

  // Append mode keeps the inode and the bytes already there, which is what makes the change count
  // as growth. fclose flushes, so the next refresh sees the bytes. A failed ASSERT returns from
  // here only, not from the calling test.
  void append(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
  }

  // Gives 0 when stat fails, so a copy that vanished compares unequal to an inode taken while it
  // existed.
  static ino_t inode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Lines as a log has them, n bytes in all.
  static std::string log_bytes(size_t n, char tag = 'a') {
    std::string text;
    // Adds whole lines until n is reached and then cuts, so the text may end in mid-line. With one
    // tag, a shorter text is a prefix of a longer one; another tag differs within the first line.
    for (int i = 0; text.size() < n; ++i) {
      text += "00:00:" + std::to_string(i % 60) + ".000 " + std::string(1, tag) + " line " +
              std::to_string(i) + "\n";
    }
    text.resize(n);
    return text;
  }
};

TEST_F(GrowingCopyTest, GrowthIsAppendedAcrossTheSampleAndChunkSizes) {
  // Sizes around the sample length and past one transfer chunk.
  const size_t sizes[] = {0, 1, 255, 256, 257, 511, 512, 513, 65536, 65537, 200000, 200001};
  std::string whole = log_bytes(200001);
  // Bytes no text function may stop at.
  whole[300] = '\0';
  whole[70000] = '\0';
  dir.write("source.log", "");
  ASSERT_EQ(refresh(), 0);
  ino_t first = inode_of(dst);
  size_t have = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE("source of " + std::to_string(size) + " bytes");
    append(src, whole.substr(have, size - have));
    ASSERT_EQ(refresh(), 0);
    EXPECT_EQ(copy.last_written, static_cast<int64_t>(size - have));
    EXPECT_EQ(copy.copied, static_cast<int64_t>(size));
    EXPECT_EQ(dir.read("copy.log"), whole.substr(0, size));
    EXPECT_EQ(inode_of(dst), first);
    // Still the copy begun by the first refresh.
    EXPECT_EQ(copy.whole_copies, 1u);
    have = size;
  }
  // Nothing new: nothing written.
  ASSERT_EQ(refresh(), 0);
  EXPECT_EQ(copy.last_written, 0);
  EXPECT_EQ(dir.read("copy.log"), whole);
}

TEST_F(GrowingCopyTest, ReplacedOrChangedFilesStartTheCopyOver) {
  struct ROW {
    const char* name;
    std::function<void(GrowingCopyTest&)> change;
  };
  const std::string before = log_bytes(5000, 'a');
  const ROW rows[] = {
      {"source replaced by a new, longer file",
       [](GrowingCopyTest& t) {
         t.dir.write("new.log", log_bytes(9000, 'b'));
         ASSERT_EQ(rename(t.dir.file("new.log").c_str(), t.src.c_str()), 0);
       }},
      // A new log whose first and last bytes where the copy stopped match
      // the old one's (a VM log's header is the same at every start):
      // only the file itself tells it from the old one grown.
      {"source replaced by a new file that differs only between the samples",
       [&before](GrowingCopyTest& t) {
         std::string text = before;
         text[text.size() / 2] = '#';
         t.dir.write("new.log", text + "more\n");
         ASSERT_EQ(rename(t.dir.file("new.log").c_str(), t.src.c_str()), 0);
       }},
      {"source cut short in place",
       [](GrowingCopyTest& t) { ASSERT_EQ(truncate(t.src.c_str(), 1000), 0); }},
      {"source rewritten in place with a new start, longer",
       [](GrowingCopyTest& t) { t.dir.write("source.log", log_bytes(8000, 'c')); }},
      {"source rewritten in place, same start, changed just before the old end",
       [&before](GrowingCopyTest& t) {
         std::string text = before;
         text[text.size() - 3] = '#';
         t.dir.write("source.log", text + "more\n");
       }},
      {"source rewritten in place with the same bytes and no more",
       [&before](GrowingCopyTest& t) { t.dir.write("source.log", before); }},
      {"copy grown by someone else",
       [](GrowingCopyTest& t) { t.append(t.dst, "foreign\n"); }},
      {"copy cut short by someone else",
       [](GrowingCopyTest& t) { ASSERT_EQ(truncate(t.dst.c_str(), 10), 0); }},
      {"copy removed", [](GrowingCopyTest& t) { unlink(t.dst.c_str()); }},
      {"copy replaced by another file of the same size",
       [&before](GrowingCopyTest& t) {
         t.dir.write("other.log", std::string(before.size(), 'x'));
         ASSERT_EQ(rename(t.dir.file("other.log").c_str(), t.dst.c_str()), 0);
       }},
      {"record reset", [](GrowingCopyTest& t) { t.copy.reset(); }},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    copy.reset();
    unlink(dst.c_str());
    dir.write("source.log", before);
    ASSERT_EQ(refresh(), 0);
    ASSERT_EQ(dir.read("copy.log"), before);
    const uint64_t begun = copy.whole_copies;
    row.change(*this);
    ASSERT_EQ(refresh(), 0);
    const std::string now = dir.read("source.log");
    EXPECT_EQ(dir.read("copy.log"), now);
    EXPECT_EQ(copy.copied, static_cast<int64_t>(now.size()));
    // Whole, or (for the rewrite with the same bytes) nothing at all; a
    // partial append would have kept stale bytes. A reader of the copy
    // learns that it was begun anew.
    if (now != before) {
      EXPECT_EQ(copy.last_written, static_cast<int64_t>(now.size()));
      EXPECT_EQ(copy.whole_copies, begun + 1);
    }
    // And growing again after the restart appends once more.
    const uint64_t restarted = copy.whole_copies;
    append(src, "tail\n");
    ASSERT_EQ(refresh(), 0);
    EXPECT_EQ(copy.last_written, 5);
    EXPECT_EQ(copy.whole_copies, restarted);
    EXPECT_EQ(dir.read("copy.log"), now + "tail\n");
  }
}

TEST_F(GrowingCopyTest, MissingSourceLeavesTheCopyAndForgetsIt) {
  dir.write("source.log", "first\n");
  ASSERT_EQ(refresh(), 0);
  unlink(src.c_str());
  // The failure must clear the record but leave the copy's last good contents on disk.
  EXPECT_EQ(refresh(), ERR_FOPEN);
  EXPECT_FALSE(copy.valid);
  EXPECT_EQ(dir.read("copy.log"), "first\n");
  // A new source of any length is copied whole.
  dir.write("source.log", "first\nsecond\n");
  ASSERT_EQ(refresh(), 0);
  // 13 is the whole new source, 6 + 7 bytes. Appending on the strength of the old record would
  // have reported 7.
  EXPECT_EQ(copy.last_written, 13);
  EXPECT_EQ(dir.read("copy.log"), "first\nsecond\n");
}

TEST_F(GrowingCopyTest, CopyThatCannotBeWrittenIsRetriedWhole) {
  dir.write("source.log", "log\n");
  const std::string nowhere = dir.file("no/such/dir/copy.log");
  // The parent directory does not exist, so the copy cannot be opened. The same record is then
  // used with a good path and must not claim that anything was copied.
  EXPECT_EQ(copy.refresh(src.c_str(), nowhere.c_str()), ERR_FOPEN);
  EXPECT_FALSE(copy.valid);
  ASSERT_EQ(refresh(), 0);
  EXPECT_EQ(dir.read("copy.log"), "log\n");
}

TEST_F(GrowingCopyTest, WholeCopyTakesTheModeOfTheFileBehindALink) {
  dir.write("real.log", "text\n");
  ASSERT_EQ(chmod(dir.file("real.log").c_str(), 0640), 0);
  // A link is followed on the source side, unlike at the copy's name, so the mode expected below
  // is that of real.log.
  ASSERT_EQ(symlink(dir.file("real.log").c_str(), src.c_str()), 0);
  ASSERT_EQ(refresh(), 0);
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(S_ISLNK(st.st_mode));
  // Growth through the link is appended like any other.
  append(dir.file("real.log"), "more\n");
  ASSERT_EQ(refresh(), 0);
  EXPECT_EQ(copy.last_written, 5);
  EXPECT_EQ(dir.read("copy.log"), "text\nmore\n");
}

TEST_F(GrowingCopyTest, CopyIsNeverWrittenThroughWhatIsPlantedAtItsName) {
  // The link targets live in a second directory, where a write through a planted link would show:
  // victim would change or made would appear.
  TEMP_DIR outside;
  outside.write("victim", "VICTIM");
  dir.write("source.log", "log line\n");
  struct ROW {
    const char* what;
    std::function<void()> plant;
  };
  const ROW rows[] = {
      // Before the first copy, and after one, in place of the copy.
      {"link before the first copy",
       [&] { ASSERT_EQ(symlink(outside.file("victim").c_str(), dst.c_str()), 0); }},
      {"link in place of an up-to-date copy",
       [&] {
         // Here the record is valid and the source has 5 new bytes, so the refresh would have
         // reason to append, but finds a link where its copy was.
         ASSERT_EQ(refresh(), 0);
         append(src, "more\n");
         ASSERT_EQ(unlink(dst.c_str()), 0);
         ASSERT_EQ(symlink(outside.file("victim").c_str(), dst.c_str()), 0);
       }},
      {"dangling link", [&] { ASSERT_EQ(symlink(outside.file("made").c_str(), dst.c_str()), 0); }},
  };
  ::testing::internal::CaptureStderr();
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.what);
    // unlink removes the name left by the previous row, and never the target of a link.
    unlink(dst.c_str());
    copy.reset();
    dir.write("source.log", "log line\n");
    row.plant();
    ASSERT_EQ(refresh(), 0);
    EXPECT_EQ(outside.read("victim"), "VICTIM");
    EXPECT_NE(access(outside.file("made").c_str(), F_OK), 0);
    struct stat st;
    // lstat examines the name itself; stat would follow a leftover link and report victim as a
    // regular file.
    ASSERT_EQ(lstat(dst.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read("copy.log"), dir.read("source.log"));
  }
  // One capture spans the whole loop, so this proves at least one such log line, not one for each
  // row.
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("' was a symbolic link; replaced it with a new file.\n"), std::string::npos);
}

TEST_F(GrowingCopyTest, CopyIsNotWritableByOthersWhateverTheSourceAllows) {
  dir.write("source.log", "text\n");
  ASSERT_EQ(chmod(src.c_str(), 0666), 0);
  // A usual umask could strip the write bits by itself and hide what refresh does. The umask
  // belongs to the whole process, so it is put back before an ASSERT can leave the test.
  mode_t old_umask = umask(0);
  int rc = refresh();
  umask(old_umask);
  ASSERT_EQ(rc, 0);
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
