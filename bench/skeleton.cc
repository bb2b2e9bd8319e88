// The skeleton: links like the wrapper (the C++ runtime, threads) and does
// nothing but wait, so its peak resident memory is the floor any program of
// that link mode pays. Usage: bench_skeleton [SECONDS] (default 3).
#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void* idle_thread(void*) { return nullptr; }

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3;
  // Touch the C++ runtime and start one thread, as every program of this
  // kind does, so their one-time costs are in the figure.
  std::string name = "skeleton";
  pthread_t t;
  if (pthread_create(&t, nullptr, idle_thread, nullptr) == 0) pthread_join(t, nullptr);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0) {
  }
  printf("%s done\n", name.c_str());
  return 0;
}
