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

std::string VM_LOG::stamp() const {
  double e = vm_monotonic() - start;
  long long us = static_cast<long long>(e * 1e6);
  char buf[64];
  snprintf(buf, sizeof(buf), "%02lld:%02lld:%02lld.%06lld ", us / 3600000000LL, (us / 60000000LL) % 60,
           (us / 1000000LL) % 60, us % 1000000LL);
  return buf;
}

void VM_LOG::line(const std::string& text) { raw(stamp() + text + "\n"); }

void VM_LOG::block(const std::string& text) {
  const std::string s = stamp();
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t start_at = 0;
  while (start_at < text.size()) {
    size_t eol = text.find('\n', start_at);
    if (eol == std::string::npos) eol = text.size();
    out += s;
    out.append(text, start_at, eol - start_at);
    out += '\n';
    start_at = eol + 1;
  }
  raw(out);
}

namespace {

std::string hex16(unsigned long long v) {
  char buf[32];
  snprintf(buf, sizeof(buf), "0x%016llx", v);
  return buf;
}

std::string hex_digits(unsigned long long v, int width) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%0*llx", width, v);
  return buf;
}

void cfgm_integer(std::string& o, const char* key, unsigned long long v) {
  char buf[160];
  snprintf(buf, sizeof(buf), "  %-18s <integer> = %s (%llu)\n", key, hex16(v).c_str(), v);
  o += buf;
}

void cfgm_string(std::string& o, const char* key, const std::string& v) {
  char buf[64];
  snprintf(buf, sizeof(buf), "  %-18s <string>  = \"", key);
  o += buf + v + "\" (cb=" + std::to_string(v.size() + 1) + ")\n";
}

// The devices a PC-like VM configures, each with its instance, its PCI
// place and its logical units.
const char* const kCfgmDevices[] = {
    "8237A", "GIMDev", "VMMDev", "acpi", "apic", "e1000", "i8254", "i8259", "ioapic",
    "mc146818", "parallel", "pcarch", "pcbios", "pci", "pckbd", "piix3ide", "serial",
    "usb-ohci", "vga", "AudioSniffer", "ichac97", "i82078", "ahci", "lsilogicscsi",
};

}  // namespace

std::string cfgm_dump(const MACHINE& m) {
  std::string o = "************************* CFGM dump *************************\n";
  o += "[/] (level 0)\n";
  cfgm_integer(o, "CpuExecutionCap", static_cast<unsigned long long>(m.cpu_cap > 0 ? m.cpu_cap : 100));
  cfgm_integer(o, "EnablePAE", 1);
  cfgm_integer(o, "HMEnabled", 1);
  cfgm_integer(o, "MemBalloonSize", 0);
  cfgm_string(o, "Name", m.name);
  cfgm_integer(o, "NumCPUs", static_cast<unsigned long long>(m.cpus > 0 ? m.cpus : 1));
  cfgm_integer(o, "PageFusionAllowed", 0);
  cfgm_integer(o, "RamHoleSize", 536870912ULL);
  cfgm_integer(o, "RamSize", static_cast<unsigned long long>(m.memory) * 1048576ULL);
  cfgm_integer(o, "TimerMillies", 10);
  cfgm_string(o, "UUID", m.uuid);
  o += "\n[/CPUM/] (level 1)\n";
  cfgm_string(o, "GuestCpuName", "host");
  cfgm_integer(o, "PortableCpuIdLevel", 0);
  o += "\n[/Devices/] (level 1)\n\n";
  unsigned long long slot = 0;
  for (const char* dev : kCfgmDevices) {
    std::string base = std::string("/Devices/") + dev + "/";
    o += "[" + base + "] (level 2)\n\n";
    o += "[" + base + "0/] (level 3)\n";
    cfgm_integer(o, "PCIBusNo", 0);
    cfgm_integer(o, "PCIDeviceNo", slot++);
    cfgm_integer(o, "PCIFunctionNo", 0);
    cfgm_integer(o, "Trusted", 1);
    o += "\n[" + base + "0/Config/] (level 4)\n";
    for (int k = 0; k < 12; ++k) {
      std::string key = std::string("Setting") + static_cast<char>('A' + k);
      cfgm_integer(o, key.c_str(), slot * 16 + static_cast<unsigned long long>(k));
    }
    o += "\n[" + base + "0/LUN#0/] (level 4)\n";
    cfgm_string(o, "Driver", std::string("Drv") + dev);
    o += "\n[" + base + "0/LUN#0/Config/] (level 5)\n";
    cfgm_string(o, "Path", m.log_folder() + "/../" + dev + ".cfg");
    o += "\n";
  }
  o += "[/PDM/] (level 1)\n\n[/PDM/Drivers/] (level 2)\n\n[/PDM/Drivers/VBoxC/] (level 3)\n";
  cfgm_string(o, "Path", "VBoxC");
  o += "\n[/TM/] (level 1)\n";
  cfgm_integer(o, "UTCOffset", 0);
  o += "\n********************* End of CFGM dump **********************\n";
  return o;
}

