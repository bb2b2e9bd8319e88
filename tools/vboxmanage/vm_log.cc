// The VM process's release log and its machine updates.
#include "tools/vboxmanage/vm_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

// Writes a VM's log, each stamped line carrying the time since start, and applies a caller's
// change to one registered machine. Stamps subtract start from vm_monotonic(), so start has to
// come from that same clock.
double vm_monotonic() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void VM_LOG::open_rotated(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string base = folder + "/VBox.log";
  // Highest number first, so each name is free before the next file takes it: .2 to .3, .1 to .2,
  // then the log to .1.
  for (int i = 2; i >= 1; --i) {
    rename((base + "." + std::to_string(i)).c_str(), (base + "." + std::to_string(i + 1)).c_str());
  }
  rename(base.c_str(), (base + ".1").c_str());
  fd = open(base.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

void VM_LOG::raw(const std::string& text) {
  if (fd < 0) return;
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
}

void VM_LOG::line(const std::string& text) {
  double e = vm_monotonic() - start;
  // For example, 3661.5 seconds become 3661500000 microseconds and print as 01:01:01.500000.
  long long us = static_cast<long long>(e * 1e6);
  char stamp[64];
  snprintf(stamp, sizeof(stamp), "%02lld:%02lld:%02lld.%06lld ", us / 3600000000LL, (us / 60000000LL) % 60,
           (us / 1000000LL) % 60, us % 1000000LL);
  raw(stamp + text + "\n");
}

bool update_machine(const std::string& home, const std::string& uuid, const std::function<void(MACHINE&)>& fn) {
  // Taken before the load and held through the save, so fn changes current data.
  HOME_LOCK lock(home);
  REGISTRY reg;
  if (reg.load(home) != 0) return false;
  MACHINE* m = reg.find_machine(uuid);
  if (!m || !m->accessible) return false;
  fn(*m);
  return reg.save_machine(*m) == 0;
}
