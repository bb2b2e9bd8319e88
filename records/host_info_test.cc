// Host description: reading with and without the benchmark-only rule, the
// exact element text, read-back, and the benchmark file.
#include "records/host_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "testlib/xml_test_io.h"

namespace {

// Returns the result of parse, or 1 when the host_info element cannot be opened. parse expects the
// start tag to be behind it, so open has to come first.
int parse_text(const std::string& text, HOST_INFO& h, bool benchmarks_only = false) {
  XML_INPUT in(text);
  if (!in.open("host_info")) return 1;
  return h.parse(in.reader, benchmarks_only);
}

// Collects the output of write as one string, with both optional parts switched on unless the test
// says otherwise.
std::string written(const HOST_INFO& h, bool net = true, bool coprocs = true) {
  return capture_mio([&](MIO_STREAM& out) { h.write(out, net, coprocs); });
}

// The smallest element these tests need. Only the vendor varies, which lets a test tell which
// entries were kept and in what order.
std::string cpu_prop(const char* vendor) {
  return std::string("<opencl_cpu_prop><platform_vendor>") + vendor +
         "</platform_vendor><opencl_cpu_info><name>cpu</name></opencl_cpu_info>"
         "</opencl_cpu_prop>\n";
}

// Shared input with several deliberate oddities: negative benchmarks, features in mixed case,
// product_name and mac_address that the reader has no branch for, and an unknown element holding a
// second p_ncpus. Changing a value here affects the expectations of several tests below.
const char kHostElement[] =
    "<host_info>\n"
    "    <timezone>3600</timezone>\n"
    "    <domain_name>lab-7</domain_name>\n"
    "    <ip_addr>192.0.2.7</ip_addr>\n"
    "    <host_cpid>0123456789abcdef0123456789abcdef</host_cpid>\n"
    "    <p_ncpus>8</p_ncpus>\n"
    "    <p_vendor>GenuineIntel</p_vendor>\n"
    "    <p_model>Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz [Family 6 Model 60]</p_model>\n"
    "    <p_features>FPU VME de pse MSR vmx sse2</p_features>\n"
    "    <p_fpops>-3000000000</p_fpops>\n"
    "    <p_iops>-12000000000</p_iops>\n"
    "    <p_membw>1000000000</p_membw>\n"
    "    <p_calculated>1700000000</p_calculated>\n"
    "    <p_vm_extensions_disabled>0</p_vm_extensions_disabled>\n"
    "    <m_nbytes>16695328768</m_nbytes>\n"
    "    <m_cache>8388608</m_cache>\n"
    "    <m_swap>17112760320</m_swap>\n"
    "    <d_total>490577010688</d_total>\n"
    "    <d_free>251932655616</d_free>\n"
    "    <os_name>Linux</os_name>\n"
    "    <os_version>3.13.0-24-generic</os_version>\n"
    "    <product_name>ignored on read</product_name>\n"
    "    <mac_address>00:11:22:33:44:55</mac_address>\n"
    "    <virtualbox_version>4.3.12</virtualbox_version>\n"
    "    <coprocs>\n"
    "<coproc_cuda><count>1</count><name>GTX 580</name><peak_flops>1e12</peak_flops>"
    "</coproc_cuda>\n"
    "    </coprocs>\n"
    "    <new_field><p_ncpus>99</p_ncpus></new_field>\n"
    "</host_info>\n";

TEST(HostInfoTest, ParseReadsEveryField) {
  HOST_INFO h;
  ASSERT_EQ(0, parse_text(kHostElement, h));
  EXPECT_EQ(3600, h.timezone);
  EXPECT_STREQ("lab-7", h.domain_name);
  EXPECT_STREQ("192.0.2.7", h.ip_addr);
  EXPECT_STREQ("0123456789abcdef0123456789abcdef", h.host_cpid);
  EXPECT_STREQ("GenuineIntel", h.p_vendor);
  EXPECT_STREQ("fpu vme de pse msr vmx sse2", h.p_features);
  // The input holds -3000000000 and -12000000000; the reader drops the sign.
  EXPECT_EQ(3e9, h.p_fpops);
  EXPECT_EQ(12e9, h.p_iops);
  EXPECT_EQ(1e9, h.p_membw);
  EXPECT_EQ(1700000000.0, h.p_calculated);
  EXPECT_EQ(16695328768.0, h.m_nbytes);
  EXPECT_EQ(251932655616.0, h.d_free);
  EXPECT_STREQ("3.13.0-24-generic", h.os_version);
  // Both elements are present in the input, so the empty texts show that they were passed over and
  // the constructor's values remained.
  EXPECT_STREQ("", h.product_name);
  EXPECT_STREQ("", h.mac_address);
  EXPECT_STREQ("4.3.12", h.virtualbox_version);
  EXPECT_EQ(1, h.coprocs.cuda.count);
  EXPECT_STREQ("GTX 580", h.coprocs.cuda.name);
  // The unknown element's children are met one by one, so its p_ncpus counts.
  EXPECT_EQ(99, h.p_ncpus);
}

TEST(HostInfoTest, BenchmarksOnly) {
  HOST_INFO h;
  // A value that is neither the default 0 nor the 3600 of the input, so the check below shows that
  // the field was left alone and not reset.
  h.timezone = -5;
  ASSERT_EQ(0, parse_text(kHostElement, h, true));
  EXPECT_EQ(-5, h.timezone);
  EXPECT_EQ(12e9, h.p_iops);
  EXPECT_EQ(3e9, h.p_fpops);
  EXPECT_STREQ("0123456789abcdef0123456789abcdef", h.host_cpid);
  EXPECT_STREQ("", h.p_vendor);
  // The input has p_ncpus twice, 8 and 99, and neither may be taken in this mode.
  EXPECT_EQ(0, h.p_ncpus);
  // The coprocs element is not handed to its own parser here, so the count of 1 in the input has
  // no effect.
  EXPECT_EQ(0, h.coprocs.cuda.count);
}

TEST(HostInfoTest, FiveCpuPropsKeepTheFirstFour) {
  std::string text = "<host_info>\n";
  for (const char* v : {"a", "b", "c", "d", "e"}) text += cpu_prop(v);
  // Placed after the five elements, so it is read correctly only if the reader is back at host
  // level by then.
  text += "<p_ncpus>4</p_ncpus>\n</host_info>\n";
  HOST_INFO h;
  ASSERT_EQ(0, parse_text(text, h));
  ASSERT_EQ(kMaxOpenclCpuPlatforms, h.num_opencl_cpu_props);
  EXPECT_STREQ("a", h.opencl_cpu_props[0].platform_vendor);
  EXPECT_STREQ("d", h.opencl_cpu_props[3].platform_vendor);
  EXPECT_EQ(4, h.p_ncpus);  // the fifth element was consumed whole
  std::string out = written(h);
  // The search text includes the tag and the following "<", so a stray letter elsewhere in the
  // output cannot match.
  EXPECT_EQ(std::string::npos, out.find("<platform_vendor>e<"));
  EXPECT_NE(std::string::npos, out.find("<platform_vendor>d<"));
}

TEST(HostInfoTest, BrokenNestedElementsDoNotFailTheHost) {
  HOST_INFO h;
  // An overlong tag breaks the CPU element; the host element goes on.
  std::string text = "<host_info>\n<opencl_cpu_prop><" + std::string(5000, 'q') +
                     ">\n</opencl_cpu_prop>\n" + cpu_prop("ok") +
                     "<timezone>60</timezone>\n</host_info>\n";
  ASSERT_EQ(0, parse_text(text, h));
  // The broken element was tried in slot 0 but not counted, so the good one that follows lands in
  // the same slot.
  EXPECT_EQ(1, h.num_opencl_cpu_props);
  EXPECT_STREQ("ok", h.opencl_cpu_props[0].platform_vendor);
  // This field comes after both nested elements and shows that the host loop carried on to its end
  // tag.
  EXPECT_EQ(60, h.timezone);
}

// Each row starts with a good p_ncpus of 4, which has to survive whatever follows. Truncated input
// gives an error, while a value that does not fit is no error for the host as a whole.
TEST(HostInfoTest, BadInputKeepsWhatWasRead) {
  struct Row {
    const char* name;
    std::string text;
    int retval;
  } rows[] = {
      {"truncated after a field", "<host_info>\n<p_ncpus>4</p_ncpus>\n<os_name>Lin", ERR_XML_PARSE},
      {"truncated inside coprocs", "<host_info>\n<p_ncpus>4</p_ncpus>\n<coprocs><coproc_cuda>",
       ERR_XML_PARSE},
      {"number out of range",
       "<host_info>\n<p_ncpus>4</p_ncpus>\n<timezone>99999999999</timezone>\n</host_info>\n", 0},
      {"overlong model",
       "<host_info>\n<p_ncpus>4</p_ncpus>\n<p_model>" + std::string(300, 'm') +
           "</p_model>\n</host_info>\n",
       0},
      {"overlong cpid",
       "<host_info>\n<p_ncpus>4</p_ncpus>\n<host_cpid>" + std::string(64, 'c') +
           "</host_cpid>\n</host_info>\n",
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HOST_INFO h;
    EXPECT_EQ(r.retval, parse_text(r.text, h));
    EXPECT_EQ(4, h.p_ncpus);
    // No row yields a timezone: 99999999999 is beyond a 32-bit int and leaves the field at 0, and
    // the other rows have no such element.
    EXPECT_EQ(0, h.timezone);
    // A length below the field size means the terminator lies inside the field. The 64 characters
    // of the cpid row would need 65 bytes with their terminator, and host_cpid has 64.
    EXPECT_LT(strlen(h.p_model), sizeof(h.p_model));
    EXPECT_LT(strlen(h.host_cpid), sizeof(h.host_cpid));
  }
}

TEST(HostInfoTest, WriteText) {
  HOST_INFO h;
  ASSERT_EQ(0, parse_text(kHostElement, h));
  // Exercises the escaping: "<" becomes &lt;, "&" becomes &amp;, ">" stays as it is, and the byte
  // e9 becomes &#233;, its decimal value.
  snprintf(h.p_model, sizeof(h.p_model), "Model <X> & Co\xe9");
  const std::string head = "<host_info>\n    <timezone>3600</timezone>\n";
  const std::string net =
      "    <domain_name>lab-7</domain_name>\n    <ip_addr>192.0.2.7</ip_addr>\n";
  // p_ncpus is 99 and not 8 because the later one inside the unknown element replaced the first.
  const std::string body =
      "    <host_cpid>0123456789abcdef0123456789abcdef</host_cpid>\n"
      "    <p_ncpus>99</p_ncpus>\n"
      "    <p_vendor>GenuineIntel</p_vendor>\n"
      "    <p_model>Model &lt;X> &amp; Co&#233;</p_model>\n"
      "    <p_features>fpu vme de pse msr vmx sse2</p_features>\n"
      "    <p_fpops>3000000000.000000</p_fpops>\n"
      "    <p_iops>12000000000.000000</p_iops>\n"
      "    <p_membw>1000000000.000000</p_membw>\n"
      "    <p_calculated>1700000000.000000</p_calculated>\n"
      "    <p_vm_extensions_disabled>0</p_vm_extensions_disabled>\n"
      "    <m_nbytes>16695328768.000000</m_nbytes>\n"
      "    <m_cache>8388608.000000</m_cache>\n"
      "    <m_swap>17112760320.000000</m_swap>\n"
      "    <d_total>490577010688.000000</d_total>\n"
      "    <d_free>251932655616.000000</d_free>\n"
      "    <os_name>Linux</os_name>\n"
      "    <os_version>3.13.0-24-generic</os_version>\n";
  const std::string vbox = "    <virtualbox_version>4.3.12</virtualbox_version>\n";
  // The expected text comes from the coprocessors' own writer, so this test checks where that part
  // is placed and not what it contains.
  const std::string coprocs = capture_mio([&](MIO_STREAM& out) { h.coprocs.write(out, false); });
  EXPECT_EQ(head + net + body + vbox + coprocs + "</host_info>\n", written(h));
  // Without the two flags, just the network lines and the coprocessors go away; the VirtualBox
  // version stays.
  EXPECT_EQ(head + body + vbox + "</host_info>\n", written(h, false, false));

  // Now the optional texts are turned round: product name and MAC address are filled and the
  // VirtualBox version is emptied, so its element must vanish.
  snprintf(h.product_name, sizeof(h.product_name), "Box & Co");
  snprintf(h.mac_address, sizeof(h.mac_address), "00:11:22:33:44:55");
  h.virtualbox_version[0] = 0;
  EXPECT_EQ(head + body +
                "    <product_name>Box &amp; Co</product_name>\n"
                "    <mac_address>00:11:22:33:44:55</mac_address>\n"
                "</host_info>\n",
            written(h, false, false));
}

TEST(HostInfoTest, WrittenHostReadsBackExceptProductAndMac) {
  HOST_INFO a;
  ASSERT_EQ(0, parse_text(kHostElement, a));
  // Characters that need escaping in one field and a tab in another, to show that both come back
  // unchanged.
  snprintf(a.p_vendor, sizeof(a.p_vendor), "Vendor & <Sons>");
  snprintf(a.os_name, sizeof(a.os_name), "Linux\tGNU");
  a.p_vm_extensions_disabled = true;
  snprintf(a.product_name, sizeof(a.product_name), "Box");
  snprintf(a.mac_address, sizeof(a.mac_address), "00:11:22:33:44:55");
  // Each entry is read into a temporary host and its slot 0 copied over. The count starts at 0,
  // because the shared input has no such element, and ends at 2.
  for (const char* v : {"x", "y"}) {
    std::string t = "<host_info>\n" + cpu_prop(v) + "</host_info>\n";
    HOST_INFO tmp;
    ASSERT_EQ(0, parse_text(t, tmp));
    a.opencl_cpu_props[a.num_opencl_cpu_props++] = tmp.opencl_cpu_props[0];
  }
  std::string text = written(a);
  HOST_INFO b;
  ASSERT_EQ(0, parse_text(text, b));
  EXPECT_STREQ("", b.product_name);
  EXPECT_STREQ("", b.mac_address);
  EXPECT_STREQ("Vendor & <Sons>", b.p_vendor);
  EXPECT_STREQ("Linux\tGNU", b.os_name);
  EXPECT_TRUE(b.p_vm_extensions_disabled);
  EXPECT_EQ(2, b.num_opencl_cpu_props);
  // These two are not read back, so they are set by hand; otherwise the second text would lack
  // their elements.
  snprintf(b.product_name, sizeof(b.product_name), "Box");
  snprintf(b.mac_address, sizeof(b.mac_address), "00:11:22:33:44:55");
  // Comparing the two texts covers all written fields at once, coprocessors included, without a
  // check for each.
  EXPECT_EQ(text, written(b));
}

TEST(HostInfoTest, ClearLeavesCoprocessors) {
  HOST_INFO h;
  ASSERT_EQ(0, parse_text(kHostElement, h));
  h.clear();
  EXPECT_EQ(0, h.p_ncpus);
  EXPECT_STREQ("", h.p_features);
  EXPECT_EQ(0, h.num_opencl_cpu_props);
  // The count of 1 from the input outlives clear, so a caller who reuses a record has to reset
  // coprocs separately.
  EXPECT_EQ(1, h.coprocs.cuda.count);
}

TEST(HostInfoTest, BenchmarkFile) {
  HOST_INFO h;
  h.p_fpops = 3e9;
  h.p_iops = 1.5e10;
  h.p_membw = 1e9;
  h.p_calculated = 1700000000;
  h.m_cache = 8388608;
  std::string text = capture_file([&](FILE* f) { EXPECT_EQ(0, h.write_benchmarks(f)); });
  EXPECT_EQ(
      "<cpu_benchmarks>\n"
      "    <p_fpops>3000000000.000000</p_fpops>\n"
      "    <p_iops>15000000000.000000</p_iops>\n"
      "    <p_membw>1000000000.000000</p_membw>\n"
      "    <p_calculated>1700000000.000000</p_calculated>\n"
      "    <m_cache>8388608.000000</m_cache>\n"
      "</cpu_benchmarks>\n",
      text);

  // The first line is skipped whatever it holds, so a file written as
  // above loses nothing only when something comes before it.
  HOST_INFO r;
  // The p_fpops of 1 after the end tag is a trap: reading on past that tag would replace 3e9 with
  // 1.
  FILE* f = file_with("<?xml version=\"1.0\"?>\n" + text + "<p_fpops>1</p_fpops>\n");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, r.read_benchmarks(f));
  fclose(f);
  EXPECT_EQ(3e9, r.p_fpops);
  EXPECT_EQ(1.5e10, r.p_iops);
  EXPECT_EQ(1e9, r.p_membw);
  EXPECT_EQ(1700000000.0, r.p_calculated);
  EXPECT_EQ(8388608.0, r.m_cache);
}

// Each row offers one line for p_fpops, which starts at 7. A result of 7 therefore means the line
// was refused, and 42.5 that it was taken.
TEST(HostInfoTest, ReadBenchmarksSkipsBadNumbers) {
  struct Row {
    const char* name;
    const char* line;
    double fpops;
  } rows[] = {
      {"infinite", "<p_fpops>inf</p_fpops>\n", 7},
      {"not a number", "<p_fpops>nan</p_fpops>\n", 7},
      {"out of range", "<p_fpops>1e999</p_fpops>\n", 7},
      {"plain", "<p_fpops>42.5</p_fpops>\n", 42.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HOST_INFO h;
    h.p_fpops = 7;
    // "first" fills the line that is dropped unread, so the start tag and the row's own line both
    // reach the loop.
    FILE* f = file_with(std::string("first\n<cpu_benchmarks>\n") + r.line + "</cpu_benchmarks>\n");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, h.read_benchmarks(f));
    fclose(f);
    EXPECT_EQ(r.fpops, h.p_fpops);
  }
  HOST_INFO h;
  // With no line at all the call still returns 0.
  FILE* f = file_with("");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, h.read_benchmarks(f));
  fclose(f);
}

}  // namespace
