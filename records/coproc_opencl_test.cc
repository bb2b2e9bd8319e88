// OpenCL device descriptions: derived version numbers, reader, writer and
// description lines.
#include "records/coproc_opencl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "testlib/xml_test_io.h"

namespace {

// Feeds small XML texts to the device and CPU records and compares fields, written XML and
// description lines with exact expected values. Most device tests start from this sample element,
// which parse_device() opens and reads; tests then change a field or write the record back through
// capture_mio(). The sample holds a vendor_id wider than 32 bits and a tag the reader does not
// know, so a plain read covers both cases. Changing a value here means changing the expected
// strings further down as well.
const char kDeviceElement[] =
    "<coproc_opencl>\n"
    "   <name>Tahiti</name>\n"
    "   <vendor>Advanced Micro Devices, Inc.</vendor>\n"
    "   <vendor_id>4294971394</vendor_id>\n"
    "   <available>1</available>\n"
    "   <half_fp_config>0</half_fp_config>\n"
    "   <single_fp_config>190</single_fp_config>\n"
    "   <double_fp_config>63</double_fp_config>\n"
    "   <endian_little>1</endian_little>\n"
    "   <execution_capabilities>1</execution_capabilities>\n"
    "   <extensions>cl_khr_fp64 cl_amd_fp64</extensions>\n"
    "   <global_mem_size>3221225472</global_mem_size>\n"
    "   <local_mem_size>32768</local_mem_size>\n"
    "   <max_clock_frequency>1000</max_clock_frequency>\n"
    "   <max_compute_units>32</max_compute_units>\n"
    "   <opencl_platform_version>OpenCL 1.2 AMD-APP (1348.5)</opencl_platform_version>\n"
    "   <opencl_device_version>OpenCL 1.2 AMD-APP (1348.5)</opencl_device_version>\n"
    "   <opencl_driver_version>1348.5 (VM)</opencl_driver_version>\n"
    "   <is_used>2</is_used>\n"
    "   <device_num>1</device_num>\n"
    "   <peak_flops>4096000000000</peak_flops>\n"
    "   <opencl_available_ram>2147483648</opencl_available_ram>\n"
    "   <opencl_device_index>3</opencl_device_index>\n"
    "   <unknown_field>7</unknown_field>\n"
    "</coproc_opencl>\n";

// open() is given the name of the start tag and parse() then reads up to the end tag. The 1 for a
// failed open makes the callers' comparison with 0 fail instead of testing an unread record.
int parse_device(const std::string& text, COPROC_OPENCL& cl) {
  XML_INPUT in(text);
  if (!in.open("coproc_opencl")) return 1;
  return cl.parse(in.reader, "/coproc_opencl");
}

// The rows cover both derived numbers at once. For "OpenCL 1.1 (2.0) (3.25)" the version is 100 +
// 10 = 110 and the revision comes from the last parenthesis, 3.25 * 100 = 325. The two huge rows
// leave the int range, 1e30 already as a float times 100, and so stay at 0.
TEST(CoprocOpenclTest, DerivedVersionNumbers) {
  struct Row {
    const char* name;
    const char* version;
    int version_int;
    int revision;
  } rows[] = {
      {"1.2 with revision", "OpenCL 1.2 (1348.5)", 120, 134850},
      {"vendor text before revision", "OpenCL 1.2 AMD-APP (1348.5)", 120, 134850},
      {"2.0 trailing blank", "OpenCL 2.0 ", 200, 0},
      {"3.0", "OpenCL 3.0 CUDA", 300, 0},
      {"not an OpenCL version", "OpenCL C 1.2", 0, 0},
      {"empty", "", 0, 0},
      {"parenthesis in first byte only", "(5.5", 0, 0},
      {"last parenthesis counts", "OpenCL 1.1 (2.0) (3.25)", 110, 325},
      {"parenthesis without number", "OpenCL 1.1 (abc)", 110, 0},
      {"huge version does not overflow", "OpenCL 99999999.99999999", 0, 0},
      {"huge revision does not overflow", "OpenCL 1.0 (1e30)", 100, 0},
      {"rounded revision", "OpenCL 1.2 (0.125)", 120, 13},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh record per row matters: derive_versions() leaves the version number alone when the
    // text does not match, so a reused record would carry the number of the row before.
    COPROC_OPENCL cl;
    snprintf(cl.opencl_device_version, sizeof(cl.opencl_device_version), "%s", r.version);
    cl.derive_versions();
    EXPECT_EQ(r.version_int, cl.opencl_device_version_int);
    EXPECT_EQ(r.revision, cl.opencl_driver_revision);
  }
}

// Reads the sample once and checks the values against it, the derived numbers included. Doubles
// can be compared exactly because these whole numbers have an exact binary form.
TEST(CoprocOpenclTest, ParseReadsEveryField) {
  COPROC_OPENCL cl;
  ASSERT_EQ(0, parse_device(kDeviceElement, cl));
  EXPECT_STREQ("Tahiti", cl.name);
  EXPECT_STREQ("Advanced Micro Devices, Inc.", cl.vendor);
  // 4294971394 is 4294967296 + 4098, so dropping the upper half leaves 4098.
  EXPECT_EQ(4098u, cl.vendor_id);  // read as 64 bits, kept in 32
  EXPECT_TRUE(cl.available);
  EXPECT_EQ(190u, cl.single_fp_config);
  EXPECT_EQ(63u, cl.double_fp_config);
  EXPECT_TRUE(cl.endian_little);
  EXPECT_EQ(1u, cl.execution_capabilities);
  EXPECT_STREQ("cl_khr_fp64 cl_amd_fp64", cl.extensions);
  EXPECT_EQ(3221225472ull, cl.global_mem_size);
  EXPECT_EQ(32768u, cl.local_mem_size);
  EXPECT_EQ(1000u, cl.max_clock_frequency);
  EXPECT_EQ(32u, cl.max_compute_units);
  EXPECT_STREQ("1348.5 (VM)", cl.opencl_driver_version);
  // The element has no tag for this number or for the revision; both come from "OpenCL 1.2 AMD-APP
  // (1348.5)" when the end tag is reached.
  EXPECT_EQ(120, cl.opencl_device_version_int);
  EXPECT_EQ(134850, cl.opencl_driver_revision);
  EXPECT_EQ(2, cl.is_used);
  EXPECT_EQ(1, cl.device_num);
  EXPECT_EQ(4.096e12, cl.peak_flops);
  EXPECT_EQ(2147483648.0, cl.opencl_available_ram);
  EXPECT_EQ(3, cl.opencl_device_index);
}

// The input stops before the end tag. The old name and device_num must be gone, which shows that
// clearing comes before reading, while the vendor read ahead of the failure stays.
TEST(CoprocOpenclTest, ParseClearsFirstAndFailsAtEndOfInput) {
  COPROC_OPENCL cl;
  snprintf(cl.name, sizeof(cl.name), "old");
  cl.device_num = 4;
  EXPECT_EQ(ERR_XML_PARSE, parse_device("<coproc_opencl>\n<vendor>v</vendor>\n", cl));
  EXPECT_STREQ("", cl.name);
  EXPECT_EQ(0, cl.device_num);
  EXPECT_STREQ("v", cl.vendor);
}

TEST(CoprocOpenclTest, OverlongTextsFailTheirFieldOnly) {
  // 80 characters against an array of 32 bytes.
  std::string longver(80, '9');
  COPROC_OPENCL cl;
  ASSERT_EQ(0, parse_device("<coproc_opencl>\n<opencl_driver_version>" + longver +
                                "</opencl_driver_version>\n<name>n</name>\n</coproc_opencl>\n",
                            cl));
  // Checks just that the text is terminated inside its array, not what it holds. The name that
  // follows must still be read, so one overlong text does not stop the record.
  EXPECT_LT(strlen(cl.opencl_driver_version), sizeof(cl.opencl_driver_version));
  EXPECT_STREQ("n", cl.name);
}

// The common block is expected in both forms, so the full form may differ from the short one just
// by the five lines at its end. The tag names are swapped against their usual use to show that tag
// and full do not depend on each other.
TEST(CoprocOpenclTest, WriteShortAndFull) {
  COPROC_OPENCL cl;
  ASSERT_EQ(0, parse_device(kDeviceElement, cl));
  const std::string common =
      "      <name>Tahiti</name>\n"
      "      <vendor>Advanced Micro Devices, Inc.</vendor>\n"
      "      <vendor_id>4098</vendor_id>\n"
      "      <available>1</available>\n"
      "      <half_fp_config>0</half_fp_config>\n"
      "      <single_fp_config>190</single_fp_config>\n"
      "      <double_fp_config>63</double_fp_config>\n"
      "      <endian_little>1</endian_little>\n"
      "      <execution_capabilities>1</execution_capabilities>\n"
      "      <extensions>cl_khr_fp64 cl_amd_fp64</extensions>\n"
      "      <global_mem_size>3221225472</global_mem_size>\n"
      "      <local_mem_size>32768</local_mem_size>\n"
      "      <max_clock_frequency>1000</max_clock_frequency>\n"
      "      <max_compute_units>32</max_compute_units>\n"
      "      <opencl_platform_version>OpenCL 1.2 AMD-APP (1348.5)</opencl_platform_version>\n"
      "      <opencl_device_version>OpenCL 1.2 AMD-APP (1348.5)</opencl_device_version>\n"
      "      <opencl_driver_version>1348.5 (VM)</opencl_driver_version>\n";
  EXPECT_EQ("   <coproc_opencl>\n" + common + "   </coproc_opencl>\n",
            capture_mio([&](MIO_STREAM& out) { cl.write(out, "coproc_opencl", false); }));
  // The sample gives the peak and the available memory without decimals; %f writes six.
  EXPECT_EQ("   <opencl_cpu_info>\n" + common +
                "      <is_used>2</is_used>\n"
                "      <device_num>1</device_num>\n"
                "      <peak_flops>4096000000000.000000</peak_flops>\n"
                "      <opencl_available_ram>2147483648.000000</opencl_available_ram>\n"
                "      <opencl_device_index>3</opencl_device_index>\n"
                "   </opencl_cpu_info>\n",
            capture_mio([&](MIO_STREAM& out) { cl.write(out, "opencl_cpu_info", true); }));
}

// Compares the two written texts instead of the structs, which covers the exchanged fields in one
// step. The full form is used so that the bookkeeping fields take part.
TEST(CoprocOpenclTest, WrittenDeviceReadsBackTheSame) {
  COPROC_OPENCL a;
  ASSERT_EQ(0, parse_device(kDeviceElement, a));
  std::string text = capture_mio([&](MIO_STREAM& out) { a.write(out, "coproc_opencl", true); });
  COPROC_OPENCL b;
  ASSERT_EQ(0, parse_device(text, b));
  EXPECT_EQ(text, capture_mio([&](MIO_STREAM& out) { b.write(out, "coproc_opencl", true); }));
  // The revision is not in the text, so it needs its own check: it has to be derived again from
  // the version that was read back.
  EXPECT_EQ(a.opencl_driver_revision, b.opencl_driver_revision);
}

TEST(CoprocOpenclTest, DeviceDescriptionByUse) {
  COPROC_OPENCL cl;
  ASSERT_EQ(0, parse_device(kDeviceElement, cl));
  // The sample's version has no trailing blank. This one has, and the expected text shows a comma
  // directly after 1.2.
  snprintf(cl.opencl_device_version, sizeof(cl.opencl_device_version), "OpenCL 1.2 ");
  const char* detail =
      "Tahiti (driver version 1348.5 (VM), device version OpenCL 1.2, 3072MB, 2048MB available, "
      "4096 GFLOPS peak)";
  struct Row {
    const char* name;
    int is_used;
    std::string expected;
  } rows[] = {
      {"used", 2, std::string("OpenCL: AMD/ATI GPU 1: ") + detail},
      {"ignored by config", 0, std::string("OpenCL: AMD/ATI GPU 1 (ignored by config): ") + detail},
      {"not used", 1, std::string("OpenCL: AMD/ATI GPU 1 (not used): ") + detail},
  };
  // The same record is used throughout and just is_used changes, so a difference between the lines
  // can come from the state alone. The value 1 stands for the default branch.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    cl.is_used = r.is_used;
    char buf[1024];
    cl.device_description(buf, sizeof(buf), "AMD/ATI GPU");
    EXPECT_EQ(r.expected, buf);
  }
}

