// Host description: reader and writer of host_info and the benchmark file.
#include "records/host_info.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "support/xml_escape.h"
#include "support/xml_reader.h"

namespace {
// The vendor text is escaped into a buffer of this size; the others into
// buffers the size of their field.
constexpr size_t kVendorEscapedSize = 265;
// Line buffer of the benchmark file reader.
constexpr int kBenchmarkLineSize = 256;

// The number after tag in line, when it converts without a range error and
// is finite.
bool line_double(const char* line, const char* tag, double& value) {
  // The tag may sit anywhere in the line, so indentation does not matter. Conversion starts right
  // after it and stops at the first character that cannot belong to a number: "
  // <p_fpops>42.5</p_fpops>" gives 42.5.
  const char* p = strstr(line, tag);
  if (!p) return false;
  // strtod sets errno on a range error but never resets it, so a value left by an earlier call
  // would reject a good number.
  errno = 0;
  double v = strtod(p + strlen(tag), nullptr);
  // "1e999" is caught through errno, while "inf" and "nan" convert without an error and need the
  // isfinite test. On failure the caller's value stays as it was.
  if (errno || !std::isfinite(v)) return false;
  value = v;
  return true;
}
}  // namespace

HOST_INFO::HOST_INFO() { clear(); }

void HOST_INFO::clear() {
  timezone = 0;
  domain_name[0] = 0;
  reserved_text[0] = 0;
  ip_addr[0] = 0;
  host_cpid[0] = 0;
  p_ncpus = 0;
  p_vendor[0] = 0;
  p_model[0] = 0;
  p_features[0] = 0;
  p_fpops = 0;
  p_iops = 0;
  p_membw = 0;
  p_calculated = 0;
  p_vm_extensions_disabled = false;
  m_nbytes = 0;
  m_cache = 0;
  m_swap = 0;
  d_total = 0;
  d_free = 0;
  os_name[0] = 0;
  os_version[0] = 0;
  product_name[0] = 0;
  mac_address[0] = 0;
  virtualbox_version[0] = 0;
  num_opencl_cpu_props = 0;
  // The whole array is reset, not just the used entries, because the count is already 0 here and
  // had no value at all before the constructor ran.
  for (OPENCL_CPU_PROP& p : opencl_cpu_props) p.clear();
}

// Takes one tag per turn and offers it to the fields in order; a tag that matches none is passed
// over. Nothing is cleared first, so fields absent from the input keep their values and further
// opencl_cpu_prop elements are added after those already counted.
int HOST_INFO::parse(XML_READER& xml, bool benchmarks_only) {
  for (;;) {
    // The only error exit. A number or text that does not fit leaves the result at 0.
    if (xml.get_tag()) return ERR_XML_PARSE;
    if (xml.match_tag("/host_info")) return 0;
    if (xml.parse_double("p_fpops", p_fpops)) {
      // A negative figure is stored as its magnitude: -3000000000 becomes 3000000000.
      if (p_fpops < 0) p_fpops = -p_fpops;
      continue;
    }
    if (xml.parse_double("p_iops", p_iops)) {
      if (p_iops < 0) p_iops = -p_iops;
      continue;
    }
    if (xml.parse_double("p_membw", p_membw)) {
      if (p_membw < 0) p_membw = -p_membw;
      continue;
    }
    if (xml.parse_double("p_calculated", p_calculated)) continue;
    if (xml.parse_bool("p_vm_extensions_disabled", p_vm_extensions_disabled)) continue;
    if (xml.parse_str("host_cpid", host_cpid, sizeof(host_cpid))) continue;
    // The position of this line decides what a benchmarks-only read takes: fields tested above it
    // are read in both modes, those below only in a full read. A field moved across it changes
    // mode.
    if (benchmarks_only) continue;

    if (xml.parse_int("timezone", timezone)) continue;
    if (xml.parse_str("domain_name", domain_name, sizeof(domain_name))) continue;
    if (xml.parse_str("ip_addr", ip_addr, sizeof(ip_addr))) continue;
    if (xml.parse_int("p_ncpus", p_ncpus)) continue;
    if (xml.parse_str("p_vendor", p_vendor, sizeof(p_vendor))) continue;
    if (xml.parse_str("p_model", p_model, sizeof(p_model))) continue;
    if (xml.parse_str("p_features", p_features, sizeof(p_features))) {
      // Lowered in place. The cast matters because tolower is undefined for negative values, which
      // a plain char above 127 can be.
      for (char* p = p_features; *p; p++) {
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
      }
      continue;
    }
    if (xml.parse_double("m_nbytes", m_nbytes)) continue;
    if (xml.parse_double("m_cache", m_cache)) continue;
    if (xml.parse_double("m_swap", m_swap)) continue;
    if (xml.parse_double("d_total", d_total)) continue;
    if (xml.parse_double("d_free", d_free)) continue;
    if (xml.parse_str("os_name", os_name, sizeof(os_name))) continue;
    if (xml.parse_str("os_version", os_version, sizeof(os_version))) continue;
    if (xml.parse_str("virtualbox_version", virtualbox_version, sizeof(virtualbox_version))) {
      continue;
    }
    if (xml.match_tag("coprocs")) {
      // The result is dropped on purpose: if the input ended inside the element, the next get_tag
      // reports it.
      coprocs.parse(xml);
      continue;
    }
    if (xml.match_tag("opencl_cpu_prop")) {
      if (num_opencl_cpu_props < kMaxOpenclCpuPlatforms) {
        // The count grows only on success, so the slot of a broken element is used again by the
        // next one and the counted entries have no gaps.
        if (!opencl_cpu_props[num_opencl_cpu_props].parse(xml)) num_opencl_cpu_props++;
      } else {
        // Read into a scratch record so the element is consumed, then drop it.
        OPENCL_CPU_PROP extra;
        extra.parse(xml);
      }
      continue;
    }
  }
}

