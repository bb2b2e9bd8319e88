// One OpenCL device as the client describes it, inside a GPU record
// (element coproc_opencl) or for the CPU (opencl_cpu_prop with
// opencl_cpu_info), with its reader, writer and one-line description.
#ifndef CORVANE_RECORDS_COPROC_OPENCL_H_
#define CORVANE_RECORDS_COPROC_OPENCL_H_

#include <cstddef>
#include <cstdint>

#include "support/limits.h"

struct MIO_STREAM;
struct XML_READER;

constexpr size_t kOpenclExtensionsSize = 1024;
constexpr size_t kOpenclVersionSize = 64;
constexpr size_t kOpenclDriverVersionSize = 32;

// Plain record, safe to copy.
struct COPROC_OPENCL {
  uint64_t device_id = 0;  // device handle; not exchanged
  char name[kStringSize] = {};
  char vendor[kStringSize] = {};
  uint32_t vendor_id = 0;
  bool available = false;
  uint64_t half_fp_config = 0;
  uint64_t single_fp_config = 0;
  uint64_t double_fp_config = 0;
  bool endian_little = false;
  uint64_t execution_capabilities = 0;
  char extensions[kOpenclExtensionsSize] = {};
  uint64_t global_mem_size = 0;
  uint64_t local_mem_size = 0;
  uint32_t max_clock_frequency = 0;  // MHz
  uint32_t max_compute_units = 0;
  char opencl_platform_version[kOpenclVersionSize] = {};
  char opencl_device_version[kOpenclVersionSize] = {};
  int opencl_device_version_int = 0;  // derived: 120 for OpenCL 1.2
  int opencl_driver_revision = 0;     // derived: 134850 for "(1348.5)"
  char opencl_driver_version[kOpenclDriverVersionSize] = {};
  int device_num = 0;
  double peak_flops = 0;
  int is_used = 0;
  double opencl_available_ram = 0;
  int opencl_device_index = 0;

  // All zero.
  void clear();
  // Reads up to end_tag ("/coproc_opencl" or "/opencl_cpu_info"), then
  // derives the version number and driver revision. 0, or ERR_XML_PARSE
  // when the input is broken or ends first.
  int parse(XML_READER& xml, const char* end_tag);
  // The element named `tag`; `full` adds the bookkeeping lines (is_used,
  // device_num, peak_flops, opencl_available_ram, opencl_device_index).
  void write(MIO_STREAM& out, const char* tag, bool full) const;
  // "OpenCL: <vendor_label> <device_num>[ (state)]: <description>", cut to
  // size (size > 0).
  void device_description(char* buf, size_t size, const char* vendor_label) const;
  // Sets the two derived numbers from opencl_device_version.
  void derive_versions();
};

// The CPU as an OpenCL device of one platform. Plain record.
struct OPENCL_CPU_PROP {
  char platform_vendor[kStringSize] = {};
  COPROC_OPENCL opencl_prop;

  void clear();
  // xml after the opencl_cpu_prop start tag. 0, or ERR_XML_PARSE.
  int parse(XML_READER& xml);
  void write(MIO_STREAM& out) const;
  // "OpenCL CPU: ..." cut to size (size > 0).
  void device_description(char* buf, size_t size) const;
};

#endif  // CORVANE_RECORDS_COPROC_OPENCL_H_
