// OpenCL device descriptions: reader, derived version numbers, writer and
// description line.
#include "records/coproc_opencl.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "support/text_helpers.h"
#include "support/xml_reader.h"

namespace {

// Reads one OpenCL device element into a flat record, works out two numbers from its version text,
// and turns the record back into XML or a one-line description. parse() empties the record, takes
// tags in whatever order they come, and calls derive_versions() once the end tag is met, so the
// derived numbers belong to the text just read. The CPU record wraps the same device record: its
// reader hands the nested element to the device reader, and its writer uses the short form.
// Lengths are bounded by the fixed arrays and by the size the caller passes.
constexpr double kMega = 1048576.0;

// The version text without one trailing blank, as the description shows it.
void version_without_blank(const char* version, char* out, size_t size) {
  // Works on a copy, so the record keeps its text as read. "OpenCL 1.2 " becomes "OpenCL 1.2"; of
  // two trailing blanks one would stay.
  bounded_copy(out, version, size);
  size_t n = strlen(out);
  if (n && out[n - 1] == ' ') out[n - 1] = 0;
}

}  // namespace

void COPROC_OPENCL::clear() { *this = COPROC_OPENCL(); }

// A text that does not begin with "OpenCL", a number, a dot and a number leaves
// opencl_device_version_int as it was, whereas the revision starts again from 0. parse() has
// cleared the record before it calls this, so there both start at 0.
void COPROC_OPENCL::derive_versions() {
  int major = 0, minor = 0;
  if (sscanf(opencl_device_version, "OpenCL %d.%d", &major, &minor) == 2) {
    // Formed wide so that absurd version numbers cannot overflow.
    long long v = static_cast<long long>(major) * 100 + static_cast<long long>(minor) * 10;
    // "OpenCL 1.2" gives 1 * 100 + 2 * 10 = 120. A result outside the int range is dropped, not
    // clamped.
    if (v >= INT_MIN && v <= INT_MAX) opencl_device_version_int = static_cast<int>(v);
  }
  opencl_driver_revision = 0;
  size_t n = strlen(opencl_device_version);
  // With an empty text, n - 1 below would wrap to a huge index.
  if (n < 2) return;
  // The first byte is not examined.
  for (size_t i = n - 1; i > 0; i--) {
    // Searching from the end makes the last parenthesis the one that counts. The return below ends
    // the search there even if no number follows it, so an earlier parenthesis is not tried.
    if (opencl_device_version[i] != '(') continue;
    float rev;
    if (sscanf(opencl_device_version + i, "(%f", &rev) == 1) {
      // Two decimals are kept by scaling and rounding: 1348.5 gives 134850, and 0.125 gives 12.5,
      // rounded up to 13.
      double r = std::floor(static_cast<double>(rev) * 100 + 0.5);
      // The float scan also accepts infinity and NaN, and converting those or an out-of-range
      // value to int is undefined. Such a revision stays 0.
      if (std::isfinite(r) && r >= INT_MIN && r <= INT_MAX) {
        opencl_driver_revision = static_cast<int>(r);
      }
    }
    return;
  }
}

// A matching field ends the pass with continue; an unknown tag falls through the tests and the
// loop moves on. On failure the fields read so far stay in the record and nothing has been
// derived.
int COPROC_OPENCL::parse(XML_READER& xml, const char* end_tag) {
  uint64_t u64;
  int n;
  clear();
  for (;;) {
    if (xml.get_tag()) return ERR_XML_PARSE;
    if (xml.match_tag(end_tag)) {
      derive_versions();
      return 0;
    }
    if (xml.parse_str("name", name, sizeof(name))) continue;
    if (xml.parse_str("vendor", vendor, sizeof(vendor))) continue;
    if (xml.parse_uint64("vendor_id", u64)) {
      // Keeps the low 32 bits of a wider number.
      vendor_id = static_cast<uint32_t>(u64);
      continue;
    }
    if (xml.parse_int("available", n)) {
      available = n != 0;
      continue;
    }
    if (xml.parse_uint64("half_fp_config", half_fp_config)) continue;
    if (xml.parse_uint64("single_fp_config", single_fp_config)) continue;
    if (xml.parse_uint64("double_fp_config", double_fp_config)) continue;
    if (xml.parse_int("endian_little", n)) {
      endian_little = n != 0;
      continue;
    }
    if (xml.parse_uint64("execution_capabilities", execution_capabilities)) continue;
    if (xml.parse_str("extensions", extensions, sizeof(extensions))) continue;
    if (xml.parse_uint64("global_mem_size", global_mem_size)) continue;
    if (xml.parse_uint64("local_mem_size", local_mem_size)) continue;
    if (xml.parse_int("max_clock_frequency", n)) {
      max_clock_frequency = static_cast<uint32_t>(n);
      continue;
    }
    if (xml.parse_int("max_compute_units", n)) {
      max_compute_units = static_cast<uint32_t>(n);
      continue;
    }
    if (xml.parse_str("opencl_platform_version", opencl_platform_version,
                      sizeof(opencl_platform_version))) {
      continue;
    }
    if (xml.parse_str("opencl_device_version", opencl_device_version,
                      sizeof(opencl_device_version))) {
      continue;
    }
    if (xml.parse_str("opencl_driver_version", opencl_driver_version,
                      sizeof(opencl_driver_version))) {
      continue;
    }
    if (xml.parse_int("is_used", is_used)) continue;
    if (xml.parse_int("device_num", device_num)) continue;
    if (xml.parse_double("peak_flops", peak_flops)) continue;
    if (xml.parse_double("opencl_available_ram", opencl_available_ram)) continue;
    if (xml.parse_int("opencl_device_index", opencl_device_index)) continue;
  }
}

