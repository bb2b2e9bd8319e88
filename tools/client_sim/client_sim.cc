// The client simulator: prepares a slot directory as the TARVO client would
// (init_data.xml, the shared block, a process standing in for the client),
// starts a program there, keeps the client's side of the slots (heartbeats,
// control requests on a schedule, draining the program's messages), and when
// the program ends writes a report with one line per event.
//
// Usage: client_sim [options] -- PROGRAM [ARGS...]   (see usage() below)
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/msg_slot.h"
#include "runtime/shmem.h"
#include "tools/client_sim/sim_script.h"

namespace {

void usage() {
  fprintf(stderr,
          "usage: client_sim [options] -- PROGRAM [ARGS...]\n"
          "  --slot DIR            slot directory (made when missing; default: current directory)\n"
          "  --report FILE         event report (default: DIR/client_sim_report.txt)\n"
          "  --mmap                shm_key -1 and the file tarvo_mmap_file instead of System V\n"
          "  --shm-key KEY         System V key (default: derived from the simulator's pid)\n"
          "  --block-size N        bytes of the block created (default 8192)\n"
          "  --mode OCTAL          permissions of the block (default 0660)\n"
          "  --group GID           group of the block\n"
          "  --no-block            write the key but create no block\n"
          "  --no-init-data        write no init_data.xml (the program runs standalone)\n"
          "  --client-pid MODE     standin (default: a process that 'vanish' kills), self, none\n"
          "  --set NAME=VALUE      init data element (replaces a default; VALUE @absent drops it)\n"
          "  --pref NAME=VALUE     element inside global_preferences\n"
          "  --heartbeat-period S  seconds between heartbeats (default 1)\n"
          "  --no-heartbeat        send no heartbeats at all\n"
          "  --event 'T ACTION ...' one scheduled action (repeatable); see README.md\n"
          "  --script FILE         scheduled actions, one per line\n"
          "  --time-scale X        the schedule runs X times faster than real time\n"
          "  --events-from WHEN    start (default) or vm_pid: event times count from the\n"
          "                        first status report that names the VM's process\n"
          "  --timeout S           kill the program after S seconds (default 600)\n"
          "  --keep-block          leave the System V segment in place at the end\n");
}

// The state of one run: parse_args fills the settings, prepare turns them into files and the
// shared block, and main's loop works on the run state. Apart from the raw actions, events do not
// write to the block: they queue texts or change flags, and service_slots acts on those in its
// next pass.
struct SIM {
  // Settings.
  std::string slot = ".";
  std::string report_path;
  bool mmap = false;
  // Zero means no key was given; prepare then derives one from the simulator's pid.
  int shm_key = 0;
  size_t block_size = kShmemAreaSize;
  int mode = 0;
  int group = 0;
  bool no_block = false;
  bool no_init_data = false;
  std::string client_pid_mode = "standin";
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::pair<std::string, std::string>> prefs;
  double heartbeat_period = 1;
  bool heartbeats = true;
  std::vector<SIM_EVENT> events;
  double scale = 1;
  double timeout = 600;
  // "vm_pid": the schedule waits for the first status report that names
  // the VM's process and counts from there, so that a slow start-up on a
  // loaded machine cannot move events before the VM runs.
  std::string events_from = "start";
  bool keep_block = false;
  std::vector<std::string> program;

  // Run state.
  SHMEM_AREA* area = nullptr;
  FILE* report = nullptr;
  std::chrono::steady_clock::time_point t0;
  pid_t child = -1;
  pid_t standin = -1;
  bool vanished = false;
  // Indexed by slot number. A message in a slot that is not drained stays there, which is how a
  // client that has stopped reading is played.
  bool drain[kMsgSlotCount] = {};
  bool suspend_network = false;
  std::string wss, max_wss;
  // Starting at zero makes a heartbeat due on the first pass.
  double next_heartbeat = 0;
  // Texts waiting for each slot, oldest first. A slot holds one message at a time, so a burst
  // waits here and goes out over several passes.
  std::deque<std::string> queue[kMsgSlotCount];
  bool anchored = true;
  // The simulated time that event times are added to; it stays 0 when the schedule counts from the
  // start.
  double anchor = 0;

