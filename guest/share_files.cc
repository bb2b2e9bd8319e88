// Whole-file writes into the shared folder, mounting it around the write
// when asked, and the queue of trickle-ups that wait for their name.
#include "guest/share_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "support/clock.h"

namespace {

// Seconds between two looks at a trickle-up's name that the host has not
// taken yet; the host looks at its triggers about every 10 s.
constexpr double kNameLookInterval = 1;
// How long an unmount waits for a file system that is still busy.
constexpr int kUnmountTries = 50;
constexpr double kUnmountPause = 0.02;

const char kLockName[] = ".lock";

bool safe_name(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == ".." || part.empty()) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string failure(const std::string& what, int error) { return what + ": " + strerror(error); }

// mkdir -p; 0, or -1 with errno set.
int make_dirs(const std::string& path, mode_t mode) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    if (mkdir(path.substr(0, i).c_str(), mode) != 0 && errno != EEXIST) return -1;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}

int system_mount(const GUEST_OPTIONS& o) {
  const char* type = o.mount == SHARE_MOUNT::ninep ? "9p" : "vboxsf";
  const char* data = o.mount == SHARE_MOUNT::ninep ? "trans=virtio,version=9p2000.L" : "";
  return mount(o.share_tag.c_str(), o.share.c_str(), type, 0, data) == 0 ? 0 : errno;
}

int system_unmount(const std::string& dir) { return umount2(dir.c_str(), 0) == 0 ? 0 : errno; }

// Mounts the share unless it is kept mounted. Sets mounted_here when this
// call mounted it (and so must unmount it).
int mount_share(const GUEST_OPTIONS& o, const SHARE_MOUNTER& mounter, bool& mounted_here, std::string& error) {
  mounted_here = false;
  if (o.mount == SHARE_MOUNT::none) return 0;
  // "auto" becomes the file system this guest has, once per mount.
  GUEST_OPTIONS resolved = o;
  if (resolved.mount == SHARE_MOUNT::automatic) {
    std::string filesystems;
    if (FILE* f = fopen("/proc/filesystems", "re")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) filesystems.append(buf, n);
      fclose(f);
    }
    struct stat st;
    resolved.mount = share_mount_for(filesystems, stat("/sys/module/vboxguest", &st) == 0);
  }
  const char* type = resolved.mount == SHARE_MOUNT::ninep ? "9p" : "vboxsf";
  if (make_dirs(o.share, 0755) != 0) {
    error = failure("mount point " + o.share, errno);
    return SHARE_MOUNT_FAILED;
  }
  int rc = mounter.mount(resolved);
  if (rc == 0) {
    mounted_here = true;
    return 0;
  }
  // Someone else holds it: the kit's own writers take turns through the
  // lock, so this is no writer of the kit, and a file written into that
  // mount might never reach the host.
  if (rc == EBUSY) {
    error = "mount " + o.share_tag + " on " + o.share + " (" + type +
            "): busy, mounted by someone else; the kit writes only into a mount it made "
            "(--mount none for a folder the system keeps mounted)";
  } else {
    error = "mount " + o.share_tag + " on " + o.share + " (" + type + "): " + strerror(rc);
  }
  return SHARE_MOUNT_FAILED;
}

int unmount_share(const GUEST_OPTIONS& o, const SHARE_MOUNTER& mounter, std::string& error) {
  int rc = 0;
  for (int i = 0; i < kUnmountTries; ++i) {
    rc = mounter.unmount(o.share);
    if (rc != EBUSY) break;
    sleep_seconds(kUnmountPause);
  }
  if (rc == 0) return 0;
  error = failure("umount " + o.share + " (the file was written)", rc);
  return SHARE_UNMOUNT_FAILED;
}

