// vbox_checkpoint.txt: the job's run time, CPU time and the VM's two host
// ports, carried across restarts of the task, and the fraction done at the
// checkpoint. One line, "%f %f %d %d %f\n"; the fraction is the one field a
// reader of the first four may leave aside.
#ifndef CORVANE_DRIVER_CHECKPOINT_FILE_H_
#define CORVANE_DRIVER_CHECKPOINT_FILE_H_

class VBOX_MACHINE;

constexpr const char kCheckpointFileName[] = "vbox_checkpoint.txt";
// Written first and renamed over the file, so the file always holds one
// whole line: the old one or the new one (the name replace_slot_file
// gives it).
constexpr const char kCheckpointTempName[] = "vbox_checkpoint.txt.tmp";

// Largest time, in seconds, a checkpoint file may hold (about 31 years).
constexpr double kMaxCheckpointSeconds = 1e9;

// Writes the line with the two times and the VM's pf_host_port and
// rd_host_port. The new line is written to a fresh file beside it (never
// through a link), flushed to disk and renamed over vbox_checkpoint.txt;
// when any of that fails the previous file stays as it was and a warning
// is logged. 0, or ERR_FOPEN (-108), ERR_FWRITE (-105) or ERR_RENAME
// (-109). Callers do not act on failures.
// The fraction is written only for a job whose fraction comes from the
// guest's file (no job_duration); with a fraction_done below 0, or for
// other jobs, the line has the first four fields only.
int save_checkpoint_file(double elapsed_time, double cpu_time, const VBOX_MACHINE& vm,
                         double fraction_done = -1);

// Sets both times and both ports of the VM to 0, then reads the file: only
// a line with all four fields, times from 0 to kMaxCheckpointSeconds and
// ports from 0 to 65535 is taken. A missing or malformed file is a fresh
// start. fraction_done, when given, receives the fifth field when the
// line has one from 0 to 1, else 0.
void load_checkpoint_file(double& elapsed_time, double& cpu_time, VBOX_MACHINE& vm,
                          double* fraction_done = nullptr);

#endif  // CORVANE_DRIVER_CHECKPOINT_FILE_H_
