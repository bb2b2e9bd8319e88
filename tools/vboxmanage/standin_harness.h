// Test harness for the stand-in's own tests: runs VBoxManage from the build
// in a fresh user home through fork/exec, capturing both streams, and cleans
// up the VM processes a test leaves behind.
#ifndef CORVANE_TOOLS_VBOXMANAGE_STANDIN_HARNESS_H_
#define CORVANE_TOOLS_VBOXMANAGE_STANDIN_HARNESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testlib/bin_dir.h"
#include "tools/vboxmanage/standin_model.h"

struct VBM_RESULT {
  int exit_status = -1;  // -1 when it died from a signal
  int signal = 0;
  std::string out, err;
};

inline std::string standin_dir() {
  const char* d = getenv("STANDIN_DIR");
  if (d && *d) return d;
  return build_bin_dir() + "/standin";
}

inline void nap_seconds(double s) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
  nanosleep(&ts, nullptr);
}

// Runs VBoxManage with args (no "-q" added), VBOX_USER_HOME = home, in cwd,
// with extra "NAME=value" environment entries, each replacing a variable of
// that name ("NAME" alone removes it). VBOXSIM_* of the test's own
// environment are not passed on.
inline VBM_RESULT run_vbm(const std::string& home, const std::string& cwd, const std::vector<std::string>& args,
                          const std::vector<std::string>& extra_env = {}, double kill_after = 0) {
  VBM_RESULT r;
  std::string exe = standin_dir() + "/VBoxManage";
  std::vector<std::string> env;
  extern char** environ;
  for (char** e = environ; *e; ++e) {
    if (strncmp(*e, "VBOX_USER_HOME=", 15) == 0 || strncmp(*e, "VBOXSIM_", 8) == 0) continue;
    env.push_back(*e);
  }
  env.push_back("VBOX_USER_HOME=" + home);
  for (const auto& e : extra_env) {
    std::string name = e.substr(0, e.find('='));
    for (size_t k = env.size(); k-- > 0;) {
      if (env[k].compare(0, name.size() + 1, name + "=") == 0) env.erase(env.begin() + static_cast<long>(k));
    }
    if (e.find('=') != std::string::npos) env.push_back(e);
  }
  std::vector<std::string> argv_s = {"VBoxManage"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool killed = false;
  while (open_count > 0) {
    int n = poll(fds, 2, 20);
    if (n < 0) break;
    if (kill_after > 0 && !killed) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      double e = static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
      if (e > kill_after) {
        kill(pid, SIGKILL);
        killed = true;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof(buf));
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// Kills every VM process the home's machines still have.
inline void kill_standin_vms(const std::string& home) {
  REGISTRY reg;
  if (reg.load(home) != 0) return;
  for (const auto& m : reg.machines) {
    if (m.vm_pid > 0 && process_alive(m.vm_pid, m.vm_pid_start)) {
      kill(-m.vm_pid, SIGKILL);
      kill(m.vm_pid, SIGKILL);
    }
  }
}

// Polls cond every 10 ms for up to limit seconds.
inline bool wait_until(const std::function<bool()>& cond, double limit = 30.0) {
  for (double waited = 0; waited < limit; waited += 0.01) {
    if (cond()) return true;
    nap_seconds(0.01);
  }
  return cond();
}

// The value of key= in machine-readable output ("" when absent), quotes
// stripped.
inline std::string mr_value(const std::string& text, const std::string& key) {
  std::string needle = key + "=";
  size_t p = 0;
  while ((p = text.find(needle, p)) != std::string::npos) {
    if (p == 0 || text[p - 1] == '\n') {
      size_t end = text.find('\n', p);
      std::string v = text.substr(p + needle.size(), end == std::string::npos ? std::string::npos : end - p - needle.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
    p += needle.size();
  }
  return "";
}

#endif  // CORVANE_TOOLS_VBOXMANAGE_STANDIN_HARNESS_H_