std::string power_off_dump() {
  std::string o = "****************** Guest state at power off for VCpu 0 ******************\n";
  o += "Guest CPUM (VCPU 0) state: \n";
  const char* const regs[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8 ", "r9 ",
                              "r10", "r11", "r12", "r13", "r14", "r15"};
  for (size_t i = 0; i < sizeof regs / sizeof regs[0]; i += 4) {
    std::string line;
    for (size_t j = i; j < i + 4 && j < sizeof regs / sizeof regs[0]; ++j) {
      if (!line.empty()) line += ' ';
      line += std::string(regs[j]) + "=" + hex_digits(0x1000ULL * (j + 1) + j, 16);
    }
    o += line + "\n";
  }
  const char* const segs[] = {"cs", "ds", "es", "fs", "gs", "ss"};
  for (size_t i = 0; i < sizeof segs / sizeof segs[0]; ++i) {
    o += std::string(segs[i]) + "={" + hex_digits(0x10 + 8 * i, 4) + " base=" + hex_digits(0x1000ULL * i, 16) +
         " limit=ffffffff flags=" + hex_digits(0xc093 + 0x100 * i, 8) + "}\n";
  }
  o += "cr0=0000000080010031 cr2=00007f3a1c200000 cr3=0000000004a10000 cr4=00000000000406e0\n";
  for (int i = 0; i < 8; ++i) {
    o += "ST(" + std::to_string(i) + ")=FPR" + std::to_string(i) +
         "={0000'00000000'00000000} t0 +0.0000000000000000000000 * 2 ^ -16383 (*)\n";
  }
  for (int i = 0; i < 16; ++i) {
    o += "YMM" + std::to_string(i) + (i < 10 ? " " : "") +
         "=00000000'00000000'00000000'00000000'00000000'00000000'00000000'" + hex_digits(static_cast<unsigned>(i), 8) +
         "\n";
  }
  o += "***\nGuest paging mode (VCPU #0):  AMD64+NX\nShadow paging mode (VCPU #0): EPT\n***\n";
  o += "Active Timers\n";
  for (int i = 0; i < 8; ++i) {
    unsigned long long now = 180000000000ULL + static_cast<unsigned long long>(i) * 1000003ULL;
    o += hex_digits(0x2a4c10000ULL + static_cast<unsigned long long>(i) * 0x80, 16) +
         " 00000000 00000000 00000000 Virt        " + std::to_string(now) + "       " +
         std::to_string(now + 250000000ULL) + "      0 2-ACTIVE                  Timer " + std::to_string(i) + "\n";
  }
  o += "***\nGuest GDT (GCAddr=ffffb2c0c0a01000 limit=7f):\n";
  for (int i = 1; i < 12; ++i) {
    o += hex_digits(static_cast<unsigned>(i * 8), 4) + " - 0000ffff " + hex_digits(0x00cf9300u + (i % 2) * 0x800u, 8) +
         " - base=00000000 limit=ffffffff dpl=" + std::to_string(i % 4 == 3 ? 3 : 0) + " " +
         (i % 2 ? "CodeER" : "DataRW") + " Accessed Present Page 32-bit \n";
  }
  o += "************** End of Guest state at power off ***************\n";
  return o;
}

std::string statistics_dump() {
  static const char* const kGroups[] = {"CPUM", "EM", "HM", "IOM", "MM", "PDM", "PGM", "TM", "VMM", "Devices"};
  std::string o = "************************* Statistics *************************\n";
  for (const char* group : kGroups) {
    for (int i = 0; i < 60; ++i) {
      std::string name = "/" + std::string(group) + "/Counter" + (i < 10 ? "0" : "") + std::to_string(i) + "/Total";
      std::string value = std::to_string((i * 7919) % 100000);
      name.append(name.size() < 48 ? 48 - name.size() : 1, ' ');
      o += name + value + " times\n";
    }
  }
  o += "********************* End of statistics **********************\n";
  return o;
}

std::string guru_dump(size_t bytes) {
  std::string o;
  o.reserve(bytes + 256);
  static const char* const kSections[] = {"mappings, <NULL>", "hma, <NULL>", "cpumguest, verbose",
                                          "cpumguestinstr, symbol", "cpumhyper, verbose", "info stack",
                                          "timers, <NULL>", "handlers, phys virt hyper stats",
                                          "cfgm, <NULL>", "pgmpd", "gdt, <NULL>", "ldt, <NULL>"};
  size_t section = 0;
  unsigned long long addr = 0xffffffff81000000ULL;
  while (o.size() < bytes) {
    o += "!!\n!! {" + std::string(kSections[section % (sizeof kSections / sizeof kSections[0])]) + "}\n!!\n";
    ++section;
    for (int i = 0; i < 40 && o.size() < bytes; ++i) {
      o += hex_digits(addr, 16) + ": " + hex_digits(addr * 31 + 7, 16) + " " + hex_digits(addr ^ 0x5a5a5a5aULL, 16) +
           " " + hex_digits(addr >> 3, 16) + " " + hex_digits(addr + 0x40, 16) + "\n";
      addr += 0x20;
    }
  }
  o += "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
  return o;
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
