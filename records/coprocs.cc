// GPU descriptions: vendor readers with their derived figures, writers,
// description and summary lines, and the type-name tables.
#include "records/coprocs.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "support/text_helpers.h"
#include "support/xml_reader.h"

namespace {

// Turns the GPU part of a host description into one record per vendor and back into XML,
// description lines and a short summary. COPROCS::parse() hands each vendor element to that
// vendor's reader, which clears its record, reads shared and own fields, and fills in a missing
// peak or memory figure at the end tag. A record that reads well is also copied, in its
// vendor-neutral part, into the entries table behind the CPU entry. Writers and summary work from
// the vendor records and skip those whose count is zero.
constexpr double kMega = 1048576.0;
// Peak figures used when nothing better is known.
constexpr double kFallbackFlops = 5e10;
constexpr double kIntelFallbackFlops = 4.5e10;
// Summary tokens are formed in buffers of this size.
constexpr size_t kTokenSize = 1024;

// A decimal number at the start of text, as atoi would read it but held to
// the int range instead of overflowing.
int leading_int(const char* text) {
  // strtoll itself stops at the long long limits, so even a longer row of digits ends in one of
  // the two clamps. Text without a number gives 0.
  long long v = strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// "a b c": the first number from the start, the next after each blank;
// numbers without a blank before them keep their value.
void read_triple(const char* text, int v[3]) {
  // "512 512 64" fills the three places; "512" sets v[0] alone and leaves the other two as the
  // caller had them.
  v[0] = leading_int(text);
  const char* p = strchr(text, ' ');
  if (!p) return;
  v[1] = leading_int(p + 1);
  p = strchr(p + 1, ' ');
  if (!p) return;
  v[2] = leading_int(p + 1);
}

// Whole megabytes for the summary line, held to the int range.
int whole_mb(double bytes) {
  // The fraction is dropped, so 3221225472 bytes give 3072.
  double mb = bytes / kMega;
  // The test is negated so that NaN, which fails every comparison, enters this branch and gives 0.
  // Converting NaN or an out-of-range double to int would be undefined.
  if (!(mb > INT_MIN)) return mb != mb ? 0 : INT_MIN;
  if (mb >= INT_MAX) return INT_MAX;
  return static_cast<int>(mb);
}

// These figures appear just in the form written with with_request; parse_shared_field() reads them
// back.
void write_request(MIO_STREAM& out, const COPROC& c) {
  out.printf(
      "   <req_secs>%f</req_secs>\n"
      "   <req_instances>%f</req_instances>\n"
      "   <estimated_delay>%f</estimated_delay>\n",
      c.req_secs, c.req_instances, c.estimated_delay);
}

void write_opencl(MIO_STREAM& out, const COPROC& c) {
  // have_opencl decides, not the content of opencl_prop: a device that was read while the flag is
  // false is not written. The short form omits the device's own bookkeeping lines.
  if (c.have_opencl) c.opencl_prop.write(out, "coproc_opencl", false);
}

// The elements every vendor record carries: 1 when the tag was one of
// them, 0 when not, ERR_XML_PARSE when its OpenCL element is broken.
int parse_shared_field(XML_READER& xml, COPROC& c) {
  // Callers tell the three results apart by sign, so an error code has to be negative; a positive
  // one would pass for a field that was read.
  if (xml.parse_int("count", c.count)) return 1;
  if (xml.parse_double("peak_flops", c.peak_flops)) return 1;
  if (xml.parse_bool("have_opencl", c.have_opencl)) return 1;
  if (xml.parse_double("available_ram", c.available_ram)) return 1;
  if (xml.parse_double("req_secs", c.req_secs)) return 1;
  if (xml.parse_double("req_instances", c.req_instances)) return 1;
  if (xml.parse_double("estimated_delay", c.estimated_delay)) return 1;
  if (xml.match_tag("coproc_opencl")) {
    // The nested reader takes everything up to its end tag, so a peak_flops inside the OpenCL
    // element lands in opencl_prop and not in the record's own figure.
    int retval = c.opencl_prop.parse(xml, "/coproc_opencl");
    return retval ? retval : 1;
  }
  return 0;
}

// The opening every vendor element shares, up to its peak figure;
// vendor_flag names the vendor's own have_ element, nullptr where there is
// none.
void write_opening(MIO_STREAM& out, const COPROC& c, const char* element, const char* name,
                   const char* vendor_flag, bool vendor_value, bool with_request) {
  out.printf(
      "<%s>\n"
      "   <count>%d</count>\n"
      "   <name>%s</name>\n"
      "   <available_ram>%f</available_ram>\n",
      element, c.count, name, c.available_ram);
  // The vendor flag is printed under the name passed in, once for the start tag and once for the
  // end tag. Intel passes nullptr and gets no such line.
  if (vendor_flag) out.printf("   <%s>%d</%s>\n", vendor_flag, vendor_value ? 1 : 0, vendor_flag);
  out.printf("   <have_opencl>%d</have_opencl>\n", c.have_opencl ? 1 : 0);
  if (with_request) write_request(out, c);
  out.printf("   <peak_flops>%f</peak_flops>\n", c.peak_flops);
}

// Products of the integer device figures wrap as unsigned 32-bit numbers,
// as the devices report them.
double opencl_flops(const COPROC_OPENCL& cl, uint32_t per_unit, double fallback) {
  // Zero compute units is taken to mean that no OpenCL figures were read. A zero clock is not
  // caught here; it gives 0, which the callers replace with their own fallback.
  if (!cl.max_compute_units) return fallback;
  // The clock is in MHz, hence the factor 1e6 below. 32 units at 1000 MHz with 16 per unit give
  // 512000, so 5.12e11.
  uint32_t p = cl.max_compute_units * cl.max_clock_frequency * per_unit;
  return p * 1e6;
}

void set_type(COPROC& c, const char* type) { bounded_copy(c.type, type, sizeof(c.type)); }

void add_entry(COPROCS& cp, const COPROC& c) {
  // entries holds COPROC objects, so this copies the base part and leaves the vendor's own fields
  // behind. The entry is a snapshot: later changes to the vendor record do not reach it. When the
  // table is full the device is dropped without an error.
  if (cp.entry_count >= 0 && cp.entry_count < kMaxCoprocTypes) cp.entries[cp.entry_count++] = c;
}

}  // namespace

// For the three GPU types these are the same strings the vendor constructors store in type, and
// coproc_type_of() maps them back.
const char* coproc_type_name(int type) {
  switch (type) {
    case PROC_TYPE_CPU:
      return "CPU";
    case PROC_TYPE_NVIDIA_GPU:
      return "NVIDIA";
    case PROC_TYPE_AMD_GPU:
      return "ATI";
    case PROC_TYPE_INTEL_GPU:
      return "intel_gpu";
  }
  return "unknown";
}

// Labels for display. They are not accepted by coproc_type_of(): it compares whole strings, so
// "NVIDIA GPU" would come back as the CPU type.
const char* coproc_type_label(int type) {
  switch (type) {
    case PROC_TYPE_CPU:
      return "CPU";
    case PROC_TYPE_NVIDIA_GPU:
      return "NVIDIA GPU";
    case PROC_TYPE_AMD_GPU:
      return "AMD/ATI GPU";
    case PROC_TYPE_INTEL_GPU:
      return "Intel GPU";
  }
  return "unknown";
}

// Both "CUDA" and "NVIDIA" lead to the same type. The comparison is case-sensitive, and an unknown
// name falls back to the CPU type, so the result alone does not show that a name was recognised.
int coproc_type_of(const char* name) {
  if (!strcmp(name, "CUDA") || !strcmp(name, "NVIDIA")) return PROC_TYPE_NVIDIA_GPU;
  if (!strcmp(name, "ATI")) return PROC_TYPE_AMD_GPU;
  if (!strcmp(name, "intel_gpu")) return PROC_TYPE_INTEL_GPU;
  return PROC_TYPE_CPU;
}

// Does not reset the fields first; one whose tag is missing keeps the value it had. The NVIDIA
// reader therefore passes a new PCI_INFO for each element.
int PCI_INFO::parse(XML_READER& xml) {
  for (;;) {
    if (xml.get_tag()) return ERR_XML_PARSE;
    if (xml.match_tag("/pci_info")) return 0;
    if (xml.parse_int("bus_id", bus_id)) continue;
    if (xml.parse_int("device_id", device_id)) continue;
    if (xml.parse_int("domain_id", domain_id)) continue;
  }
}

// ---- NVIDIA

COPROC_CUDA::COPROC_CUDA() { set_type(*this, "NVIDIA"); }

// Assigning a newly built object also restores the type string, which the constructor sets;
// zeroing the fields by hand would lose it.
void COPROC_CUDA::clear() { *this = COPROC_CUDA(); }

// Uses the CUDA figures when a clock rate is known and the OpenCL ones otherwise. The number of
// cores per processor is not in the record, so it is chosen from the compute capability.
void COPROC_CUDA::estimate_peak_flops() {
  if (clockRate) {
    double cores_per_proc, flops_per_clock;
    switch (major) {
      case 1:
        cores_per_proc = 8;
        flops_per_clock = 3;
        break;
      case 2:
        // Capability 2.0 counts 32 cores per processor, later 2.x ones 48.
        cores_per_proc = minor == 0 ? 32 : 48;
        flops_per_clock = 2;
        break;
      case 3:
        cores_per_proc = 192;
        flops_per_clock = 2;
        break;
      // Takes in capabilities from 4 upwards and also a major of 0, when the element gave none.
      default:
        cores_per_proc = 128;
        flops_per_clock = 2;
        break;
    }
    // clockRate is in kHz, hence the 1000. With major 3, a clockRate of 1000000 and 8 processors
    // the result is 2 * 192 * 1e9 * 8 = 3.072e12. The product is formed in double, so it cannot
    // overflow an int on the way.
    peak_flops = flops_per_clock * cores_per_proc * static_cast<double>(clockRate) * 1000.0 *
                 multiProcessorCount;
  } else {
    peak_flops = opencl_flops(opencl_prop, 16, kFallbackFlops);
  }
  // Written as a negation to catch NaN along with zero and negative results, for example when
  // multiProcessorCount is 0.
  if (!(peak_flops > 0)) peak_flops = kFallbackFlops;
}

// Shared fields are tried before the vendor's own. Unknown tags are passed over.
int COPROC_CUDA::parse(XML_READER& xml) {
  char buf[kStringSize];
  clear();
  for (;;) {
    if (xml.get_tag()) return ERR_XML_PARSE;
    if (xml.match_tag("/coproc_cuda")) {
      // Left until the end tag because the estimate needs clock, capability and OpenCL figures
      // that may come in any order. A nonzero peak from the element is kept.
      if (peak_flops == 0) estimate_peak_flops();
      // Without a figure for free memory the whole memory counts as available.
      if (available_ram == 0) available_ram = totalGlobalMem;
      return 0;
    }
    int shared = parse_shared_field(xml, *this);
    if (shared < 0) return shared;
    if (shared) continue;
    if (xml.parse_bool("have_cuda", have_cuda)) continue;
    if (xml.parse_int("cudaVersion", cudaVersion)) continue;
    if (xml.parse_int("drvVersion", drvVersion)) continue;
    if (xml.parse_str("name", name, sizeof(name))) continue;
    if (xml.parse_double("totalGlobalMem", totalGlobalMem)) continue;
    if (xml.parse_double("sharedMemPerBlock", sharedMemPerBlock)) continue;
    if (xml.parse_int("regsPerBlock", regsPerBlock)) continue;
    if (xml.parse_int("warpSize", warpSize)) continue;
    if (xml.parse_double("memPitch", memPitch)) continue;
    if (xml.parse_int("maxThreadsPerBlock", maxThreadsPerBlock)) continue;
    if (xml.parse_str("maxThreadsDim", buf, sizeof(buf))) {
      // The three numbers come as one text, so they go through buf before being split.
      read_triple(buf, maxThreadsDim);
      continue;
    }
    if (xml.parse_str("maxGridSize", buf, sizeof(buf))) {
      read_triple(buf, maxGridSize);
      continue;
    }
    if (xml.parse_int("clockRate", clockRate)) continue;
    if (xml.parse_double("totalConstMem", totalConstMem)) continue;
    if (xml.parse_int("major", major)) continue;
    if (xml.parse_int("minor", minor)) continue;
    if (xml.parse_double("textureAlignment", textureAlignment)) continue;
    if (xml.parse_int("deviceOverlap", deviceOverlap)) continue;
    if (xml.parse_int("multiProcessorCount", multiProcessorCount)) continue;
    if (xml.match_tag("pci_info")) {
      PCI_INFO pi;
      // A pci_info that fails to read is left out without failing the device at this point.
      // Records beyond kMaxCoprocInstances are still read, which moves the reader past them, but
      // not stored.
      if (!pi.parse(xml) && num_pci_infos < kMaxCoprocInstances) pci_infos[num_pci_infos++] = pi;
      continue;
    }
  }
}

// The two forms differ at two places: with_request adds the three request figures in the opening
// and leaves out the pci_info records at the end.
void COPROC_CUDA::write(MIO_STREAM& out, bool with_request) const {
  write_opening(out, *this, "coproc_cuda", name, "have_cuda", have_cuda, with_request);
  out.printf(
      "   <cudaVersion>%d</cudaVersion>\n"
      "   <drvVersion>%d</drvVersion>\n"
      "   <totalGlobalMem>%f</totalGlobalMem>\n"
      "   <sharedMemPerBlock>%f</sharedMemPerBlock>\n"
      "   <regsPerBlock>%d</regsPerBlock>\n"
      "   <warpSize>%d</warpSize>\n"
      "   <memPitch>%f</memPitch>\n"
      "   <maxThreadsPerBlock>%d</maxThreadsPerBlock>\n"
      "   <maxThreadsDim>%d %d %d</maxThreadsDim>\n"
      "   <maxGridSize>%d %d %d</maxGridSize>\n"
      "   <clockRate>%d</clockRate>\n"
      "   <totalConstMem>%f</totalConstMem>\n"
      "   <major>%d</major>\n"
      "   <minor>%d</minor>\n"
      "   <textureAlignment>%f</textureAlignment>\n"
      "   <deviceOverlap>%d</deviceOverlap>\n"
      "   <multiProcessorCount>%d</multiProcessorCount>\n",
      cudaVersion, drvVersion, totalGlobalMem, sharedMemPerBlock, regsPerBlock,
      warpSize, memPitch, maxThreadsPerBlock, maxThreadsDim[0], maxThreadsDim[1], maxThreadsDim[2],
      maxGridSize[0], maxGridSize[1], maxGridSize[2], clockRate, totalConstMem, major, minor,
      textureAlignment, deviceOverlap, multiProcessorCount);
  write_opencl(out, *this);
  if (!with_request) {
    // count may exceed the records the array can hold.
    int n = count < kMaxCoprocInstances ? count : kMaxCoprocInstances;
    for (int i = 0; i < n; i++) {
      out.printf(
          "<pci_info>\n"
          "   <bus_id>%d</bus_id>\n"
          "   <device_id>%d</device_id>\n"
          "   <domain_id>%d</domain_id>\n"
          "</pci_info>\n",
          pci_infos[i].bus_id, pci_infos[i].device_id, pci_infos[i].domain_id);
    }
  }
  out.printf("</coproc_cuda>\n");
}

void COPROC_CUDA::device_description(char* buf, size_t size) const {
  char drv[kStringSize], cuda_version[kStringSize];
  // The last two digits are the minor part and keep a leading zero: 34005 shows as 340.05. Zero
  // means not known.
  if (drvVersion) {
    snprintf(drv, sizeof(drv), "%d.%02d", drvVersion / 100, drvVersion % 100);
  } else {
    bounded_copy(drv, "unknown", sizeof(drv));
  }
  if (cudaVersion) {
    // Thousands are the major part and tens the minor one, so 5050 shows as 5.5.
    snprintf(cuda_version, sizeof(cuda_version), "%d.%d", cudaVersion / 1000,
             (cudaVersion % 1000) / 10);
  } else {
    bounded_copy(cuda_version, "unknown", sizeof(cuda_version));
  }
  int n = snprintf(buf, size,
                   "%s (driver version %s, CUDA version %s, compute capability %d.%d, %.0fMB, "
                   "%.0fMB available, %.0f GFLOPS peak)",
                   name, drv, cuda_version, major, minor, totalGlobalMem / kMega,
                   available_ram / kMega, peak_flops / 1e9);
  if (n < 0 && size) buf[0] = 0;
}

// ---- AMD/ATI

COPROC_ATI::COPROC_ATI() { set_type(*this, "ATI"); }

void COPROC_ATI::clear() { *this = COPROC_ATI(); }

// The vendor's own figures come first and OpenCL is the substitute, as for NVIDIA. 20 SIMD units
// with a wavefront of 64 at 850 MHz give 20 * 64 * 5 * 850 = 5440000, so 5.44e12. The casts make
// the product wrap as unsigned, where a signed overflow would be undefined.
void COPROC_ATI::estimate_peak_flops() {
  if (numberOfSIMD) {
    uint32_t p = static_cast<uint32_t>(numberOfSIMD) * static_cast<uint32_t>(wavefrontSize) * 5u *
                 static_cast<uint32_t>(engineClock);
    peak_flops = p * 1e6;
  } else {
    peak_flops = opencl_flops(opencl_prop, 80, kFallbackFlops);
  }
  if (!(peak_flops > 0)) peak_flops = kFallbackFlops;
}

int COPROC_ATI::parse(XML_READER& xml) {
  int n;
  clear();
  for (;;) {
    if (xml.get_tag()) return ERR_XML_PARSE;
    if (xml.match_tag("/coproc_ati")) {
      int a, b, c;
      if (CALVersion[0] && sscanf(CALVersion, "%d.%d.%d", &a, &b, &c) == 3) {
        // The three parts are packed into one comparable number: "1.4.1848" gives 10000000 + 40000
        // + 1848 = 10041848. The long long constants keep the sum from overflowing before the
        // range check. A text without three numbers leaves cal_version_int at its cleared value.
        long long v = a * 10000000LL + b * 10000LL + c;
        if (v >= INT_MIN && v <= INT_MAX) cal_version_int = static_cast<int>(v);
      }
      if (peak_flops == 0) estimate_peak_flops();
      // localRAM is in MB; read as unsigned so a negative figure cannot
      // turn into negative bytes.
      if (available_ram == 0) available_ram = static_cast<uint32_t>(localRAM) * kMega;
      return 0;
    }
    int shared = parse_shared_field(xml, *this);
    if (shared < 0) return shared;
    if (shared) continue;
    if (xml.parse_bool("have_cal", have_cal)) continue;
    if (xml.parse_str("name", name, sizeof(name))) continue;
    if (xml.parse_str("CALVersion", CALVersion, sizeof(CALVersion))) continue;
    if (xml.parse_bool("amdrt_detected", amdrt_detected)) continue;
    if (xml.parse_bool("atirt_detected", atirt_detected)) continue;
    if (xml.parse_int("target", target)) continue;
    if (xml.parse_int("localRAM", localRAM)) continue;
    if (xml.parse_int("uncachedRemoteRAM", uncachedRemoteRAM)) continue;
    if (xml.parse_int("cachedRemoteRAM", cachedRemoteRAM)) continue;
    if (xml.parse_int("engineClock", engineClock)) continue;
    if (xml.parse_int("memoryClock", memoryClock)) continue;
    if (xml.parse_int("wavefrontSize", wavefrontSize)) continue;
    if (xml.parse_int("numberOfSIMD", numberOfSIMD)) continue;
    if (xml.parse_int("doublePrecision", n)) {
      doublePrecision = n != 0;
      continue;
    }
    if (xml.parse_int("pitch_alignment", pitch_alignment)) continue;
    if (xml.parse_int("surface_alignment", surface_alignment)) continue;
    if (xml.parse_int("maxResource1DWidth", maxResource1DWidth)) continue;
    if (xml.parse_int("maxResource2DWidth", maxResource2DWidth)) continue;
    if (xml.parse_int("maxResource2DHeight", maxResource2DHeight)) continue;
  }
}

// cal_version_int is not written; a reader forms it again from CALVersion.
void COPROC_ATI::write(MIO_STREAM& out, bool with_request) const {
  write_opening(out, *this, "coproc_ati", name, "have_cal", have_cal, with_request);
  out.printf(
      "   <CALVersion>%s</CALVersion>\n"
      "   <target>%d</target>\n"
      "   <localRAM>%d</localRAM>\n"
      "   <uncachedRemoteRAM>%d</uncachedRemoteRAM>\n"
      "   <cachedRemoteRAM>%d</cachedRemoteRAM>\n"
      "   <engineClock>%u</engineClock>\n"
      "   <memoryClock>%d</memoryClock>\n"
      "   <wavefrontSize>%d</wavefrontSize>\n"
      "   <numberOfSIMD>%d</numberOfSIMD>\n"
      "   <doublePrecision>%d</doublePrecision>\n"
      "   <pitch_alignment>%d</pitch_alignment>\n"
      "   <surface_alignment>%d</surface_alignment>\n"
      "   <maxResource1DWidth>%d</maxResource1DWidth>\n"
      "   <maxResource2DWidth>%d</maxResource2DWidth>\n"
      "   <maxResource2DHeight>%d</maxResource2DHeight>\n",
      CALVersion, target, localRAM, uncachedRemoteRAM, cachedRemoteRAM,
      static_cast<unsigned>(engineClock), memoryClock, wavefrontSize, numberOfSIMD,
      doublePrecision ? 1 : 0, pitch_alignment, surface_alignment, maxResource1DWidth,
      maxResource2DWidth, maxResource2DHeight);
  // These flags are written as empty elements when set and left out otherwise, so after the
  // reader's clear() a missing element means false.
  if (atirt_detected) out.printf("    <atirt_detected/>\n");
  if (amdrt_detected) out.printf("    <amdrt_detected/>\n");
  write_opencl(out, *this);
  out.printf("</coproc_ati>\n");
}

// localRAM is already in megabytes and is printed as it stands, while available_ram is in bytes
// and has to be divided.
void COPROC_ATI::device_description(char* buf, size_t size) const {
  int n = snprintf(buf, size, "%s (CAL version %s, %dMB, %.0fMB available, %.0f GFLOPS peak)", name,
                   CALVersion, localRAM, available_ram / kMega, peak_flops / 1e9);
  if (n < 0 && size) buf[0] = 0;
}

// ---- Intel

COPROC_INTEL_GPU::COPROC_INTEL_GPU() { set_type(*this, "intel_gpu"); }

void COPROC_INTEL_GPU::clear() { *this = COPROC_INTEL_GPU(); }

// There are no vendor figures to start from, so the estimate rests on the OpenCL element. 20 units
// at 1200 MHz with 8 per unit give 192000, so 1.92e11; without the element the Intel fallback
// applies.
void COPROC_INTEL_GPU::estimate_peak_flops() {
  peak_flops = opencl_flops(opencl_prop, 8, kIntelFallbackFlops);
  if (!(peak_flops > 0)) peak_flops = kIntelFallbackFlops;
}

int COPROC_INTEL_GPU::parse(XML_READER& xml) {
  clear();
  for (;;) {
    if (xml.get_tag()) return ERR_XML_PARSE;
    if (xml.match_tag("/coproc_intel_gpu")) {
      if (peak_flops == 0) estimate_peak_flops();
      // The OpenCL element is the one source of a memory size here; if it is missing,
      // available_ram stays 0.
      if (available_ram == 0) available_ram = static_cast<double>(opencl_prop.global_mem_size);
      return 0;
    }
    int shared = parse_shared_field(xml, *this);
    if (shared < 0) return shared;
    if (shared) continue;
    if (xml.parse_str("name", name, sizeof(name))) continue;
    if (xml.parse_str("version", version, sizeof(version))) continue;
  }
}

void COPROC_INTEL_GPU::write(MIO_STREAM& out, bool with_request) const {
  write_opening(out, *this, "coproc_intel_gpu", name, nullptr, false, with_request);
  out.printf("   <version>%s</version>\n", version);
  write_opencl(out, *this);
  out.printf("</coproc_intel_gpu>\n");
}

// ---- All vendors

COPROCS::COPROCS() { clear(); }

// Entry 0 stands for the CPU, so the table is not empty after a clear and GPU entries start at
// index 1. The type has to be set after the loop, which would wipe it.
void COPROCS::clear() {
  for (COPROC& e : entries) e = COPROC();
  cuda.clear();
  ati.clear();
  intel_gpu.clear();
  set_type(entries[0], "CPU");
  entry_count = 1;
}

// One vendor's broken element does not fail the whole: its record is emptied and the loop goes on
// with the next tag. The error return is left for input that breaks or ends at this level. Entries
// follow the order of the elements in the input.
int COPROCS::parse(XML_READER& xml) {
  clear();
  for (;;) {
    if (xml.get_tag()) return ERR_XML_PARSE;
    if (xml.match_tag("/coprocs")) return 0;
    if (xml.match_tag("coproc_cuda")) {
      if (cuda.parse(xml)) {
        // The reader may have stored a count before it failed. Clearing it keeps write() and the
        // summary from treating the half-read record as a device.
        cuda.clear();
      } else {
        add_entry(*this, cuda);
      }
      continue;
    }
    if (xml.match_tag("coproc_ati")) {
      if (ati.parse(xml)) {
        ati.clear();
      } else {
        add_entry(*this, ati);
      }
      continue;
    }
    if (xml.match_tag("coproc_intel_gpu")) {
      if (intel_gpu.parse(xml)) {
        intel_gpu.clear();
      } else {
        add_entry(*this, intel_gpu);
      }
      continue;
    }
  }
}

// The vendor order is fixed and does not follow the entries table, which is not written at all.
void COPROCS::write(MIO_STREAM& out, bool with_request) const {
  out.printf("    <coprocs>\n");
  if (cuda.count) cuda.write(out, with_request);
  if (ati.count) ati.write(out, with_request);
  if (intel_gpu.count) intel_gpu.write(out, with_request);
  out.printf("    </coprocs>\n");
}

void coprocs_summary(const COPROCS& c, char* buf, size_t size) {
  char token[kTokenSize];
  // Even the empty string needs one byte, so a size of 0 has to leave before buf is touched.
  if (!size) return;
  buf[0] = 0;
  if (c.cuda.count) {
    // A token holds name, count, memory, driver version and OpenCL version, as in
    // "[CUDA|X|1|3072MB|34005|120]". It is formed apart and then appended within size, so tokens
    // for several vendors stand side by side without a separator.
    snprintf(token, sizeof(token), "[CUDA|%s|%d|%dMB|%d|%d]", c.cuda.name, c.cuda.count,
             whole_mb(c.cuda.totalGlobalMem), c.cuda.drvVersion,
             c.cuda.opencl_prop.opencl_device_version_int);
    bounded_append(buf, token, size);
  }
  if (c.ati.count) {
    // localRAM needs no conversion here, and the CAL version takes the place of the driver version
    // as text.
    snprintf(token, sizeof(token), "[CAL|%s|%d|%dMB|%s|%d]", c.ati.name, c.ati.count,
             c.ati.localRAM, c.ati.CALVersion, c.ati.opencl_prop.opencl_device_version_int);
    bounded_append(buf, token, size);
  }
  if (c.intel_gpu.count) {
    // Intel's memory comes from the OpenCL element, so it shows as 0MB when that was absent.
    snprintf(token, sizeof(token), "[INTEL|%s|%d|%dMB|%s|%d]", c.intel_gpu.name, c.intel_gpu.count,
             whole_mb(static_cast<double>(c.intel_gpu.opencl_prop.global_mem_size)),
             c.intel_gpu.version, c.intel_gpu.opencl_prop.opencl_device_version_int);
    bounded_append(buf, token, size);
  }
}
