// The job file reader over damaged copies of a realistic vbox_job.xml:
// every prefix, every byte replaced by a handful of troublesome values,
// nesting a million levels deep and one element of ten megabytes. Each must
// give a defined result, never a crash or a read past the input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver/job_file.h"
#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "support/xml_reader.h"
#include "testlib/byte_damage.h"
#include "testlib/huge_file.h"
#include "testlib/quiet_stderr.h"
#include "testlib/temp_dir.h"
#include "vbox/vbox_machine.h"

namespace {

const char kRealisticJob[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vbox_job>\n"
    "  <vm_disk_controller_type>sata</vm_disk_controller_type>\n"
    "  <vm_disk_controller_model>IntelAhci</vm_disk_controller_model>\n"
    "  <os_name>Linux26_64</os_name>\n"
    "  <memory_size_mb>2048</memory_size_mb>\n"
    "  <job_duration>86400</job_duration>\n"
    "  <minimum_checkpoint_interval>1200.5</minimum_checkpoint_interval>\n"
    "  <fraction_done_filename>progress.txt</fraction_done_filename>\n"
    "  <enable_vorn_dataformat/>\n"
    "  <enable_network>1</enable_network>\n"
    "  <enable_shared_directory/>\n"
    "  <enable_floppyio>1</enable_floppyio>\n"
    "  <enable_remotedesktop/>\n"
    "  <pf_guest_port>80</pf_guest_port>\n"
    "  <pf_host_port>0x1F90</pf_host_port>\n"
    "  <copy_to_shared>input.dat</copy_to_shared>\n"
    "  <copy_to_shared>params.txt</copy_to_shared>\n"
    "  <trickle_trigger_file>trickle_a</trickle_trigger_file>\n"
    "  <completion_trigger_file>done</completion_trigger_file>\n"
    "  <!-- a comment the reader passes over -->\n"
    "</vbox_job>\n";

// Parses bytes from a heap buffer of exactly their size plus the
// terminator the memory stream needs, so AddressSanitizer sees any read
// beyond it.
int parse_bytes(const std::string& bytes, VBOX_MACHINE& vm) {
  std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
  memcpy(copy.get(), bytes.data(), bytes.size());
  copy[bytes.size()] = 0;
  MIO_STREAM stream;
  stream.init_buf_read(copy.get());
  XML_READER reader(&stream);
  return parse_job_file(reader, vm);
}

int parse_bytes(const std::string& bytes) {
  VBOX_MACHINE vm;
  return parse_bytes(bytes, vm);
}

struct JobFileHostileTest : ::testing::Test {
  std::string text = kRealisticJob;
  size_t root_end = text.rfind("</vbox_job>") + strlen("</vbox_job>");
};

TEST_F(JobFileHostileTest, WholeJobParses) {
  VBOX_MACHINE vm;
  ASSERT_EQ(parse_bytes(text, vm), 0);
  EXPECT_EQ(vm.pf_host_port, 0x1F90);
  EXPECT_EQ(vm.copy_to_shared.size(), 2u);
}

TEST_F(JobFileHostileTest, EveryPrefixEndsDefined) {
  QUIET_STDERR quiet;
  for (size_t n = 0; n <= text.size(); ++n) {
    int r = parse_bytes(text.substr(0, n));
    ASSERT_EQ(r, n < root_end ? ERR_XML_PARSE : 0) << "prefix of " << n << " bytes";
  }
}

TEST_F(JobFileHostileTest, EveryByteReplacedEndsDefined) {
  QUIET_STDERR quiet;
  for_each_byte_replaced(text, [&](const DAMAGE_BYTE& value, size_t i, const std::string& damaged) {
    VBOX_MACHINE vm;
    int r = parse_bytes(damaged, vm);
    if (value.byte == '\0' && i < root_end - 1) {
      ASSERT_EQ(r, ERR_XML_PARSE) << "offset " << i;
    } else {
      ASSERT_TRUE(r == 0 || r == ERR_XML_PARSE) << "offset " << i << " gave " << r;
    }
    // Whatever was read stays within the members' own limits.
    for (const std::string& name : vm.copy_to_shared) ASSERT_LE(name.size(), text.size());
  });
}

TEST_F(JobFileHostileTest, MillionNestingLevelsDoNotExhaustTheStack) {
  const size_t levels = 1000000;
  std::string doc = "<vbox_job>";
  doc.reserve(levels * 8 + 64);
  for (size_t i = 0; i < levels; ++i) doc += "<n>";
  for (size_t i = 0; i < levels; ++i) doc += "</n>";
  doc += "<os_name>x</os_name></vbox_job>";
  QUIET_STDERR quiet;
  VBOX_MACHINE vm;
  // Unknown elements are reported item by item, not skipped: a million of
  // them is a long log, but no recursion.
  EXPECT_EQ(parse_bytes(doc, vm), 0);
  EXPECT_EQ(vm.os_name, "x");
  EXPECT_EQ(parse_bytes(doc.substr(0, levels * 3)), ERR_XML_PARSE);
}

TEST_F(JobFileHostileTest, TenMegabyteElementCompletes) {
  const std::string big(10 * 1024 * 1024, 'a');
  struct ROW {
    const char* name;
    std::string doc;
  };
  const ROW rows[] = {
      {"string setting", "<vbox_job><os_name>" + big + "</os_name></vbox_job>"},
      {"repeated name", "<vbox_job><copy_to_shared>" + big + "</copy_to_shared></vbox_job>"},
      {"tag name", "<vbox_job><" + big + "/></vbox_job>"},
      {"number", "<vbox_job><job_duration>" + std::string(10 * 1024 * 1024, '9') +
                     "</job_duration></vbox_job>"},
      {"text between elements", "<vbox_job>" + big + "</vbox_job>"},
  };
  QUIET_STDERR quiet;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    VBOX_MACHINE vm;
    int r = parse_bytes(row.doc, vm);
    EXPECT_TRUE(r == 0 || r == ERR_XML_PARSE) << r;
  }
}

TEST(JobFileSoftLinkTest, TargetThatIsNoRegularFileIsRefusedWithoutBlocking) {
  // Guarded: a blocking open of a FIFO would hold the test for ever.
  alarm(60);
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  dir.write("real_job.xml", kRealisticJob);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero").c_str()), 0);
  int fd = open(dir.file("huge").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, huge_file_size()), 0);
  close(fd);
  struct ROW {
    const char* target;
    int result;
  };
  const ROW rows[] = {
      {"real_job.xml", 0},
      {"fifo", ERR_FOPEN},
      {"zero", ERR_FOPEN},
      {"/dev/zero", ERR_FOPEN},
      // Zeros: read no further than the limit, then the reader finds no root.
      {"huge", ERR_XML_PARSE},
  };
  QUIET_STDERR quiet;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.target);
    dir.write("vbox_job.xml", std::string("<soft_link>") + row.target + "</soft_link>\n");
    VBOX_MACHINE vm;
    EXPECT_EQ(parse_job_file(vm), row.result);
  }
  // The job file itself a FIFO: neither the soft-link look nor the read
  // waits for a writer.
  unlink(dir.file("vbox_job.xml").c_str());
  ASSERT_EQ(mkfifo(dir.file("vbox_job.xml").c_str(), 0600), 0);
  VBOX_MACHINE vm;
  EXPECT_EQ(parse_job_file(vm), ERR_FOPEN);
  alarm(0);
}

}  // namespace