TEST(CoprocOpenclTest, DescriptionsStayInsideTheirBuffer) {
  COPROC_OPENCL cl;
  ASSERT_EQ(0, parse_device(kDeviceElement, cl));
  char full[1024];
  cl.device_description(full, sizeof(full), "GPU");
  size_t len = strlen(full);
  // These sizes lie around the exact fit: len + 1 holds the full text and its terminator, len
  // loses the last character, and len - 1 the last two.
  for (size_t size : {len - 1, len, len + 1}) {
    SCOPED_TRACE(size);
    // A heap block of exactly this size lets a memory checker notice a write past the end.
    std::unique_ptr<char[]> buf(new char[size]);
    cl.device_description(buf.get(), size, "GPU");
    EXPECT_EQ(std::string(full).substr(0, size - 1), buf.get());
  }
}

// Takes the CPU element through reader, description and writer. The device version ends in a
// blank, which must be gone before the closing parenthesis of the description.
TEST(OpenclCpuPropTest, ParseWriteAndDescribe) {
  const char text[] =
      "<opencl_cpu_prop>\n"
      "   <platform_vendor>Intel(R) Corporation</platform_vendor>\n"
      "   <opencl_cpu_info>\n"
      "      <name>Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz</name>\n"
      "      <opencl_device_version>OpenCL 1.2 (Build 76427) </opencl_device_version>\n"
      "      <opencl_driver_version>1.2.0.76427</opencl_driver_version>\n"
      "   </opencl_cpu_info>\n"
      "</opencl_cpu_prop>\n";
  XML_INPUT in(text);
  ASSERT_TRUE(in.open("opencl_cpu_prop"));
  OPENCL_CPU_PROP p;
  ASSERT_EQ(0, p.parse(in.reader));
  EXPECT_STREQ("Intel(R) Corporation", p.platform_vendor);
  EXPECT_EQ(120, p.opencl_prop.opencl_device_version_int);
  EXPECT_EQ(0, p.opencl_prop.opencl_driver_revision);  // "(Build" is no number
  char buf[512];
  p.device_description(buf, sizeof(buf));
  EXPECT_STREQ(
      "OpenCL CPU: Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz (OpenCL driver vendor: Intel(R) "
      "Corporation, driver version 1.2.0.76427, device version OpenCL 1.2 (Build 76427))",
      buf);
  std::string out = capture_mio([&](MIO_STREAM& o) { p.write(o); });
  // Position 0 means the output has to begin with this text; the middle of the device element is
  // not compared here.
  EXPECT_EQ(
      0u,
      out.find(
          "<opencl_cpu_prop>\n   <platform_vendor>Intel(R) Corporation</platform_vendor>\n"
          "   <opencl_cpu_info>\n      <name>Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz</name>\n"));
  EXPECT_NE(std::string::npos, out.find("   </opencl_cpu_info>\n</opencl_cpu_prop>\n"));
  // The CPU record writes its device in the short form, so the bookkeeping lines must be absent.
  EXPECT_EQ(std::string::npos, out.find("<is_used>"));
}

// The input ends inside the nested device element, so the error arises in the device reader and
// has to come through the CPU reader.
TEST(OpenclCpuPropTest, BrokenDeviceFailsTheElement) {
  XML_INPUT in("<opencl_cpu_prop>\n<opencl_cpu_info>\n<name>x</name>\n");
  ASSERT_TRUE(in.open("opencl_cpu_prop"));
  OPENCL_CPU_PROP p;
  EXPECT_EQ(ERR_XML_PARSE, p.parse(in.reader));
}

}  // namespace