// Opens (making them as needed) the directories of name below dir_fd; the
// descriptor of the last one, or -1 with errno set.
int open_parent(int dir_fd, const std::string& name, std::string& leaf) {
  size_t slash = name.rfind('/');
  leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  int current = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (current < 0 || slash == std::string::npos) return current;
  size_t start = 0;
  while (start < slash) {
    size_t end = name.find('/', start);
    std::string part = name.substr(start, end - start);
    if (mkdirat(current, part.c_str(), 0755) != 0 && errno != EEXIST) {
      int saved = errno;
      close(current);
      errno = saved;
      return -1;
    }
    int next = openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    close(current);
    errno = saved;
    if (next < 0) return -1;
    current = next;
    start = end + 1;
  }
  return current;
}

int write_whole_at(int dir_fd, const std::string& name, const std::string& body, mode_t mode) {
  int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < body.size()) {
    ssize_t n = write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = n < 0 ? errno : EIO;
      close(fd);
      errno = saved;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return close(fd);
}

enum PLACED { PLACED_OK, PLACED_NAME_BUSY, PLACED_FAILED };

// Writes body beside name and renames it into place; with keep_existing a
// name already there is left alone (PLACED_NAME_BUSY). The kit's lock keeps
// other writers of the guest away, and the host only ever takes a name
// away, so the look before the rename holds.
PLACED place(int share_fd, const std::string& share, const std::string& name, const std::string& body,
             bool keep_existing, std::string& error) {
  std::string leaf;
  int parent = open_parent(share_fd, name, leaf);
  if (parent < 0) {
    error = failure("write " + share + "/" + name, errno);
    return PLACED_FAILED;
  }
  struct stat st;
  if (keep_existing && fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    close(parent);
    return PLACED_NAME_BUSY;
  }
  // The wrapper only looks for the final name, so the half-written file
  // beside it is never taken for a trigger.
  std::string temp = "." + leaf + ".corvane-tmp";
  PLACED result = PLACED_OK;
  if (write_whole_at(parent, temp, body, 0644) != 0 ||
      renameat(parent, temp.c_str(), parent, leaf.c_str()) != 0) {
    error = failure("write " + share + "/" + name, errno);
    unlinkat(parent, temp.c_str(), 0);
    result = PLACED_FAILED;
  }
  close(parent);
  return result;
}

// --- The queue: one file per waiting trickle-up, named by its number in
// the order given, holding the trigger's name, a line end and the body.