  // Elapsed time multiplied by scale: at scale 10, 3 real seconds read as 30. Events, heartbeats
  // and the report's time stamps share this clock, while the sleep in main's loop is in real time.
  // t0 must be set before the first call.
  double now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * scale;
  }

  // Flushes after each line, so the report can be followed during the run and keeps its lines if
  // the simulator is killed.
  void log(const std::string& kind, const std::string& text) {
    if (!report) return;
    fprintf(report, "%.3f %s%s%s\n", now(), kind.c_str(), text.empty() ? "" : " ", text.c_str());
    fflush(report);
  }

  // Guards the accesses to the slots. A block smaller than kShmemAreaSize does not hold the whole
  // area, so touching a slot could run past its end; after a vanish the client must neither send
  // nor read.
  bool slots_usable() const { return area && block_size >= kShmemAreaSize && !vanished; }
};

// Splits at the first equals sign, so "a=b=c" gives "a" and "b=c". An empty value is accepted, an
// empty name is not.
bool split_setting(const char* arg, std::pair<std::string, std::string>& out) {
  const char* eq = strchr(arg, '=');
  if (!eq || eq == arg) return false;
  out.first.assign(arg, eq - arg);
  out.second = eq + 1;
  return true;
}

// The present flag tells an empty file from one that cannot be opened, since both return an empty
// string.
std::string read_file(const std::string& path, bool& present) {
  std::ifstream in(path, std::ios::binary);
  present = in.good();
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool parse_args(int argc, char** argv, SIM& sim) {
  int i = 1;
  std::string error;
  for (; i < argc; i++) {
    std::string a = argv[i];
    // Takes the next argument and moves i onto it. It is called only after the options without a
    // value have been ruled out, so those never swallow the argument that follows them.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--") {
      i++;
      break;
    }
    const char* v = nullptr;
    if (a == "--mmap") {
      sim.mmap = true;
    } else if (a == "--no-block") {
      sim.no_block = true;
    } else if (a == "--no-init-data") {
      sim.no_init_data = true;
    } else if (a == "--no-heartbeat") {
      sim.heartbeats = false;
    } else if (a == "--keep-block") {
      sim.keep_block = true;
    } else if ((v = value()) == nullptr) {
      fprintf(stderr, "client_sim: %s needs a value\n", a.c_str());
      return false;
    } else if (a == "--slot") {
      sim.slot = v;
    } else if (a == "--report") {
      sim.report_path = v;
    } else if (a == "--shm-key") {
      // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal.
      sim.shm_key = static_cast<int>(strtol(v, nullptr, 0));
    } else if (a == "--block-size") {
      sim.block_size = strtoul(v, nullptr, 0);
    } else if (a == "--mode") {
      sim.mode = static_cast<int>(strtol(v, nullptr, 8));
    } else if (a == "--group") {
      sim.group = atoi(v);
    } else if (a == "--client-pid") {
      sim.client_pid_mode = v;
      if (sim.client_pid_mode != "standin" && sim.client_pid_mode != "self" && sim.client_pid_mode != "none") {
        fprintf(stderr, "client_sim: --client-pid is standin, self or none\n");
        return false;
      }
    } else if (a == "--set" || a == "--pref") {
      std::pair<std::string, std::string> kv;
      if (!split_setting(v, kv)) {
        fprintf(stderr, "client_sim: %s wants NAME=VALUE\n", a.c_str());
        return false;
      }
      (a == "--set" ? sim.settings : sim.prefs).push_back(kv);
    } else if (a == "--heartbeat-period") {
      sim.heartbeat_period = atof(v);
    } else if (a == "--event") {
      SIM_EVENT e;
      if (!parse_sim_event(v, e, error)) {
        fprintf(stderr, "client_sim: %s\n", error.c_str());
        return false;
      }
      // A text that parses to no action is accepted but adds nothing to the schedule.
      if (!e.action.empty()) sim.events.push_back(e);
    } else if (a == "--script") {
      bool present = false;
      std::string text = read_file(v, present);
      std::vector<SIM_EVENT> more;
      if (!present || !parse_sim_script(text, more, error)) {
        fprintf(stderr, "client_sim: script %s: %s\n", v, present ? error.c_str() : "cannot be read");
        return false;
      }
      sim.events.insert(sim.events.end(), more.begin(), more.end());
    } else if (a == "--time-scale") {
      sim.scale = atof(v);
      // Text that is not a number reads as 0 and so also falls back to real time. A zero or
      // negative scale would keep the clock from moving forward.
      if (sim.scale <= 0) sim.scale = 1;
    } else if (a == "--timeout") {
      sim.timeout = atof(v);
    } else if (a == "--events-from") {
      sim.events_from = v;
      if (sim.events_from != "start" && sim.events_from != "vm_pid") {
        fprintf(stderr, "client_sim: --events-from is start or vm_pid\n");
        return false;
      }
      sim.anchored = sim.events_from == "start";
    } else {
      fprintf(stderr, "client_sim: unknown option %s\n", a.c_str());
      return false;
    }
  }
  for (; i < argc; i++) sim.program.push_back(argv[i]);
  if (sim.program.empty()) {
    usage();
    return false;
  }
  // Main walks the events with a single index, so they must be in time order. The stable sort
  // keeps events of equal time in the order given, with those of a script placed where its option
  // stood.
  std::stable_sort(sim.events.begin(), sim.events.end(),
                   [](const SIM_EVENT& x, const SIM_EVENT& y) { return x.time < y.time; });
  return true;
}