// Texts are escaped into local buffers first, so the record itself stays unchanged.
int HOST_INFO::write(MIO_STREAM& out, bool with_net_info, bool with_coprocs) const {
  char vendor[kVendorEscapedSize], model[kStringSize], features[kFeaturesSize];
  char os[kStringSize], os_ver[kStringSize];
  xml_escape(p_vendor, vendor, sizeof(vendor));
  xml_escape(p_model, model, sizeof(model));
  xml_escape(p_features, features, sizeof(features));
  xml_escape(os_name, os, sizeof(os));
  xml_escape(os_version, os_ver, sizeof(os_ver));
  out.printf("<host_info>\n    <timezone>%d</timezone>\n", timezone);
  if (with_net_info) {
    out.printf("    <domain_name>%s</domain_name>\n    <ip_addr>%s</ip_addr>\n", domain_name,
               ip_addr);
  }
  // The arguments must follow the order of the format text. %f gives six decimals, so 3e9 is
  // written as 3000000000.000000.
  out.printf(
      "    <host_cpid>%s</host_cpid>\n"
      "    <p_ncpus>%d</p_ncpus>\n"
      "    <p_vendor>%s</p_vendor>\n"
      "    <p_model>%s</p_model>\n"
      "    <p_features>%s</p_features>\n"
      "    <p_fpops>%f</p_fpops>\n"
      "    <p_iops>%f</p_iops>\n"
      "    <p_membw>%f</p_membw>\n"
      "    <p_calculated>%f</p_calculated>\n"
      "    <p_vm_extensions_disabled>%d</p_vm_extensions_disabled>\n"
      "    <m_nbytes>%f</m_nbytes>\n"
      "    <m_cache>%f</m_cache>\n"
      "    <m_swap>%f</m_swap>\n"
      "    <d_total>%f</d_total>\n"
      "    <d_free>%f</d_free>\n"
      "    <os_name>%s</os_name>\n"
      "    <os_version>%s</os_version>\n",
      host_cpid, p_ncpus, vendor, model, features, p_fpops, p_iops, p_membw, p_calculated,
      p_vm_extensions_disabled ? 1 : 0, m_nbytes, m_cache, m_swap, d_total, d_free, os, os_ver);
  // From here to the VirtualBox version, an empty text means no element at all rather than an
  // empty one.
  if (product_name[0]) {
    char buf[kStringSize];
    xml_escape(product_name, buf, sizeof(buf));
    out.printf("    <product_name>%s</product_name>\n", buf);
  }
  if (mac_address[0]) out.printf("    <mac_address>%s</mac_address>\n", mac_address);
  if (virtualbox_version[0]) {
    char buf[kStringSize];
    xml_escape(virtualbox_version, buf, sizeof(buf));
    out.printf("    <virtualbox_version>%s</virtualbox_version>\n", buf);
  }
  // The flag covers coprocs alone; the OpenCL CPU entries below are written either way.
  if (with_coprocs) coprocs.write(out, false);
  // The count is a public field, so it is capped before it is used as an index: a count of 5
  // writes 4 entries.
  int n = num_opencl_cpu_props;
  if (n > kMaxOpenclCpuPlatforms) n = kMaxOpenclCpuPlatforms;
  for (int i = 0; i < n; i++) opencl_cpu_props[i].write(out);
  out.printf("</host_info>\n");
  return 0;
}

// Each figure goes on its own line because read_benchmarks looks at one line at a time.
int HOST_INFO::write_benchmarks(FILE* f) const {
  fprintf(f,
          "<cpu_benchmarks>\n"
          "    <p_fpops>%f</p_fpops>\n"
          "    <p_iops>%f</p_iops>\n"
          "    <p_membw>%f</p_membw>\n"
          "    <p_calculated>%f</p_calculated>\n"
          "    <m_cache>%f</m_cache>\n"
          "</cpu_benchmarks>\n",
          p_fpops, p_iops, p_membw, p_calculated, m_cache);
  return 0;
}

int HOST_INFO::read_benchmarks(FILE* f) {
  char line[kBenchmarkLineSize];
  // An empty file ends here with 0 and every field unchanged.
  if (!fgets(line, sizeof(line), f)) return 0;
  while (fgets(line, sizeof(line), f)) {
    if (strstr(line, "<cpu_benchmarks>")) continue;
    // Lines after the end tag are not looked at.
    if (strstr(line, "</cpu_benchmarks>")) break;
    // A line with a rejected number also fails the tags below and is passed over, so that field
    // keeps its former value.
    if (line_double(line, "<p_fpops>", p_fpops)) continue;
    if (line_double(line, "<p_iops>", p_iops)) continue;
    if (line_double(line, "<p_membw>", p_membw)) continue;
    if (line_double(line, "<p_calculated>", p_calculated)) continue;
    if (line_double(line, "<m_cache>", m_cache)) continue;
  }
  return 0;
}
