// GPU records: derived peak flops and memory, vendor readers and writers,
// the entry table, description and summary lines, type names.
#include "records/coprocs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "testlib/xml_test_io.h"

namespace {

// Opens the text at root and hands the reader to the record's own parse, which expects to start
// just after that start tag. A failed open gives 1, so a test that asserts 0 stops there rather
// than checking a record that was not read.
template <typename RECORD>
int parse_vendor(const std::string& text, const char* root, RECORD& rec) {
  XML_INPUT in(text);
  if (!in.open(root)) return 1;
  return rec.parse(in.reader);
}

// The same for a whole coprocs element. The result of COPROCS::parse is passed on unchanged, so
// tests can compare it with ERR_XML_PARSE.
int parse_coprocs(const std::string& text, COPROCS& c) {
  XML_INPUT in(text);
  if (!in.open("coprocs")) return 1;
  return c.parse(in.reader);
}

// Has no peak_flops or available_ram, so a reader has to derive both, and says count 2 with a
// single pci_info, which the write test relies on. The write and description tests spell out text
// made from these values, so a change here has to be carried into their expected strings.
const char kCudaElement[] =
    "<coproc_cuda>\n"
    "   <count>2</count>\n"
    "   <name>GeForce GTX 580</name>\n"
    "   <have_cuda>1</have_cuda>\n"
    "   <have_opencl>1</have_opencl>\n"
    "   <cudaVersion>6050</cudaVersion>\n"
    "   <drvVersion>34065</drvVersion>\n"
    "   <totalGlobalMem>1610612736</totalGlobalMem>\n"
    "   <sharedMemPerBlock>49152</sharedMemPerBlock>\n"
    "   <regsPerBlock>32768</regsPerBlock>\n"
    "   <warpSize>32</warpSize>\n"
    "   <memPitch>2147483647</memPitch>\n"
    "   <maxThreadsPerBlock>1024</maxThreadsPerBlock>\n"
    "   <maxThreadsDim>1024 1024 64</maxThreadsDim>\n"
    "   <maxGridSize>65535 65535 65535</maxGridSize>\n"
    "   <clockRate>1500000</clockRate>\n"
    "   <totalConstMem>65536</totalConstMem>\n"
    "   <major>2</major>\n"
    "   <minor>1</minor>\n"
    "   <textureAlignment>512</textureAlignment>\n"
    "   <deviceOverlap>1</deviceOverlap>\n"
    "   <multiProcessorCount>8</multiProcessorCount>\n"
    "   <coproc_opencl>\n"
    "      <name>GeForce GTX 580</name>\n"
    "      <opencl_device_version>OpenCL 1.1 CUDA</opencl_device_version>\n"
    "   </coproc_opencl>\n"
    "   <pci_info>\n"
    "      <bus_id>1</bus_id>\n"
    "      <device_id>0</device_id>\n"
    "      <domain_id>0</domain_id>\n"
    "   </pci_info>\n"
    "</coproc_cuda>\n";

TEST(CoprocsTest, CudaReadsFieldsAndDerivesPeakAndMemory) {
  COPROC_CUDA c;
  ASSERT_EQ(0, parse_vendor(kCudaElement, "coproc_cuda", c));
  EXPECT_STREQ("NVIDIA", c.type);
  EXPECT_EQ(2, c.count);
  EXPECT_STREQ("GeForce GTX 580", c.name);
  EXPECT_TRUE(c.have_cuda);
  EXPECT_TRUE(c.have_opencl);
  EXPECT_EQ(1024, c.maxThreadsDim[0]);
  EXPECT_EQ(1024, c.maxThreadsDim[1]);
  EXPECT_EQ(64, c.maxThreadsDim[2]);
  EXPECT_EQ(65535, c.maxGridSize[2]);
  // 2 per clock, 48 cores, 1.5 GHz, 8 multiprocessors.
  EXPECT_DOUBLE_EQ(1.152e12, c.peak_flops);
  // The element gives no available_ram, so the figure is taken from totalGlobalMem.
  EXPECT_EQ(1610612736.0, c.available_ram);
  // The number is derived from the version text: "OpenCL 1.1 CUDA" becomes 110.
  EXPECT_EQ(110, c.opencl_prop.opencl_device_version_int);
  EXPECT_EQ(1, c.num_pci_infos);
  EXPECT_EQ(1, c.pci_infos[0].bus_id);
}

// totalGlobalMem and clockRate are inputs to the derivation and are present here, yet the 7 and 9
// that were read must survive. Derived figures fill gaps; they do not override what the client
// reported.
TEST(CoprocsTest, GivenFiguresAreNotReplaced) {
  COPROC_CUDA c;
  ASSERT_EQ(0, parse_vendor("<coproc_cuda><count>1</count><peak_flops>7</peak_flops>"
                            "<available_ram>9</available_ram><totalGlobalMem>100</totalGlobalMem>"
                            "<clockRate>1000</clockRate></coproc_cuda>",
                            "coproc_cuda", c));
  EXPECT_EQ(7, c.peak_flops);
  EXPECT_EQ(9, c.available_ram);
}

// Calls the estimators directly on hand-set fields, without parse. Where the clock is known, a
// CUDA row expects operations per clock * cores per multiprocessor * Hz * multiprocessors, with
// clockRate in kHz: for compute 1.3 that is 3 * 8 * 1e9 * 10 = 2.4e11.
TEST(CoprocsTest, EstimatedPeakFlops) {
  struct Row {
    const char* name;
    int major, minor, clock_khz, mp;
    // Non-zero in a single row, whose clock is 0: there the estimate comes from OpenCL as units *
    // MHz * 16 * 1e6, so 10 * 1000 * 16 * 1e6 = 1.6e11. With these at 0 too, the result is the
    // fixed 5e10. In the last row the product is 2 * 32 * 1e9 * -1, which is below zero and is
    // also replaced by 5e10.
    uint32_t cl_units, cl_mhz;
    double expected;
  } cuda_rows[] = {
      {"compute 1.x", 1, 3, 1000000, 10, 0, 0, 3.0 * 8 * 1e9 * 10},
      {"compute 2.0", 2, 0, 1000000, 10, 0, 0, 2.0 * 32 * 1e9 * 10},
      {"compute 2.1", 2, 1, 1500000, 8, 0, 0, 1.152e12},
      {"compute 3.x", 3, 5, 1000000, 2, 0, 0, 2.0 * 192 * 1e9 * 2},
      {"later", 5, 2, 1000000, 2, 0, 0, 2.0 * 128 * 1e9 * 2},
      {"no clock, from OpenCL", 2, 0, 0, 8, 10, 1000, 10.0 * 1000 * 16 * 1e6},
      {"no clock, no OpenCL", 2, 0, 0, 8, 0, 0, 5e10},
      {"negative result falls back", 2, 0, 1000000, -1, 0, 0, 5e10},
  };
  for (const Row& r : cuda_rows) {
    SCOPED_TRACE(r.name);
    // A new record for each row, so that no field or earlier estimate carries over into the next
    // one.
    COPROC_CUDA c;
    c.major = r.major;
    c.minor = r.minor;
    c.clockRate = r.clock_khz;
    c.multiProcessorCount = r.mp;
    c.opencl_prop.max_compute_units = r.cl_units;
    c.opencl_prop.max_clock_frequency = r.cl_mhz;
    c.estimate_peak_flops();
    EXPECT_DOUBLE_EQ(r.expected, c.peak_flops);
  }

  // ATI uses SIMD count * wavefront size * 5 * MHz * 1e6 when its own figures are set, here 20 *
  // 64 * 5 * 850e6 = 5.44e12.
  COPROC_ATI a;
  a.numberOfSIMD = 20;
  a.wavefrontSize = 64;
  a.engineClock = 850;
  a.estimate_peak_flops();
  EXPECT_DOUBLE_EQ(20.0 * 64 * 5 * 850 * 1e6, a.peak_flops);
  // Without this clear the SIMD figures from above would still be set and the OpenCL path would
  // not be the one tested. That path multiplies by 80 per unit: 32 * 1000 * 80 * 1e6 = 2.56e12.
  a.clear();
  a.opencl_prop.max_compute_units = 32;
  a.opencl_prop.max_clock_frequency = 1000;
  a.estimate_peak_flops();
  EXPECT_DOUBLE_EQ(32.0 * 1000 * 80 * 1e6, a.peak_flops);
  a.clear();
  a.estimate_peak_flops();
  EXPECT_EQ(5e10, a.peak_flops);

  // Intel has no clock or unit fields of its own, so OpenCL is its source, at 8 per unit and
  // clock: 24 * 1150 * 8 * 1e6 = 2.208e11. Its fixed fallback is 4.5e10, not the 5e10 of the other
  // two vendors.
  COPROC_INTEL_GPU g;
  g.opencl_prop.max_compute_units = 24;
  g.opencl_prop.max_clock_frequency = 1150;
  g.estimate_peak_flops();
  EXPECT_DOUBLE_EQ(24.0 * 1150 * 8 * 1e6, g.peak_flops);
  g.clear();
  g.estimate_peak_flops();
  EXPECT_EQ(4.5e10, g.peak_flops);
}

// The same fallbacks reached through parse, together with the memory source of each vendor: ATI
// converts localRAM from MB to bytes, while Intel takes global_mem_size from its OpenCL element,
// which is already in bytes.
TEST(CoprocsTest, VendorsWithoutFiguresGetFallbacks) {
  COPROC_ATI a;
  ASSERT_EQ(0, parse_vendor("<coproc_ati><count>1</count><localRAM>2048</localRAM></coproc_ati>",
                            "coproc_ati", a));
  EXPECT_EQ(5e10, a.peak_flops);
  EXPECT_EQ(2048.0 * 1048576, a.available_ram);
  COPROC_INTEL_GPU g;
  ASSERT_EQ(0, parse_vendor("<coproc_intel_gpu><count>1</count><coproc_opencl>"
                            "<global_mem_size>1073741824</global_mem_size></coproc_opencl>"
                            "</coproc_intel_gpu>",
                            "coproc_intel_gpu", g));
  EXPECT_EQ(4.5e10, g.peak_flops);
  EXPECT_EQ(1073741824.0, g.available_ram);
}

// 4096 * 1048576 is 2^32, which 32-bit arithmetic cannot hold, so the multiplication has to be
// done in a wider type such as double before the result is stored.
TEST(CoprocsTest, AtiMemoryOfFourGigabytesDoesNotWrap) {
  COPROC_ATI a;
  ASSERT_EQ(0, parse_vendor("<coproc_ati><count>1</count><localRAM>4096</localRAM></coproc_ati>",
                            "coproc_ati", a));
  EXPECT_EQ(4294967296.0, a.available_ram);
}

// The expected number fits major * 10000000 + minor * 10000 + build: 10000000 + 40000 + 1848 =
// 10041848. For 999.999.999 the same sum is 9999990999, beyond a 32-bit int, and the result is 0
// rather than a wrapped value. A text without all three parts also gives 0.
TEST(CoprocsTest, CalVersionNumber) {
  struct Row {
    const char* name;
    const char* version;
    int expected;
  } rows[] = {
      {"three parts", "1.4.1848", 10041848},
      {"two parts", "1.4", 0},
      {"empty", "", 0},
      {"too large for an int", "999.999.999", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    COPROC_ATI a;
    ASSERT_EQ(0, parse_vendor(std::string("<coproc_ati><CALVersion>") + r.version +
                                  "</CALVersion></coproc_ati>",
                              "coproc_ati", a));
    EXPECT_EQ(r.expected, a.cal_version_int);
  }
}

// Missing or unreadable numbers stay 0 and the parse still succeeds. Values outside int are
// clamped to the nearest limit, and the number after them is still read. The lowest int is written
// as -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied.
TEST(CoprocsTest, ThreeNumberTexts) {
  struct Row {
    const char* name;
    const char* text;
    int v[3];
  } rows[] = {
      {"three", "1024 1024 64", {1024, 1024, 64}},
      {"one", "512", {512, 0, 0}},
      {"two", "4 5", {4, 5, 0}},
      {"not numbers", "a b c", {0, 0, 0}},
      {"beyond int", "99999999999 -99999999999 1", {2147483647, -2147483647 - 1, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    COPROC_CUDA c;
    ASSERT_EQ(0, parse_vendor(std::string("<coproc_cuda><maxThreadsDim>") + r.text +
                                  "</maxThreadsDim></coproc_cuda>",
                              "coproc_cuda", c));
    EXPECT_EQ(r.v[0], c.maxThreadsDim[0]);
    EXPECT_EQ(r.v[1], c.maxThreadsDim[1]);
    EXPECT_EQ(r.v[2], c.maxThreadsDim[2]);
  }
}

// The input stops inside coproc_opencl, after a valid count. The vendor's parse must report the
// error rather than return 0 for a half-read record.
TEST(CoprocsTest, BrokenOpenclElementFailsTheVendor) {
  COPROC_CUDA c;
  EXPECT_EQ(
      ERR_XML_PARSE,
      parse_vendor("<coproc_cuda><count>1</count><coproc_opencl><name>x</name>", "coproc_cuda", c));
}

TEST(CoprocsTest, CudaWriteText) {
  COPROC_CUDA c;
  ASSERT_EQ(0, parse_vendor(kCudaElement, "coproc_cuda", c));
  // Request figures are set by hand after the parse; the first expected text below must not show
  // them, the second must.
  c.req_secs = 10;
  c.req_instances = 1;
  c.estimated_delay = 2;
  // The expected text is cut into pieces so that both forms of the element are built from the same
  // strings. The request lines go between head and body, just before peak_flops. Fields held as
  // double appear with six decimals, int fields without any.
  const std::string head =
      "<coproc_cuda>\n"
      "   <count>2</count>\n"
      "   <name>GeForce GTX 580</name>\n"
      "   <available_ram>1610612736.000000</available_ram>\n"
      "   <have_cuda>1</have_cuda>\n"
      "   <have_opencl>1</have_opencl>\n";
  const std::string request =
      "   <req_secs>10.000000</req_secs>\n"
      "   <req_instances>1.000000</req_instances>\n"
      "   <estimated_delay>2.000000</estimated_delay>\n";
  const std::string body =
      "   <peak_flops>1152000000000.000000</peak_flops>\n"
      "   <cudaVersion>6050</cudaVersion>\n"
      "   <drvVersion>34065</drvVersion>\n"
      "   <totalGlobalMem>1610612736.000000</totalGlobalMem>\n"
      "   <sharedMemPerBlock>49152.000000</sharedMemPerBlock>\n"
      "   <regsPerBlock>32768</regsPerBlock>\n"
      "   <warpSize>32</warpSize>\n"
      "   <memPitch>2147483647.000000</memPitch>\n"
      "   <maxThreadsPerBlock>1024</maxThreadsPerBlock>\n"
      "   <maxThreadsDim>1024 1024 64</maxThreadsDim>\n"
      "   <maxGridSize>65535 65535 65535</maxGridSize>\n"
      "   <clockRate>1500000</clockRate>\n"
      "   <totalConstMem>65536.000000</totalConstMem>\n"
      "   <major>2</major>\n"
      "   <minor>1</minor>\n"
      "   <textureAlignment>512.000000</textureAlignment>\n"
      "   <deviceOverlap>1</deviceOverlap>\n"
      "   <multiProcessorCount>8</multiProcessorCount>\n";
  // Taken from the OpenCL record's own writer, so this test fixes where that block stands inside
  // the vendor element and not what it contains.
  const std::string opencl =
      capture_mio([&](MIO_STREAM& out) { c.opencl_prop.write(out, "coproc_opencl", false); });
  // count is 2 but one PCI record was read: the second block is zeros.
  const std::string pci =
      "<pci_info>\n   <bus_id>1</bus_id>\n   <device_id>0</device_id>\n   "
      "<domain_id>0</domain_id>\n"
      "</pci_info>\n"
      "<pci_info>\n   <bus_id>0</bus_id>\n   <device_id>0</device_id>\n   "
      "<domain_id>0</domain_id>\n"
      "</pci_info>\n";
  EXPECT_EQ(head + body + opencl + pci + "</coproc_cuda>\n",
            capture_mio([&](MIO_STREAM& out) { c.write(out, false); }));
  // With the request lines the PCI blocks are gone, and everything else keeps its order.
  EXPECT_EQ(head + request + body + opencl + "</coproc_cuda>\n",
            capture_mio([&](MIO_STREAM& out) { c.write(out, true); }));
  // The block depends on the have_opencl flag, not on whether opencl_prop holds data, which it
  // still does here. The search text cannot match the have_opencl line itself.
  c.have_opencl = false;
  EXPECT_EQ(std::string::npos,
            capture_mio([&](MIO_STREAM& out) { c.write(out, true); }).find("coproc_opencl"));
}

// Both the 70 records and the count of 100 exceed the 64 slots. The reader keeps the first 64 in
// order, drops the rest without an error, and the writer must stop at 64 although it otherwise
// writes one block per counted device.
TEST(CoprocsTest, PciRecordsAreBoundedByTheArray) {
  std::string text = "<coproc_cuda><count>100</count>";
  for (int i = 0; i < 70; i++) {
    text += "<pci_info><bus_id>" + std::to_string(i) + "</bus_id></pci_info>";
  }
  text += "</coproc_cuda>";
  COPROC_CUDA c;
  ASSERT_EQ(0, parse_vendor(text, "coproc_cuda", c));
  EXPECT_EQ(kMaxCoprocInstances, c.num_pci_infos);
  EXPECT_EQ(63, c.pci_infos[63].bus_id);
  std::string out = capture_mio([&](MIO_STREAM& o) { c.write(o, false); });
  size_t blocks = 0;
  // Resuming at p + 1 moves past the match just counted; resuming at p would find the same one
  // forever.
  for (size_t p = out.find("<pci_info>"); p != std::string::npos;
       p = out.find("<pci_info>", p + 1)) {
    blocks++;
  }
  EXPECT_EQ(static_cast<size_t>(kMaxCoprocInstances), blocks);
}

// Fields are set by hand, so nothing is derived and each written value can be traced to one line
// here. The two detected flags are written as empty tags, indented by four spaces where the other
// lines have three. No pci_info follows although count is 1 and with_request is false.
TEST(CoprocsTest, AtiAndIntelWriteText) {
  COPROC_ATI a;
  a.count = 1;
  snprintf(a.name, sizeof(a.name), "Tahiti");
  a.available_ram = 1048576;
  a.have_cal = true;
  a.peak_flops = 5e10;
  snprintf(a.CALVersion, sizeof(a.CALVersion), "1.4.1848");
  a.target = 21;
  a.localRAM = 3072;
  a.uncachedRemoteRAM = 1;
  a.cachedRemoteRAM = 2;
  a.engineClock = 1000;
  a.memoryClock = 1375;
  a.wavefrontSize = 64;
  a.numberOfSIMD = 32;
  a.doublePrecision = true;
  a.pitch_alignment = 256;
  a.surface_alignment = 4096;
  a.maxResource1DWidth = 16384;
  a.maxResource2DWidth = 16384;
  a.maxResource2DHeight = 16384;
  a.atirt_detected = true;
  a.amdrt_detected = true;
  EXPECT_EQ(
      "<coproc_ati>\n"
      "   <count>1</count>\n"
      "   <name>Tahiti</name>\n"
      "   <available_ram>1048576.000000</available_ram>\n"
      "   <have_cal>1</have_cal>\n"
      "   <have_opencl>0</have_opencl>\n"
      "   <peak_flops>50000000000.000000</peak_flops>\n"
      "   <CALVersion>1.4.1848</CALVersion>\n"
      "   <target>21</target>\n"
      "   <localRAM>3072</localRAM>\n"
      "   <uncachedRemoteRAM>1</uncachedRemoteRAM>\n"
      "   <cachedRemoteRAM>2</cachedRemoteRAM>\n"
      "   <engineClock>1000</engineClock>\n"
      "   <memoryClock>1375</memoryClock>\n"
      "   <wavefrontSize>64</wavefrontSize>\n"
      "   <numberOfSIMD>32</numberOfSIMD>\n"
      "   <doublePrecision>1</doublePrecision>\n"
      "   <pitch_alignment>256</pitch_alignment>\n"
      "   <surface_alignment>4096</surface_alignment>\n"
      "   <maxResource1DWidth>16384</maxResource1DWidth>\n"
      "   <maxResource2DWidth>16384</maxResource2DWidth>\n"
      "   <maxResource2DHeight>16384</maxResource2DHeight>\n"
      "    <atirt_detected/>\n"
      "    <amdrt_detected/>\n"
      "</coproc_ati>\n",
      capture_mio([&](MIO_STREAM& out) { a.write(out, false); }));

  // Written with the request lines. req_instances and estimated_delay are left at 0 and must still
  // appear, since a request writes all three figures. There is no have_cuda or have_cal line for
  // this vendor.
  COPROC_INTEL_GPU g;
  g.count = 1;
  snprintf(g.name, sizeof(g.name), "HD Graphics 4600");
  g.available_ram = 2;
  g.have_opencl = true;
  g.peak_flops = 4.5e10;
  snprintf(g.version, sizeof(g.version), "10.18");
  g.req_secs = 1;
  const std::string opencl =
      capture_mio([&](MIO_STREAM& out) { g.opencl_prop.write(out, "coproc_opencl", false); });
  EXPECT_EQ(
      "<coproc_intel_gpu>\n"
      "   <count>1</count>\n"
      "   <name>HD Graphics 4600</name>\n"
      "   <available_ram>2.000000</available_ram>\n"
      "   <have_opencl>1</have_opencl>\n"
      "   <req_secs>1.000000</req_secs>\n"
      "   <req_instances>0.000000</req_instances>\n"
      "   <estimated_delay>0.000000</estimated_delay>\n"
      "   <peak_flops>45000000000.000000</peak_flops>\n"
      "   <version>10.18</version>\n" +
          opencl + "</coproc_intel_gpu>\n",
      capture_mio([&](MIO_STREAM& out) { g.write(out, true); }));
}

// Comparing the two written texts covers every written field without listing them. The first text
// already holds the derived figures and a zero PCI block for the second CUDA device, so the second
// reading takes them as given and must write them back unchanged.
TEST(CoprocsTest, WrittenVendorsReadBackTheSame) {
  COPROCS a;
  ASSERT_EQ(0, parse_coprocs(std::string("<coprocs>\n") + kCudaElement +
                                 "<coproc_ati><count>1</count><name>Tahiti</name>"
                                 "<CALVersion>1.4.1848</CALVersion><localRAM>3072</localRAM>"
                                 "<atirt_detected/><doublePrecision>1</doublePrecision>"
                                 "</coproc_ati>\n"
                                 "<coproc_intel_gpu><count>1</count><version>10.18</version>"
                                 "</coproc_intel_gpu>\n</coprocs>\n",
                             a));
  std::string text = capture_mio([&](MIO_STREAM& out) { a.write(out, false); });
  COPROCS b;
  ASSERT_EQ(0, parse_coprocs(text, b));
  EXPECT_EQ(text, capture_mio([&](MIO_STREAM& out) { b.write(out, false); }));
  EXPECT_TRUE(b.ati.atirt_detected);
  // The number is not part of the written text, so this value shows that the second parse derived
  // it again from CALVersion.
  EXPECT_EQ(10041848, b.ati.cal_version_int);
}

// Vendors with count 0 are skipped, and the CPU entry that the constructor sets up is not written
// either.
TEST(CoprocsTest, EmptyCoprocsWriteTwoLines) {
  COPROCS c;
  EXPECT_EQ("    <coprocs>\n    </coprocs>\n",
            capture_mio([&](MIO_STREAM& out) { c.write(out, false); }));
}

// A repeated vendor element replaces the vendor record, so the last one wins, while the entry
// table gets one entry for each element: the CPU plus two makes 3. The unknown element is skipped
// and adds no entry.
TEST(CoprocsTest, EntryTable) {
  COPROCS c;
  ASSERT_EQ(0, parse_coprocs("<coprocs>\n"
                             "<coproc_cuda><count>1</count><name>first</name></coproc_cuda>\n"
                             "<coproc_cuda><count>3</count><name>second</name></coproc_cuda>\n"
                             "<something_else/>\n"
                             "</coprocs>\n",
                             c));
  EXPECT_STREQ("second", c.cuda.name);
  EXPECT_EQ(3, c.cuda.count);
  ASSERT_EQ(3, c.entry_count);
  EXPECT_STREQ("CPU", c.entries[0].type);
  EXPECT_STREQ("NVIDIA", c.entries[1].type);
  EXPECT_EQ(1, c.entries[1].count);
  EXPECT_EQ(3, c.entries[2].count);
}

// Entry 0 is the CPU, so elements 1 to 7 land in entries 1 to 7 and the table is full at 8. Later
// elements must still update the cuda record, hence its count of 100, but must not be stored past
// the array.
TEST(CoprocsTest, AHundredCudaElementsFillOnlyTheEntries) {
  std::string text = "<coprocs>\n";
  for (int i = 1; i <= 100; i++) {
    text += "<coproc_cuda><count>" + std::to_string(i) + "</count></coproc_cuda>\n";
  }
  text += "</coprocs>\n";
  COPROCS c;
  ASSERT_EQ(0, parse_coprocs(text, c));
  EXPECT_EQ(kMaxCoprocTypes, c.entry_count);
  EXPECT_EQ(100, c.cuda.count);
  EXPECT_EQ(7, c.entries[7].count);
}

TEST(CoprocsTest, BrokenVendorIsAbsentButTheOthersStay) {
  // A tag too long for the reader breaks the ATI element.
  std::string text = "<coprocs>\n<coproc_ati><count>1</count><" + std::string(5000, 'x') +
                     ">\n</coproc_ati>\n"
                     "<coproc_intel_gpu><count>2</count></coproc_intel_gpu>\n</coprocs>\n";
  COPROCS c;
  ASSERT_EQ(0, parse_coprocs(text, c));
  // The count of 1 was read before the break, so 0 here shows that the record was cleared again,
  // and the type text shows that it was reset through clear rather than left blank.
  EXPECT_EQ(0, c.ati.count);
  EXPECT_STREQ("ATI", c.ati.type);
  EXPECT_EQ(2, c.intel_gpu.count);
  // The CPU and Intel: a vendor that failed gets no entry.
  EXPECT_EQ(2, c.entry_count);
}

// The closing coprocs tag never arrives. The error does not undo the vendors already read, so a
// caller that gets ERR_XML_PARSE must not assume an empty record.
TEST(CoprocsTest, TruncatedCoprocsFail) {
  COPROCS c;
  EXPECT_EQ(ERR_XML_PARSE,
            parse_coprocs("<coprocs>\n<coproc_cuda><count>1</count></coproc_cuda>\n", c));
  EXPECT_EQ(1, c.cuda.count);
}

// Version numbers are turned into dotted text: 34065 becomes 340.65 and 6050 becomes 6.5. Memory
// is bytes / 1048576, so 1610612736 gives 1536MB, and peak is flops / 1e9, so 1.152e12 gives 1152
// GFLOPS.
TEST(CoprocsTest, DeviceDescriptions) {
  COPROC_CUDA c;
  ASSERT_EQ(0, parse_vendor(kCudaElement, "coproc_cuda", c));
  char buf[512];
  c.device_description(buf, sizeof(buf));
  EXPECT_STREQ(
      "GeForce GTX 580 (driver version 340.65, CUDA version 6.5, compute capability 2.1, "
      "1536MB, 1536MB available, 1152 GFLOPS peak)",
      buf);
  // A version of 0 means not known and is printed as such, not as 0.0.
  c.drvVersion = 0;
  c.cudaVersion = 0;
  c.device_description(buf, sizeof(buf));
  EXPECT_STREQ(
      "GeForce GTX 580 (driver version unknown, CUDA version unknown, compute capability 2.1, "
      "1536MB, 1536MB available, 1152 GFLOPS peak)",
      buf);
  // The part after the point needs two digits: 30105 is 301.05, and without the padding it would
  // read 301.5. The comma in the search text makes sure the whole number is matched.
  c.drvVersion = 30105;
  c.device_description(buf, sizeof(buf));
  EXPECT_NE(nullptr, strstr(buf, "driver version 301.05,"));

  COPROC_ATI a;
  snprintf(a.name, sizeof(a.name), "Tahiti");
  snprintf(a.CALVersion, sizeof(a.CALVersion), "1.4.1848");
  a.localRAM = 3072;
  a.available_ram = 2048.0 * 1048576;
  a.peak_flops = 4.1e12;
  a.device_description(buf, sizeof(buf));
  EXPECT_STREQ("Tahiti (CAL version 1.4.1848, 3072MB, 2048MB available, 4100 GFLOPS peak)", buf);
}

// With a text of length L, buffers of L - 1, L and L + 1 bytes must hold its first L - 2, L - 1
// and L characters, each followed by the terminator. The largest is the exact fit.
TEST(CoprocsTest, DescriptionsStayInsideTheirBuffer) {
  COPROC_CUDA c;
  ASSERT_EQ(0, parse_vendor(kCudaElement, "coproc_cuda", c));
  COPROC_ATI a;
  snprintf(a.name, sizeof(a.name), "%s", std::string(255, 'n').c_str());
  snprintf(a.CALVersion, sizeof(a.CALVersion), "1.4.1848");
  char cuda_full[1024], ati_full[1024];
  c.device_description(cuda_full, sizeof(cuda_full));
  a.device_description(ati_full, sizeof(ati_full));
  for (const std::string& full : {std::string(cuda_full), std::string(ati_full)}) {
    for (size_t size : {full.size() - 1, full.size(), full.size() + 1}) {
      SCOPED_TRACE(full.substr(0, 10) + " " + std::to_string(size));
      // Allocated at exactly the tested size, so that a memory checker can notice even one byte
      // written past the end.
      std::unique_ptr<char[]> buf(new char[size]);
      // The full text alone tells which record made it: the CUDA name starts with G, the ATI name
      // is all n.
      if (full[0] == 'G') {
        c.device_description(buf.get(), size);
      } else {
        a.device_description(buf.get(), size);
      }
      EXPECT_EQ(full.substr(0, size - 1), buf.get());
    }
  }
}

TEST(CoprocsTest, SummaryLine) {
  COPROCS c;
  char buf[1024];
  coprocs_summary(c, buf, sizeof(buf));
  EXPECT_STREQ("", buf);
  c.cuda.count = 2;
  snprintf(c.cuda.name, sizeof(c.cuda.name), "GTX 580");
  // The extra 1000 bytes are less than one MB and must disappear in the division, leaving 1536MB.
  c.cuda.totalGlobalMem = 1610612736.0 + 1000;
  c.cuda.drvVersion = 34065;
  c.cuda.opencl_prop.opencl_device_version_int = 110;
  c.ati.count = 1;
  snprintf(c.ati.name, sizeof(c.ati.name), "Tahiti");
  c.ati.localRAM = 3072;
  snprintf(c.ati.CALVersion, sizeof(c.ati.CALVersion), "1.4.1848");
  c.intel_gpu.count = 1;
  snprintf(c.intel_gpu.name, sizeof(c.intel_gpu.name), "HD 4600");
  c.intel_gpu.opencl_prop.global_mem_size = 1073741824;
  snprintf(c.intel_gpu.version, sizeof(c.intel_gpu.version), "10.18");
  c.intel_gpu.opencl_prop.opencl_device_version_int = 120;
  // Unlike the description, the summary prints drvVersion as the raw number. The last field is the
  // OpenCL version number, printed although have_opencl was not set; ATI shows 0 because its
  // number was left unset.
  const std::string full =
      "[CUDA|GTX 580|2|1536MB|34065|110][CAL|Tahiti|1|3072MB|1.4.1848|0]"
      "[INTEL|HD 4600|1|1024MB|10.18|120]";
  coprocs_summary(c, buf, sizeof(buf));
  EXPECT_EQ(full, buf);
  // Around the exact fit as for the descriptions, plus size 1, which has room for the terminator
  // and nothing else.
  for (size_t size : {full.size() - 1, full.size(), full.size() + 1, size_t{1}}) {
    SCOPED_TRACE(size);
    std::unique_ptr<char[]> small(new char[size]);
    coprocs_summary(c, small.get(), size);
    EXPECT_EQ(full.substr(0, size - 1), small.get());
  }
  // 1e300 bytes is far beyond int even in MB, and converting such a double to int is undefined in
  // C++, so the value has to be clamped first. The 29 is the length of the prefix compared.
  c.cuda.totalGlobalMem = 1e300;
  coprocs_summary(c, buf, sizeof(buf));
  EXPECT_EQ(0, strncmp(buf, "[CUDA|GTX 580|2|2147483647MB|", 29)) << buf;
}

// 4 is the first code past the last vendor and -1 lies below the first, so the lookup has to be
// bounded on both sides.
TEST(CoprocsTest, TypeNames) {
  struct Row {
    int type;
    const char* name;
    const char* label;
  } rows[] = {
      {0, "CPU", "CPU"},         {1, "NVIDIA", "NVIDIA GPU"},
      {2, "ATI", "AMD/ATI GPU"}, {3, "intel_gpu", "Intel GPU"},
      {4, "unknown", "unknown"}, {-1, "unknown", "unknown"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    EXPECT_STREQ(r.name, coproc_type_name(r.type));
    EXPECT_STREQ(r.label, coproc_type_label(r.type));
  }
  // The two directions are not exact inverses: "CUDA" is accepted as 1, but 1 is named "NVIDIA".
  // Matching is case-sensitive, and 0 is returned for "CPU" as well as for unknown names, so a
  // caller cannot tell those apart by the result.
  struct Lookup {
    const char* name;
    int type;
  } lookups[] = {{"CUDA", 1}, {"NVIDIA", 1}, {"ATI", 2}, {"intel_gpu", 3},
                 {"CPU", 0},  {"nvidia", 0}, {"", 0}};
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.type, coproc_type_of(l.name));
  }
}

}  // namespace