// The two derived numbers and device_id are left out; a reader gets the derived ones back from
// opencl_device_version. The arguments must stay in the order of the elements in the format, and
// the casts make the integer widths fit their conversions on every platform.
void COPROC_OPENCL::write(MIO_STREAM& out, const char* tag, bool full) const {
  out.printf(
      "   <%s>\n"
      "      <name>%s</name>\n"
      "      <vendor>%s</vendor>\n"
      "      <vendor_id>%lu</vendor_id>\n"
      "      <available>%d</available>\n"
      "      <half_fp_config>%llu</half_fp_config>\n"
      "      <single_fp_config>%llu</single_fp_config>\n"
      "      <double_fp_config>%llu</double_fp_config>\n"
      "      <endian_little>%d</endian_little>\n"
      "      <execution_capabilities>%llu</execution_capabilities>\n"
      "      <extensions>%s</extensions>\n"
      "      <global_mem_size>%llu</global_mem_size>\n"
      "      <local_mem_size>%llu</local_mem_size>\n"
      "      <max_clock_frequency>%lu</max_clock_frequency>\n"
      "      <max_compute_units>%lu</max_compute_units>\n"
      "      <opencl_platform_version>%s</opencl_platform_version>\n"
      "      <opencl_device_version>%s</opencl_device_version>\n"
      "      <opencl_driver_version>%s</opencl_driver_version>\n",
      tag, name, vendor, static_cast<unsigned long>(vendor_id), available ? 1 : 0,
      static_cast<unsigned long long>(half_fp_config),
      static_cast<unsigned long long>(single_fp_config),
      static_cast<unsigned long long>(double_fp_config), endian_little ? 1 : 0,
      static_cast<unsigned long long>(execution_capabilities), extensions,
      static_cast<unsigned long long>(global_mem_size),
      static_cast<unsigned long long>(local_mem_size),
      static_cast<unsigned long>(max_clock_frequency),
      static_cast<unsigned long>(max_compute_units), opencl_platform_version, opencl_device_version,
      opencl_driver_version);
  if (full) {
    out.printf(
        "      <is_used>%d</is_used>\n"
        "      <device_num>%d</device_num>\n"
        "      <peak_flops>%f</peak_flops>\n"
        "      <opencl_available_ram>%f</opencl_available_ram>\n"
        "      <opencl_device_index>%d</opencl_device_index>\n",
        is_used, device_num, peak_flops, opencl_available_ram, opencl_device_index);
  }
  out.printf("   </%s>\n", tag);
}

// The text is built in two steps: desc holds the part common to the three states, then the switch
// puts the prefix before it. Memory is divided by 1048576 and the peak by 1e9, so 3221225472 bytes
// show as 3072MB and 4.096e12 as 4096 GFLOPS.
void COPROC_OPENCL::device_description(char* buf, size_t size, const char* vendor_label) const {
  char version[kOpenclVersionSize];
  char desc[kStringSize];
  version_without_blank(opencl_device_version, version, sizeof(version));
  int n =
      snprintf(desc, sizeof(desc),
               "%s (driver version %s, device version %s, %.0fMB, %.0fMB available, %.0f "
               "GFLOPS peak)",
               name, opencl_driver_version, version, static_cast<double>(global_mem_size) / kMega,
               opencl_available_ram / kMega, peak_flops / 1e9);
  // desc is printed with %s below and so must be a terminated string even if formatting failed.
  if (n < 0) desc[0] = 0;
  // One literal per state, so the compiler checks each format.
  switch (is_used) {
    case 2:
      n = snprintf(buf, size, "OpenCL: %s %d: %s", vendor_label, device_num, desc);
      break;
    case 0:
      n = snprintf(buf, size, "OpenCL: %s %d (ignored by config): %s", vendor_label, device_num,
                   desc);
      break;
    default:
      n = snprintf(buf, size, "OpenCL: %s %d (not used): %s", vendor_label, device_num, desc);
      break;
  }
  if (n < 0 && size) buf[0] = 0;
}

void OPENCL_CPU_PROP::clear() {
  // Ending the string at its first byte is enough, since the array is read as text.
  platform_vendor[0] = 0;
  opencl_prop.clear();
}

int OPENCL_CPU_PROP::parse(XML_READER& xml) {
  clear();
  for (;;) {
    if (xml.get_tag()) return ERR_XML_PARSE;
    if (xml.match_tag("/opencl_cpu_prop")) return 0;
    if (xml.parse_str("platform_vendor", platform_vendor, sizeof(platform_vendor))) continue;
    if (xml.match_tag("opencl_cpu_info")) {
      // The nested reader consumes everything up to its own end tag, so this loop resumes behind
      // it. It also clears the device first, so a repeated element replaces the earlier one.
      int retval = opencl_prop.parse(xml, "/opencl_cpu_info");
      if (retval) return retval;
      continue;
    }
  }
}

void OPENCL_CPU_PROP::write(MIO_STREAM& out) const {
  out.printf("<opencl_cpu_prop>\n   <platform_vendor>%s</platform_vendor>\n", platform_vendor);
  // The false leaves out the bookkeeping lines such as is_used and device_num.
  opencl_prop.write(out, "opencl_cpu_info", false);
  out.printf("</opencl_cpu_prop>\n");
}

void OPENCL_CPU_PROP::device_description(char* buf, size_t size) const {
  char version[kOpenclVersionSize];
  version_without_blank(opencl_prop.opencl_device_version, version, sizeof(version));
  int n = snprintf(buf, size,
                   "OpenCL CPU: %s (OpenCL driver vendor: %s, driver version %s, device "
                   "version %s)",
                   opencl_prop.name, platform_vendor, opencl_prop.opencl_driver_version, version);
  if (n < 0 && size) buf[0] = 0;
}