// A process whose only job is to exist, so its id can be the client's.
pid_t start_standin() {
  pid_t pid = fork();
  if (pid == 0) {
    // pause returns after a signal handler has run, so the loop goes back to waiting.
    for (;;) pause();
  }
  return pid;
}

void reap_standin(SIM& sim) {
  if (sim.standin <= 0) return;
  kill(sim.standin, SIGKILL);
  waitpid(sim.standin, nullptr, 0);
  sim.standin = -1;
}

int prepare(SIM& sim) {
  mkdir(sim.slot.c_str(), 0775);
  if (sim.report_path.empty()) sim.report_path = sim.slot + "/client_sim_report.txt";
  sim.report = fopen(sim.report_path.c_str(), "w");
  if (!sim.report) {
    perror(sim.report_path.c_str());
    return -1;
  }
  // Keeps the low 24 bits of the pid under a fixed top byte: pid 4660 (0x1234) gives key
  // 0x43001234.
  if (!sim.mmap && sim.shm_key == 0) sim.shm_key = 0x43000000 | (getpid() & 0xffffff);
  int client_pid = 0;
  if (sim.client_pid_mode == "standin") {
    sim.standin = start_standin();
    client_pid = sim.standin;
  } else if (sim.client_pid_mode == "self") {
    client_pid = getpid();
  }
  if (!sim.no_block) {
    int rc;
    if (sim.mmap) {
      std::string path = sim.slot + "/tarvo_mmap_file";
      // Removes a file left by an earlier run, so the block is not built on its old contents or
      // permissions.
      unlink(path.c_str());
      rc = create_mmap_file(path.c_str(), sim.block_size, &sim.area, sim.mode);
      if (rc == 0 && sim.group && chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(sim.group)) != 0) {
        perror("client_sim: chown tarvo_mmap_file");
      }
    } else {
      // Likewise removes a segment that still has this key, whose size or mode could differ from
      // those asked for.
      destroy_shmem(sim.shm_key);
      rc = create_shmem(sim.shm_key, sim.block_size, sim.group, &sim.area, sim.mode);
    }
    if (rc) {
      fprintf(stderr, "client_sim: cannot create the shared block: %d\n", rc);
      return -1;
    }
    // A smaller block is not cleared, as clearing the full area would write past its end.
    if (sim.block_size >= kShmemAreaSize) clear_all(sim.area);
  }
  if (!sim.no_init_data) {
    std::vector<std::pair<std::string, std::string>> settings = {
        {"shm_key", std::to_string(sim.mmap ? -1 : sim.shm_key)},
        {"client_pid", client_pid ? std::to_string(client_pid) : "@absent"},
    };
    // The user's settings go after the defaults, so that --set can replace or drop shm_key and
    // client_pid as well.
    settings.insert(settings.end(), sim.settings.begin(), sim.settings.end());
    std::ofstream out(sim.slot + "/init_data.xml", std::ios::trunc);
    out << build_init_data(settings, sim.prefs);
  }
  for (int s : {3, 5, 6}) sim.drain[s] = true;  // graphics_out, status_out, trickle_up_out
  return 0;
}

