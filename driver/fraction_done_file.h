// The fraction-done file a job may name in vbox_job.xml: the guest or the
// job writes its progress there as numbers, one per line.
#ifndef CORVANE_DRIVER_FRACTION_DONE_FILE_H_
#define CORVANE_DRIVER_FRACTION_DONE_FILE_H_

class SHARED_REFUSALS;
class VBOX_MACHINE;

// Bytes from the end of the file where reading starts.
constexpr long kFractionDoneTail = 32;

// Reads the file named by the VM's fraction_done_filename: the last line of
// its last 32 bytes that begins with a number (after optional white space)
// gives the value, 0 when none does; it is clamped to 0..1. A line whose
// number is not a number ("nan") is passed over. When the file cannot be
// opened, fraction is left unchanged. A file in the shared directory is read
// only as the guest's own (shared_files.h): a link, a second name of
// another file or a path through a link leaves the fraction unchanged, and
// is logged once in refusals.
void read_fraction_done_file(double& fraction, const VBOX_MACHINE& vm, SHARED_REFUSALS& refusals);
// The same with the process's refusals.
void read_fraction_done_file(double& fraction, const VBOX_MACHINE& vm);

#endif  // CORVANE_DRIVER_FRACTION_DONE_FILE_H_
