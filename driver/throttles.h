// CPU and network caps of the VM from the user's global preferences.
#ifndef CORVANE_DRIVER_THROTTLES_H_
#define CORVANE_DRIVER_THROTTLES_H_

struct APP_INIT_DATA;
struct GLOBAL_PREFS;
struct VM_PORT;

// Percent of CPU the VM may use: cpu_usage_limit, 0 (or not a number)
// meaning 100, at least 1, the fraction cut off, held at the int range.
int cpu_cap_percent(const GLOBAL_PREFS& prefs);
// Kilobytes per second for the VM's network: the smaller non-zero one of
// the upload and download limits (upload on a tie) / 1024, the fraction cut
// off, at least 1 for a limit under 1024 bytes per second; 0 when neither
// is set.
int network_cap_kilobytes(const GLOBAL_PREFS& prefs);

// Sets the CPU cap, and the network cap when either limit is set (when
// neither is, the network throttle is left alone).
void apply_throttles(const APP_INIT_DATA& aid, VM_PORT& vm);

#endif  // CORVANE_DRIVER_THROTTLES_H_