// Returns the child's pid to the parent, or -1 when the fork fails; the child does not return. It
// leaves through _exit, so it runs none of the simulator's exit handlers. Status 126 means the
// slot directory could not be entered and 127 that the program could not be executed.
pid_t start_program(SIM& sim) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(sim.slot.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (std::string& a : sim.program) args.push_back(&a[0]);
  // execvp needs a null pointer after the last argument.
  args.push_back(nullptr);
  execvp(args[0], args.data());
  perror("client_sim: exec");
  _exit(127);
}

// Writes a slot directly instead of through send_msg, whether or not it already holds a message,
// with the flag byte the event names. With terminate set, text too long for the slot is cut to
// leave room for the zero byte.
void write_raw(SIM& sim, int slot, int flag, const std::string& text, bool terminate) {
  MSG_SLOT* s = slot_at(sim.area, slot);
  if (terminate) {
    size_t n = text.size() < kMsgTextSize - 1 ? text.size() : kMsgTextSize - 1;
    memcpy(s->text, text.data(), n);
    s->text[n] = 0;
  } else {
    // Fill every text byte, leaving no terminator anywhere in the slot.
    std::string fill = text.empty() ? std::string("x") : text;
    // Repeats the text over the slot: "ab" becomes "ababab" and so on to the last byte.
    for (size_t i = 0; i < kMsgTextSize; i++) s->text[i] = fill[i % fill.size()];
  }
  // The flag is stored last and with release order, so a reader that loads it with acquire order
  // also sees the text written above.
  __atomic_store_n(&s->full, static_cast<uint8_t>(flag), __ATOMIC_RELEASE);
  sim.log(std::string("wrote ") + slot_name(slot), "flag=" + std::to_string(flag) + " " + escape_report_text(text));
}

// Returns -1 for an unknown name after logging it; callers test for that before they index drain
// or queue.
int slot_arg(SIM& sim, const std::string& name) {
  int i = slot_index(name.c_str());
  if (i < 0) sim.log("error", "unknown slot " + name);
  return i;
}

// All three program -> client slots, or the one named.
void set_draining(SIM& sim, const SIM_EVENT& e, bool on) {
  if (e.args.empty() || e.args[0].empty()) {
    for (int s : {3, 5, 6}) sim.drain[s] = on;
    return;
  }
  int s = slot_arg(sim, e.args[0]);
  if (s >= 0) sim.drain[s] = on;
}

// Builds the text from the current values, so a change made by an event shows from the next
// heartbeat on. With wss at 100 and the network suspended it is
// "<heartbeat/><wss>100</wss><suspend_network>1</suspend_network>".
std::string heartbeat_text(const SIM& sim) {
  std::string t = "<heartbeat/>";
  if (!sim.wss.empty()) t += "<wss>" + sim.wss + "</wss>";
  if (!sim.max_wss.empty()) t += "<max_wss>" + sim.max_wss + "</max_wss>";
  if (sim.suspend_network) t += "<suspend_network>1</suspend_network>";
  return t;
}

