// The saved-machine file and the save of a running guest over QMP.
#include "qemu/saved_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Fixed width, so that the header can be written before the sizes are
// known and rewritten in place.
const char kStateMagic[] = "CORVANE-QEMU-STATE";
const int kStateHeaderSize = 64;

// The fields take 50 characters, since the size is zero-padded to 20 digits; blanks fill up to 63
// and the newline makes 64. A disk of 18 bytes gives disk=00000000000000000018.
std::string state_header(long long disk_size, bool ram) {
  char line[kStateHeaderSize + 1];
  snprintf(line, sizeof(line), "%s disk=%020lld ram=%d", kStateMagic, disk_size, ram ? 1 : 0);
  std::string h(line);
  h.resize(kStateHeaderSize - 1, ' ');
  return h + "\n";
}

bool copy_into(int out, const std::string& from) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char buf[65536];
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buf, sizeof(buf))) > 0) {
    if (write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  if (n < 0) ok = false;
  close(in);
  return ok;
}

long long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Starts sav's temporary with the header and the disk. The descriptor is
// closed again: QEMU's migration appends after it.
bool write_head(const std::string& temp, const std::string& overlay, bool ram) {
  // No overlay means a disk part of 0 bytes, while a named overlay that cannot be examined yields
  // -1 and fails the save.
  long long disk = overlay.empty() ? 0 : file_size(overlay);
  if (disk < 0) return false;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string h = state_header(disk, ram);
  bool ok = write(fd, h.data(), h.size()) == static_cast<ssize_t>(h.size());
  if (ok && disk > 0) ok = copy_into(fd, overlay);
  ok = close(fd) == 0 && ok;
  return ok;
}

// Goes by QEMU's error text; a match makes save_stopped_guest retry, another error sends it to the
// disk-only save.
bool migration_blocked(const std::string& desc) {
  return desc.find("Migration is disabled") != std::string::npos || desc.find("VirtFS") != std::string::npos;
}

void real_nap(double seconds) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  // nanosleep stores the time left in ts, so a signal resumes the nap instead of cutting it short
  // or starting it over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

int read_saved_state(const std::string& path, SAVED_STATE& state) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // The extra zero byte ends the string for sscanf, which would otherwise read past the header.
  char head[kStateHeaderSize + 1] = {};
  ssize_t n = read(fd, head, kStateHeaderSize);
  close(fd);
  if (n != kStateHeaderSize || strncmp(head, kStateMagic, strlen(kStateMagic)) != 0) return -1;
  long long disk = -1;
  int ram = -1;
  if (sscanf(head + strlen(kStateMagic), " disk=%lld ram=%d", &disk, &ram) != 2 || disk < 0 || ram < 0 || ram > 1)
    return -1;
  long long total = file_size(path);
  if (total < kStateHeaderSize + disk) return -1;
  state.disk_offset = kStateHeaderSize;
  state.disk_size = disk;
  state.ram_offset = kStateHeaderSize + disk;
  // The flag alone is not enough: it is written before the migration, so bytes must follow the
  // disk as well. With an 18-byte disk the file must be longer than 82.
  state.has_ram = ram == 1 && total > state.ram_offset;
  return 0;
}

int extract_saved_disk(const std::string& path, const SAVED_STATE& state, const std::string& overlay) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  std::string temp = overlay + ".tmp";
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return -1;
  }
  long long left = state.disk_size;
  off_t at = static_cast<off_t>(state.disk_offset);
  char buf[65536];
  bool ok = true;
  while (left > 0) {
    ssize_t n = pread(in, buf, static_cast<size_t>(left < 65536 ? left : 65536), at);
    // End of file before left reaches 0 is an error too, so a file shortened since its header was
    // read gives no overlay.
    if (n <= 0 || write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
    left -= n;
    at += n;
  }
  close(in);
  ok = close(out) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), overlay.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok ? 0 : -1;
}

// Each attempt writes header and disk to the temporary, has QEMU append its memory and polls until
// the migration ends. A completed one is renamed to sav; a blocked one lets the guest run briefly
// before the next try; a migration that fails otherwise or times out leads to the disk-only save
// at the end.
int save_stopped_guest(QMP_CLIENT& qmp, const std::string& overlay, const std::string& sav, const SAVE_POLICY& policy,
                       std::string& note) {
  void (*nap)(double) = policy.nap ? policy.nap : real_nap;
  const std::string temp = sav + ".tmp";
  std::string reply;
  // The path goes between single quotes in a shell command, so a quote inside it would end the
  // argument early. Such a path skips the loop and gets a disk-only save.
  bool quotable = temp.find('\'') == std::string::npos;
  if (!quotable) note = "the saved-state path cannot be handed to QEMU";
  for (int attempt = 0; quotable && attempt < policy.attempts; ++attempt) {
    if (attempt > 0) {
      // Let the guest finish its write and unmount the folder.
      if (qmp.execute("cont", "", reply) != 0) return SAVE_FAILED;
      nap(policy.retry_pause);
      if (qmp.execute("stop", "", reply) != 0) return SAVE_FAILED;
    }
    // The disk is copied while the guest stands, so it matches the memory.
    if (!write_head(temp, overlay, true)) {
      unlink(temp.c_str());
      return SAVE_FAILED;
    }
    // The shell's >> keeps the header and disk just written; a single > would wipe them.
    int rc = qmp.execute("migrate", "{\"uri\": " + qmp_quote("exec:cat >> '" + temp + "'") + "}", reply);
    if (rc == QMP_IO) {
      unlink(temp.c_str());
      return SAVE_FAILED;
    }
    if (rc == QMP_ERROR) {
      if (migration_blocked(reply)) {
        note = reply;
        continue;
      }
      note = reply;
      break;
    }
    double waited = 0;
    std::string status;
    while (true) {
      if (qmp.execute("query-migrate", "", reply) != 0) {
        unlink(temp.c_str());
        return SAVE_FAILED;
      }
      status = json_string_member(reply, "status");
      if (status == "completed" || status == "failed" || status == "cancelled") break;
      // waited adds up the naps and not the time spent in queries; at 0.02 seconds a round, the
      // default 120 allows about 6000 polls.
      if (waited >= policy.migrate_timeout) {
        qmp.execute("migrate_cancel", "", reply);
        status = "timed out";
        break;
      }
      nap(0.02);
      waited += 0.02;
    }
    if (status == "completed") {
      if (rename(temp.c_str(), sav.c_str()) != 0) {
        unlink(temp.c_str());
        return SAVE_FAILED;
      }
      return SAVE_WITH_RAM;
    }
    note = "the migration ended " + status;
    std::string error = json_string_member(reply, "error-desc");
    if (!error.empty()) note += ": " + error;
    break;
  }
  // Disk only: the next start boots afresh from the saved disk.
  if (!write_head(temp, overlay, false) || rename(temp.c_str(), sav.c_str()) != 0) {
    unlink(temp.c_str());
    return SAVE_FAILED;
  }
  return SAVE_DISK_ONLY;
}

// tail counts bytes from 1, so a stream at offset 82 is asked for as +83.
std::string saved_memory_source(const std::string& sav, const SAVED_STATE& state) {
  return "exec:tail -c +" + std::to_string(state.ram_offset + 1) + " '" + sav + "'";
}
