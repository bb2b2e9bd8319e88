// Starting and stopping the simulated VM process from VBoxManage.
#include "tools/vboxmanage/vm_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/vboxmanage/qemu_vm.h"

extern char** environ;

void pause_briefly(double seconds) {
  if (seconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int spawn_vm_process(INVOCATION& inv, const MACHINE& m, const std::string& session_type) {
  std::string exe = inv.self_dir + "/VBoxHeadless";
  std::vector<std::string> args = {"VBoxHeadless", "--comment", m.name, "--startvm", m.uuid, "--vrde", "config"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (strncmp(*e, "VBOX_USER_HOME=", 15) != 0) env.push_back(*e);
  }
  env.push_back("VBOX_USER_HOME=" + inv.home);
  env.push_back("VBOXSIM_SESSION_TYPE=" + session_type);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  // The VM process's own diagnostics (sanitizer reports, for one) land here
  // rather than in the caller's streams.
  std::string stderr_path = inv.home + "/standin-run";
  mkdir(stderr_path.c_str(), 0755);
  stderr_path += "/" + m.uuid + ".stderr";
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) {
    // Intermediate child: new session, then the VM process, then leave so
    // that the VM process is adopted away from the caller.
    setsid();
    pid_t vm = fork();
    if (vm == 0) {
      // Its own session and process group, so that pause, resume and
      // power-off reach the whole VM process tree at once.
      setsid();
      int null_fd = open("/dev/null", O_RDWR);
      int err_fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_fd >= 0 ? err_fd : null_fd, 2);
      }
      // Nothing of the caller's may stay open in the VM process: a pipe
      // kept open here would keep the caller's read from ever ending.
      struct rlimit rl;
      int max_fd = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? static_cast<int>(rl.rlim_cur) : 65536;
      for (int fd = 3; fd < max_fd; ++fd) {
        if (fd != report[1]) close(fd);
      }
      execve(exe.c_str(), argv.data(), envp.data());
      int err = errno;
      ssize_t w = write(report[1], &err, sizeof(err));
      (void)w;
      _exit(127);
    }
    _exit(vm < 0 ? 1 : 0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n = read(report[0], &err, sizeof(err));
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof(err))) return -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

void signal_vm(const MACHINE& m, int sig) {
  if (m.vm_pid <= 0) return;
  if (!process_alive(m.vm_pid, m.vm_pid_start)) return;
  // A real VM is driven through its monitor instead.
  if (real_vm_signal(m, sig)) return;
  kill(-m.vm_pid, sig);
}

double runtime_guest_time(const std::string& home, const std::string& uuid) {
  KV_FILE rt;
  if (kv_load(runtime_file(home, uuid), rt) != 0) return 0;
  return rt.get_double("guest_time");
}

MACHINE* stop_vm_process(INVOCATION& inv, const std::string& uuid, int sig, const std::string& interim_state,
                         const std::string& final_state) {
  MACHINE* m = inv.reg.find_machine(uuid);
  if (!m) return nullptr;
  pid_t pid = m->vm_pid;
  long long start = m->vm_pid_start;
  m->set_state(interim_state, inv.now());
  inv.save();
  inv.unlock();
  if (pid > 0 && process_alive(pid, start)) {
    if (!real_vm_signal(*m, sig)) {
      kill(-pid, sig);
      kill(-pid, SIGCONT);
    }
    double deadline = inv.now() + inv.settings.get_double("stop_timeout", 5.0);
    while (process_alive(pid, start) && inv.now() < deadline) pause_briefly(0.005);
    if (process_alive(pid, start)) {
      kill(-pid, SIGKILL);
      double hard = inv.now() + 2.0;
      while (process_alive(pid, start) && inv.now() < hard) pause_briefly(0.005);
    }
  }
  inv.relock();
  m = inv.reg.find_machine(uuid);
  if (!m) return nullptr;
  m->start_guest_time = runtime_guest_time(inv.home, uuid);
  if (m->vm_pid == pid) {
    m->vm_pid = 0;
    m->vm_pid_start = 0;
    m->session_type.clear();
  }
  m->set_state(final_state, inv.now());
  return m;
}