// Logs the event first, then applies it. Arguments are indexed without a check here, so events
// must come from the parser with the arguments their action needs.
void run_event(SIM& sim, const SIM_EVENT& e) {
  sim.log("event", escape_report_text(e.line));
  const std::string& a = e.action;
  std::string ctl = control_text(a);
  // A non-empty text means the action is a ready-made control request; anything else is matched by
  // name below.
  if (!ctl.empty()) {
    sim.queue[0].push_back(ctl);
  } else if (a == "control") {
    sim.queue[0].push_back(e.args[0]);
  } else if (a == "heartbeat") {
    sim.queue[4].push_back(e.args[0]);
  } else if (a == "suspend_network" || a == "resume_network") {
    sim.suspend_network = a == "suspend_network";
  } else if (a == "wss") {
    sim.wss = e.args[0];
  } else if (a == "max_wss") {
    sim.max_wss = e.args[0];
  } else if (a == "stop_heartbeats" || a == "start_heartbeats") {
    sim.heartbeats = a == "start_heartbeats";
    // Makes a heartbeat due at once when they start again, instead of after the rest of an old
    // period.
    sim.next_heartbeat = sim.now();
  } else if (a == "stop_draining" || a == "start_draining") {
    set_draining(sim, e, a == "start_draining");
  } else if (a == "vanish") {
    // The client is gone: its process ends, nothing more is sent or read.
    reap_standin(sim);
    // From here slots_usable is false and main skips the remaining events, though the program
    // itself keeps running until it ends or times out.
    sim.vanished = true;
  } else if (a == "trickle_down") {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // message announcing it is queued.
    std::ofstream(sim.slot + "/" + e.args[0], std::ios::trunc) << e.args[1];
    sim.queue[7].push_back("<have_trickle_down/>");
  } else if (a == "upload_status") {
    std::ofstream(sim.slot + "/tarvo_ufs_" + e.args[0], std::ios::trunc) << "<status>" << e.args[1] << "</status>\n";
    sim.queue[7].push_back("<upload_file_status/>");
  } else if (a == "raw" || a == "raw_unterminated") {
    int s = slot_arg(sim, e.args[0]);
    if (s >= 0 && sim.slots_usable()) write_raw(sim, s, atoi(e.args[1].c_str()), e.args[2], a == "raw");
  } else if (a == "storm") {
    int s = slot_arg(sim, e.args[0]);
    int count = atoi(e.args[1].c_str());
    // An unknown slot ends the loop before queue is indexed. The copies are queued all at once but
    // leave one per pass at most.
    for (int k = 0; s >= 0 && k < count; k++) sim.queue[s].push_back(e.args[2]);
  } else if (a == "signal") {
    int sig = atoi(e.args[0].c_str());
    // Signal 0 and text that is not a number are ignored.
    if (sim.child > 0 && sig > 0) kill(sim.child, sig);
  }
}

// One pass of the client's side of the slots.
void service_slots(SIM& sim) {
  if (!sim.slots_usable()) return;
  double t = sim.now();
  if (sim.heartbeats && sim.heartbeat_period > 0 && t >= sim.next_heartbeat) {
    sim.queue[4].push_back(heartbeat_text(sim));
    // Counts from this pass and not from the due time, so a late pass is not followed by a burst:
    // with period 1, a heartbeat queued at 5.2 puts the next at 6.2.
    sim.next_heartbeat = t + sim.heartbeat_period;
  }
  for (int s = 0; s < static_cast<int>(kMsgSlotCount); s++) {
    std::deque<std::string>& q = sim.queue[s];
    // The text leaves the queue only once send_msg reports success; otherwise it stays in front
    // and is tried again on the next pass, which keeps the order.
    if (!q.empty() && send_msg(slot_at(sim.area, s), q.front().c_str())) {
      sim.log(std::string("sent ") + slot_name(s), escape_report_text(q.front()));
      q.pop_front();
    }
  }
  for (int s = 0; s < static_cast<int>(kMsgSlotCount); s++) {
    char buf[kMsgTextSize];
    if (sim.drain[s] && get_msg(slot_at(sim.area, s), buf)) {
      sim.log(std::string("recv ") + slot_name(s), escape_report_text(buf));
      // The first status message with this element starts a waiting schedule. If it arrives at
      // 12.5, an event with time 5 runs at 17.5. Only a drained message is looked at, and without
      // a match no event runs.
      if (!sim.anchored && s == 5 && strstr(buf, "<other_pid>")) {
        sim.anchored = true;
        sim.anchor = t;
        sim.log("anchor", "vm_pid");
      }
    }
  }
}

