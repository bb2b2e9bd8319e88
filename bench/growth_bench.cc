// How the wrapper's per-pass cost grows: with the size of the VM's log, and
// the tenth pass's CPU-time sample with the number of processes on the host.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