std::vector<std::string> queue_entries(const std::string& queue) {
  std::vector<std::string> entries;
  DIR* d = opendir(queue.c_str());
  if (!d) return entries;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (!n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      entries.push_back(n);
    }
  }
  closedir(d);
  // Fixed-width numbers: the text order is the order given.
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool read_whole(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

int enqueue(const GUEST_OPTIONS& o, const std::string& name, const std::string& body, std::string& error) {
  std::vector<std::string> entries = queue_entries(o.queue);
  unsigned long next = entries.empty() ? 1 : strtoul(entries.back().c_str(), nullptr, 10) + 1;
  char number[32];
  snprintf(number, sizeof number, "%010lu", next);
  int dir = open(o.queue.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || write_whole_at(dir, ".new", name + "\n" + body, 0600) != 0 ||
      renameat(dir, ".new", dir, number) != 0) {
    error = failure("queue the trickle-up " + name + " in " + o.queue, errno);
    if (dir >= 0) close(dir);
    return SHARE_QUEUE_FAILED;
  }
  close(dir);
  return SHARE_QUEUED;
}

// Places every queued trickle-up whose name is free, oldest first; a name
// still taken holds back the later ones of that name, which go into
// waiting. 0, or a negative code with error set.
int place_queue(const GUEST_OPTIONS& o, int share_fd, std::set<std::string>& waiting, std::string& error) {
  for (const std::string& entry : queue_entries(o.queue)) {
    std::string path = o.queue + "/" + entry;
    std::string text;
    if (!read_whole(path, text)) {
      error = failure("read the queued trickle-up " + path, errno);
      return SHARE_QUEUE_FAILED;
    }
    size_t line_end = text.find('\n');
    std::string name = text.substr(0, line_end);
    std::string body = line_end == std::string::npos ? "" : text.substr(line_end + 1);
    if (!safe_name(name)) {
      error = "the queued trickle-up " + path + " names no file inside the shared folder";
      return SHARE_QUEUE_FAILED;
    }
    if (waiting.count(name)) continue;
    PLACED placed = place(share_fd, o.share, name, body, true, error);
    if (placed == PLACED_FAILED) return SHARE_WRITE_FAILED;
    if (placed == PLACED_NAME_BUSY) {
      waiting.insert(name);
      continue;
    }
    if (unlink(path.c_str()) != 0) {
      error = failure("remove the placed trickle-up " + path, errno);
      return SHARE_QUEUE_FAILED;
    }
  }
  return 0;
}

// One mount of the share: the queue first, then the new file. Sets
// name_busy when a trickle-up's name is still taken, or for PLACING::LAST
// when trickle-ups still wait (nothing was written for it then); waiting
// counts those.
int write_round(const GUEST_OPTIONS& o, const std::string& name, const std::string& body, PLACING placing,
                const SHARE_MOUNTER& mounter, bool& name_busy, size_t& waiting_count, std::string& error) {
  name_busy = false;
  waiting_count = 0;
  bool mounted_here = false;
  int rc = mount_share(o, mounter, mounted_here, error);
  if (rc != 0) return rc;
  int share_fd = open(o.share.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (share_fd < 0) {
    error = failure("write " + o.share + "/" + name, errno);
    rc = SHARE_WRITE_FAILED;
  } else {
    std::set<std::string> waiting;
    rc = place_queue(o, share_fd, waiting, error);
    waiting_count = queue_entries(o.queue).size();
    if (rc == 0) {
      bool queue = placing == PLACING::QUEUE;
      if (placing == PLACING::LAST && waiting_count > 0) {
        name_busy = true;
      } else if (queue && waiting.count(name)) {
        name_busy = true;
      } else {
        PLACED placed = place(share_fd, o.share, name, body, queue, error);
        if (placed == PLACED_FAILED) rc = SHARE_WRITE_FAILED;
        name_busy = placed == PLACED_NAME_BUSY;
      }
    }
    close(share_fd);
  }
  if (mounted_here) {
    std::string unmount_error;
    int unmounted = unmount_share(o, mounter, unmount_error);
    if (unmounted != 0 && rc == 0) {
      error = unmount_error;
      rc = unmounted;
    } else if (unmounted != 0) {
      error += "; " + unmount_error;
    }
  }
  return rc;
}

// Takes the kit's lock on the share: -1 with error set when it cannot be had.
int lock_share(const GUEST_OPTIONS& o, std::string& error) {
  if (make_dirs(o.queue, 0700) != 0) {
    error = failure("queue directory " + o.queue, errno);
    return -1;
  }
  std::string path = o.queue + "/" + kLockName;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = failure("lock " + path, errno);
    return -1;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = failure("lock " + path, errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

const SHARE_MOUNTER& system_share_mounter() {
  static const SHARE_MOUNTER mounter = {system_mount, system_unmount};
  return mounter;
}

int write_share_file(const GUEST_OPTIONS& o, const std::string& name, const std::string& body, PLACING placing,
                     std::string& error, const SHARE_MOUNTER& mounter) {
  if (!safe_name(name)) {
    error = "'" + name + "' is not a name inside the shared folder";
    return SHARE_BAD_NAME;
  }
  int lock = lock_share(o, error);
  if (lock < 0) return SHARE_QUEUE_FAILED;
  double deadline = wall_time() + (placing == PLACING::REPLACE ? 0 : o.wait);
  int rc;
  while (true) {
    bool name_busy = false;
    size_t waiting = 0;
    rc = write_round(o, name, body, placing, mounter, name_busy, waiting, error);
    if (rc != 0 || !name_busy) break;
    if (wall_time() >= deadline) {
      if (placing == PLACING::LAST) {
        error = std::to_string(waiting) + " trickle-up(s) still wait in " + o.queue +
                " for the host to take the last of their name; " + name +
                " was not written (--wait SECONDS gives them time)";
        rc = SHARE_QUEUE_PENDING;
      } else {
        rc = enqueue(o, name, body, error);
      }
      break;
    }
    sleep_seconds(kNameLookInterval);
  }
  close(lock);
  return rc;
}
