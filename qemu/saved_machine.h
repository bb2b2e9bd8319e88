// A saved QEMU machine as one file: a fixed-width header line, the disk
// overlay the guest writes to, then QEMU's migration stream, which is
// missing for a disk-only save. One file, so that it is replaced whole
// like any checkpoint, and a restart can neither pair a disk with the
// memory of another moment nor find half of a save.
#ifndef CORVANE_QEMU_SAVED_MACHINE_H_
#define CORVANE_QEMU_SAVED_MACHINE_H_

#include <string>

#include "qemu/qmp_client.h"

struct SAVED_STATE {
  long long disk_offset = 0;
  long long disk_size = 0;
  long long ram_offset = 0;  // where the migration stream starts
  bool has_ram = false;
};
// Reads the header. 0, or -1 when the file is not a saved machine.
int read_saved_state(const std::string& path, SAVED_STATE& state);
// Copies the saved disk out to overlay (through a temporary beside it). 0 or -1.
int extract_saved_disk(const std::string& path, const SAVED_STATE& state, const std::string& overlay);

// How the save of a running guest retries while the guest holds its shared
// folder mounted (QEMU refuses to save it then).
struct SAVE_POLICY {
  int attempts = 40;
  double retry_pause = 0.1;        // seconds the guest runs between attempts
  double migrate_timeout = 120;    // seconds for one migration
  void (*nap)(double seconds) = nullptr;  // null: a real sleep
};

enum : int {
  SAVE_WITH_RAM = 0,
  SAVE_DISK_ONLY = 1,  // the migration stayed blocked or failed: a fresh boot resumes it
  SAVE_FAILED = -1,
};

// Saves the stopped guest behind qmp, with the disk overlay (none when
// empty), into sav (written beside it and renamed). sav is handed to QEMU,
// which writes the memory through a command of its own: a name without a
// quote, best one relative to QEMU's working directory. Leaves the guest
// stopped. Returns a code above; note tells why a save is disk-only.
int save_stopped_guest(QMP_CLIENT& qmp, const std::string& overlay, const std::string& sav, const SAVE_POLICY& policy,
                       std::string& note);

// The -incoming source that loads the memory of a saved machine.
std::string saved_memory_source(const std::string& sav, const SAVED_STATE& state);

#endif  // CORVANE_QEMU_SAVED_MACHINE_H_
