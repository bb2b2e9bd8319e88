// The floor: a program doing only the work a wrapper of this design cannot
// avoid, so the wrapper's own costs can be given as ratios to it. A thread
// reads three slot flags every 0.1 s; a 0.1 s SIGALRM takes a resource-usage
// sample; once a second the main thread runs the same stand-in command the
// wrapper polls with (fork and exec, output captured through a pipe) and
// reads the last 8192 bytes of the VM log.
//
// Usage: bench_floor --vboxmanage PATH --vm NAME --log PATH [--seconds S]
//                    [--report FILE]
// Ends after S seconds (default: until SIGTERM) and writes to the report
// "spawns N", "spawn_seconds_mean X", "spawn_seconds_p50 X" lines.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/exec_capture.h"

namespace {

constexpr size_t kBlockSize = 8192;
constexpr size_t kSlotSize = 1024;
constexpr size_t kTailSize = 8192;
constexpr size_t kThreadStack = 32 * 1024;
constexpr long kTickNanoseconds = 100 * 1000 * 1000;

volatile sig_atomic_t g_stop = 0;
struct rusage g_last_usage;
volatile uint8_t* g_block = nullptr;
volatile unsigned long g_seen = 0;

void on_alarm(int) { getrusage(RUSAGE_SELF, &g_last_usage); }
void on_term(int) { g_stop = 1; }

double mono() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sleeps until an absolute monotonic time, through the timer's signals.
void sleep_until(const struct timespec& when) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR && !g_stop) {
  }
}

void add_nanoseconds(struct timespec& ts, long ns) {
  ts.tv_nsec += ns;
  while (ts.tv_nsec >= 1000000000L) {
    ts.tv_nsec -= 1000000000L;
    ++ts.tv_sec;
  }
}

void* tick_thread(void*) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!g_stop) {
    add_nanoseconds(next, kTickNanoseconds);
    sleep_until(next);
    // control_in, heartbeat_in, trickle_down_in: their flag bytes.
    unsigned long n = g_block[0] + g_block[4 * kSlotSize] + g_block[7 * kSlotSize];
    g_seen = g_seen + n;
  }
  return nullptr;
}

// One run of the command with both streams captured; the wall time taken.
double spawn_once(const std::string& program, const std::vector<std::string>& args, std::string& out) {
  double start = mono();
  if (fork_exec_capture(program, args, out) != 0) return 0;
  return mono() - start;
}

size_t read_tail(const std::string& path, char* buf) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  size_t got = 0;
  if (fstat(fd, &st) == 0) {
    off_t from = st.st_size > static_cast<off_t>(kTailSize) ? st.st_size - static_cast<off_t>(kTailSize) : 0;
    ssize_t n = pread(fd, buf, kTailSize, from);
    if (n > 0) got = static_cast<size_t>(n);
  }
  close(fd);
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  std::string vboxmanage, vm, log, report;
  double seconds = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--vboxmanage") vboxmanage = argv[i + 1];
    else if (a == "--vm") vm = argv[i + 1];
    else if (a == "--log") log = argv[i + 1];
    else if (a == "--seconds") seconds = atof(argv[i + 1]);
    else if (a == "--report") report = argv[i + 1];
  }
  if (vboxmanage.empty() || vm.empty()) {
    fprintf(stderr, "usage: bench_floor --vboxmanage PATH --vm NAME --log PATH [--seconds S] [--report FILE]\n");
    return 2;
  }

  void* block = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return 1;
  memset(block, 0, kBlockSize);
  g_block = static_cast<volatile uint8_t*>(block);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = on_alarm;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &sa, nullptr);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, tick_thread, nullptr) != 0) return 1;

  struct itimerval it;
  it.it_interval.tv_sec = 0;
  it.it_interval.tv_usec = kTickNanoseconds / 1000;
  it.it_value = it.it_interval;
  setitimer(ITIMER_REAL, &it, nullptr);

  const std::vector<std::string> args = {"VBoxManage", "-q", "showvminfo", vm, "--machinereadable"};
  std::vector<double> spawn_times;
  std::string out;
  static char tail[kTailSize];
  double started = mono();
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!g_stop && (seconds <= 0 || mono() - started < seconds)) {
    spawn_times.push_back(spawn_once(vboxmanage, args, out));
    size_t n = read_tail(log, tail);
    if (out.find("VMState=") == std::string::npos || n == 0) g_seen = g_seen + 1;
    add_nanoseconds(next, 10 * kTickNanoseconds);
    sleep_until(next);
  }

  g_stop = 1;
  pthread_join(thread, nullptr);
  if (!report.empty()) {
    FILE* f = fopen(report.c_str(), "w");
    if (f) {
      double sum = 0;
      for (double t : spawn_times) sum += t;
      std::sort(spawn_times.begin(), spawn_times.end());
      fprintf(f, "spawns %zu\n", spawn_times.size());
      fprintf(f, "spawn_seconds_mean %.6f\n", spawn_times.empty() ? 0 : sum / static_cast<double>(spawn_times.size()));
      fprintf(f, "spawn_seconds_p50 %.6f\n", spawn_times.empty() ? 0 : spawn_times[spawn_times.size() / 2]);
      fclose(f);
    }
  }
  return 0;
}
