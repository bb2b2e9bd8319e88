// Whole-file writes into the shared folder, mounting it around the write
// when asked.
#include "guest/share_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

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

void make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// Mounts the share unless it is kept mounted. Sets mounted_here when this
// call mounted it (and so must unmount it).
int mount_share(const GUEST_OPTIONS& o, bool& mounted_here, std::string& error) {
  mounted_here = false;
  if (o.mount == SHARE_MOUNT::none) return 0;
  make_dirs(o.share);
  SHARE_MOUNT how = o.mount;
  if (how == SHARE_MOUNT::automatic) {
    std::string filesystems;
    if (FILE* f = fopen("/proc/filesystems", "re")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) filesystems.append(buf, n);
      fclose(f);
    }
    struct stat st;
    how = share_mount_for(filesystems, stat("/sys/module/vboxguest", &st) == 0);
  }
  const char* type = how == SHARE_MOUNT::ninep ? "9p" : "vboxsf";
  const char* data = how == SHARE_MOUNT::ninep ? "trans=virtio,version=9p2000.L" : "";
  if (mount(o.share_tag.c_str(), o.share.c_str(), type, 0, data) == 0) {
    mounted_here = true;
    return 0;
  }
  // Someone else holds it mounted (another write under way): use it, and
  // leave the unmounting to them.
  if (errno == EBUSY) return 0;
  error = "mount " + o.share_tag + " on " + o.share + " (" + type + "): " + strerror(errno);
  return SHARE_MOUNT_FAILED;
}

void unmount_share(const GUEST_OPTIONS& o) {
  for (int i = 0; i < 50; ++i) {
    if (umount2(o.share.c_str(), 0) == 0 || errno != EBUSY) return;
    struct timespec ts = {0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

int write_whole(const std::string& path, const std::string& body) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < body.size()) {
    ssize_t n = write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    close(fd);
    return -1;
  }
  return close(fd);
}

}  // namespace

int write_share_file(const GUEST_OPTIONS& o, const std::string& name, const std::string& body, std::string& error) {
  if (!safe_name(name)) {
    error = "'" + name + "' is not a name inside the shared folder";
    return SHARE_BAD_NAME;
  }
  bool mounted_here = false;
  int rc = mount_share(o, mounted_here, error);
  if (rc != 0) return rc;
  std::string path = o.share + "/" + name;
  size_t slash = path.rfind('/');
  make_dirs(path.substr(0, slash));
  // The wrapper only looks for the final name, so the half-written file
  // beside it is never taken for a trigger.
  std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".corvane-tmp";
  rc = 0;
  if (write_whole(temp, body) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    error = "write " + path + ": " + strerror(errno);
    unlink(temp.c_str());
    rc = SHARE_WRITE_FAILED;
  }
  if (mounted_here) unmount_share(o);
  return rc;
}
