// The host's GPUs as the client reports them inside host_info (element
// coprocs): one record per vendor, each with an optional OpenCL
// description, readers that fill in missing peak-flops and memory figures,
// writers, and the description and summary lines.
#ifndef CORVANE_RECORDS_COPROCS_H_
#define CORVANE_RECORDS_COPROCS_H_

#include <cstddef>

#include "records/coproc_opencl.h"
#include "support/limits.h"

struct MIO_STREAM;
struct XML_READER;

// Entries of COPROCS (entry 0 is the CPU) and PCI records per coprocessor.
constexpr int kMaxCoprocTypes = 8;
constexpr int kMaxCoprocInstances = 64;
constexpr size_t kCoprocVersionSize = 50;

// Type codes.
enum : int {
  PROC_TYPE_CPU = 0,
  PROC_TYPE_NVIDIA_GPU = 1,
  PROC_TYPE_AMD_GPU = 2,
  PROC_TYPE_INTEL_GPU = 3,
};

// "CPU", "NVIDIA", "ATI", "intel_gpu", else "unknown".
const char* coproc_type_name(int type);
// "CPU", "NVIDIA GPU", "AMD/ATI GPU", "Intel GPU", else "unknown".
const char* coproc_type_label(int type);
// "CUDA" or "NVIDIA" 1, "ATI" 2, "intel_gpu" 3, anything else 0.
int coproc_type_of(const char* name);

struct PCI_INFO {
  int bus_id = 0;
  int device_id = 0;
  int domain_id = 0;

  // xml after the pci_info start tag. 0, or ERR_XML_PARSE.
  int parse(XML_READER& xml);
};

// The part every coprocessor record shares. Plain record, safe to copy.
struct COPROC {
  char type[kStringSize] = {};
  int count = 0;  // devices; 0 means absent
  double peak_flops = 0;
  bool have_cuda = false;
  bool have_cal = false;
  bool have_opencl = false;
  double available_ram = 0;  // bytes
  double req_secs = 0;
  double req_instances = 0;
  double estimated_delay = 0;
  // Per-device bookkeeping, not exchanged in XML.
  int device_nums[kMaxCoprocInstances] = {};
  int device_num = 0;
  int num_pci_infos = 0;  // entries of pci_infos read
  PCI_INFO pci_infos[kMaxCoprocInstances];
  COPROC_OPENCL opencl_prop;
};

struct COPROC_CUDA : COPROC {
  int cudaVersion = 0;
  int drvVersion = 0;
  char name[kStringSize] = {};
  double totalGlobalMem = 0;
  double sharedMemPerBlock = 0;
  int regsPerBlock = 0;
  int warpSize = 0;
  double memPitch = 0;
  int maxThreadsPerBlock = 0;
  int maxThreadsDim[3] = {};
  int maxGridSize[3] = {};
  int clockRate = 0;  // kHz
  double totalConstMem = 0;
  int major = 0;  // compute capability
  int minor = 0;
  double textureAlignment = 0;
  int deviceOverlap = 0;
  int multiProcessorCount = 0;

  COPROC_CUDA();
  // Everything 0 or empty, type "NVIDIA".
  void clear();
  // xml after the coproc_cuda start tag. 0, or ERR_XML_PARSE (also when
  // its OpenCL element is broken).
  int parse(XML_READER& xml);
  // with_request adds the request lines and leaves out the PCI records.
  void write(MIO_STREAM& out, bool with_request) const;
  void estimate_peak_flops();
  void device_description(char* buf, size_t size) const;
};

struct COPROC_ATI : COPROC {
  char name[kStringSize] = {};
  char CALVersion[kCoprocVersionSize] = {};
  int cal_version_int = 0;  // derived from CALVersion
  bool atirt_detected = false;
  bool amdrt_detected = false;
  int target = 0;
  int localRAM = 0;  // MB
  int uncachedRemoteRAM = 0;
  int cachedRemoteRAM = 0;
  int engineClock = 0;  // MHz
  int memoryClock = 0;
  int wavefrontSize = 0;
  int numberOfSIMD = 0;
  bool doublePrecision = false;
  int pitch_alignment = 0;
  int surface_alignment = 0;
  int maxResource1DWidth = 0;
  int maxResource2DWidth = 0;
  int maxResource2DHeight = 0;

  COPROC_ATI();
  // Everything 0 or empty, type "ATI".
  void clear();
  int parse(XML_READER& xml);
  void write(MIO_STREAM& out, bool with_request) const;
  void estimate_peak_flops();
  void device_description(char* buf, size_t size) const;
};

struct COPROC_INTEL_GPU : COPROC {
  char name[kStringSize] = {};
  char version[kCoprocVersionSize] = {};

  COPROC_INTEL_GPU();
  // Everything 0 or empty, type "intel_gpu".
  void clear();
  int parse(XML_READER& xml);
  void write(MIO_STREAM& out, bool with_request) const;
  void estimate_peak_flops();
};

// Plain record, safe to copy (about 30 KB: keep it off small stacks).
struct COPROCS {
  int entry_count = 0;
  COPROC entries[kMaxCoprocTypes];  // entry 0 is the CPU
  COPROC_CUDA cuda;
  COPROC_ATI ati;
  COPROC_INTEL_GPU intel_gpu;

  COPROCS();
  // The vendor records and entries cleared, entry 0 the CPU.
  void clear();
  // xml after the coprocs start tag. A broken vendor element leaves that
  // vendor cleared; 0 at the end tag, ERR_XML_PARSE when the input ends
  // first.
  int parse(XML_READER& xml);
  // The element with each vendor whose count is not 0.
  void write(MIO_STREAM& out, bool with_request) const;
};

// The vendors present, as "[CUDA|...][CAL|...][INTEL|...]" tokens, cut to
// size (size > 0).
void coprocs_summary(const COPROCS& coprocs, char* buf, size_t size);

#endif  // CORVANE_RECORDS_COPROCS_H_