void report_file(SIM& sim, const char* name) {
  bool present = false;
  std::string text = read_file(sim.slot + "/" + name, present);
  // An empty file is reported as "=" with nothing after it, a missing one as "absent".
  sim.log(std::string("file ") + name, present ? "= " + escape_report_text(text) : "absent");
}

}  // namespace

// Returns the program's own exit status, 128 plus the signal number if a signal ended it, or 125
// when the simulator could not set up the run.
int main(int argc, char** argv) {
  SIM sim;
  if (!parse_args(argc, argv, sim)) return 125;
  // The program starts in the slot directory: a relative path to it must
  // not be read from there.
  if (sim.program[0].find('/') != std::string::npos && sim.program[0][0] != '/') {
    char resolved[PATH_MAX];
    // Resolved while the simulator is still in its starting directory. If that fails the path
    // stays as given; a bare name is left for execvp to look up in PATH.
    if (realpath(sim.program[0].c_str(), resolved)) sim.program[0] = resolved;
  }
  if (prepare(sim) != 0) {
    reap_standin(sim);
    return 125;
  }
  sim.t0 = std::chrono::steady_clock::now();
  sim.child = start_program(sim);
  if (sim.child < 0) {
    perror("client_sim: fork");
    return 125;
  }
  sim.log("start", "pid=" + std::to_string(sim.child) + " client_pid=" +
                       std::to_string(sim.client_pid_mode == "standin" ? sim.standin
                                      : sim.client_pid_mode == "self" ? getpid() : 0));
  size_t next_event = 0;
  int status = 0;
  bool timed_out = false;
  for (;;) {
    // Runs every event that is due, so events that fell within one sleep are not spread over later
    // passes. Each is handled before the slots are serviced, which lets its message go out in the
    // same pass.
    while (sim.anchored && next_event < sim.events.size() &&
           sim.events[next_event].time + sim.anchor <= sim.now()) {
      if (!sim.vanished) run_event(sim, sim.events[next_event]);
      // Moves on even when a vanished client skips the event.
      next_event++;
    }
    service_slots(sim);
    pid_t done = waitpid(sim.child, &status, WNOHANG);
    if (done == sim.child) break;
    if (sim.now() > sim.timeout && !timed_out) {
      sim.log("timeout", "");
      kill(sim.child, SIGKILL);
      // Sends the kill only once; the loop goes on until waitpid has collected the child and
      // filled status.
      timed_out = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // What the client picks up after the end: the last messages, then files.
  if (!sim.vanished) {
    for (int s = 0; s < static_cast<int>(kMsgSlotCount); s++) {
      char buf[kMsgTextSize];
      // Catches a message written between the last service pass and the program's end. Nothing can
      // refill the slots from the program now, so one read per slot is enough.
      if (sim.slots_usable() && sim.drain[s] && get_msg(slot_at(sim.area, s), buf)) {
        sim.log(std::string("recv ") + slot_name(s), escape_report_text(buf));
      }
    }
  }
  int code;
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    sim.log("exit", "status=" + std::to_string(code));
  } else {
    // A program killed by SIGKILL, as after a timeout, gives 128 + 9 = 137.
    code = 128 + WTERMSIG(status);
    sim.log("exit", "signal=" + std::to_string(WTERMSIG(status)));
  }
  report_file(sim, "tarvo_temporary_exit");
  report_file(sim, "tarvo_finish_called");
  report_file(sim, "trickle_up.xml");
  sim.log("end", "");
  fclose(sim.report);
  reap_standin(sim);
  // A segment outlives the processes that use it, so it is removed here unless it is to be kept.
  // The mapped file stays in the slot directory, and with no block area is null.
  if (sim.area && !sim.mmap && !sim.keep_block) {
    detach_shmem(sim.area);
    destroy_shmem(sim.shm_key);
  }
  return code;
}
