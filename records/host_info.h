// The volunteer's computer as the client reports it in init_data.xml
// (element host_info): identity, processor, benchmarks, memory, disk,
// operating system, VirtualBox version and the coprocessors.
#ifndef CORVANE_RECORDS_HOST_INFO_H_
#define CORVANE_RECORDS_HOST_INFO_H_

#include <cstdio>

#include "records/coproc_opencl.h"
#include "records/coprocs.h"
#include "support/limits.h"

struct MIO_STREAM;
struct XML_READER;

constexpr size_t kHostCpidSize = 64;
constexpr size_t kFeaturesSize = 1024;
// OpenCL platforms that can offer the CPU as a device.
constexpr int kMaxOpenclCpuPlatforms = 4;

// Plain record, safe to copy (about 40 KB with its coprocessors).
struct HOST_INFO {
  int timezone;
  char domain_name[kStringSize];
  char reserved_text[kStringSize];  // never read or written
  char ip_addr[kStringSize];
  char host_cpid[kHostCpidSize];
  int p_ncpus;
  char p_vendor[kStringSize];
  char p_model[kStringSize];
  char p_features[kFeaturesSize];  // lower case
  double p_fpops;                  // the three benchmarks are never negative
  double p_iops;
  double p_membw;
  double p_calculated;
  bool p_vm_extensions_disabled;
  double m_nbytes;
  double m_cache;
  double m_swap;
  double d_total;
  double d_free;
  char os_name[kStringSize];
  char os_version[kStringSize];
  char product_name[kStringSize];  // written, not read
  char mac_address[kStringSize];   // written, not read
  char virtualbox_version[kStringSize];
  COPROCS coprocs;
  int num_opencl_cpu_props;
  OPENCL_CPU_PROP opencl_cpu_props[kMaxOpenclCpuPlatforms];

  HOST_INFO();
  // Every field except coprocs to 0, "" or false.
  void clear();

  // xml after the host_info start tag. With benchmarks_only only the
  // benchmark figures, p_vm_extensions_disabled and host_cpid are taken.
  // 0, or ERR_XML_PARSE when the input is broken or ends first (values
  // read so far stay); a broken nested element does not fail it.
  int parse(XML_READER& xml, bool benchmarks_only);
  // Returns 0.
  int write(MIO_STREAM& out, bool with_net_info, bool with_coprocs) const;

  // The benchmark figures as a small file of their own. Both return 0.
  int write_benchmarks(FILE* f) const;
  int read_benchmarks(FILE* f);
};

#endif  // CORVANE_RECORDS_HOST_INFO_H_
