// The runtime's process-wide state: start-up options, the client-request
// flags the program polls, and everything the timer thread, the SIGALRM
// handler and the main thread share. Values touched by more than one thread
// are atomics (the two texts and the upload list sit behind data_mutex), so
// any thread may read them without further locking.
#ifndef CORVANE_RUNTIME_RUNTIME_STATE_H_
#define CORVANE_RUNTIME_RUNTIME_STATE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/msg_slot.h"
#include "support/exclusive_lock.h"
#include "support/limits.h"

// Start-up options, ten 0/1 flags in this order.
struct RUNTIME_OPTIONS {
  int32_t unused_option;           // no effect in this program
  int32_t is_main_program;         // holds tarvo_lockfile; finish(0) leaves tarvo_finish_called
  int32_t watch_heartbeat;         // read heartbeat_in, check the client is alive
  int32_t use_trickle_up;          // trickle-up files may be sent and are announced
  int32_t use_trickle_down;        // read trickle_down_in
  int32_t read_control_msgs;       // read control_in into the status flags
  int32_t timer_status_reports;    // the timer posts status every second
  int32_t act_on_control_msgs;     // the runtime itself suspends and ends the process
  int32_t fork_worker;             // no effect in this program
  int32_t manage_descendants;      // stop, continue and kill descendants with the program
};

// The client-request flags. The timer thread sets them; the program reads
// them from any thread. Copying takes a snapshot of every field.
struct RUNTIME_STATUS {
  std::atomic<int> no_heartbeat{0};
  std::atomic<int> suspended{0};
  std::atomic<int> quit_requested{0};
  std::atomic<int> reread_app_info{0};
  std::atomic<int> abort_requested{0};
  std::atomic<double> wss{0};
  std::atomic<double> max_wss{0};
  std::atomic<int> suspend_network{0};
  // When the first of quit_requested, abort_requested and no_heartbeat was
  // set (support/clock.h's monotonic time), 0 before: a program that must
  // act on a request within a bound counts from here, not from when it
  // happened to look.
  std::atomic<double> request_time{0};

  RUNTIME_STATUS() = default;
  RUNTIME_STATUS(const RUNTIME_STATUS& other) { *this = other; }
  RUNTIME_STATUS& operator=(const RUNTIME_STATUS& other);
  void clear();
};

// The SIGALRM handler reads and writes these; a lock inside an atomic could
// deadlock there.
static_assert(std::atomic<int>::is_always_lock_free, "int flags must be lock-free");
static_assert(std::atomic<bool>::is_always_lock_free, "bool flags must be lock-free");
static_assert(std::atomic<double>::is_always_lock_free, "double values must be lock-free");

// One answer of the client to an upload request.
struct UPLOAD_STATUS {
  std::string name;
  int status;
};

// Named ticks and periods.
constexpr int kTicksPerSecond = 10;
constexpr double kTickSeconds = 0.1;
// Ticks without a heartbeat before the client counts as gone (30 s).
constexpr int kHeartbeatTimeoutTicks = 300;
// Ticks between two checks that the client's process exists (10 s).
constexpr int kClientPidCheckTicks = 100;
// Checkpoint period when neither the program nor the init data set one.
constexpr int kDefaultCheckpointPeriod = 300;
// Graphics texts are cut to this size, terminator included.
constexpr size_t kGraphicsTextSize = kStringSize;

struct RUNTIME_STATE {
  RUNTIME_OPTIONS options{};
  RUNTIME_STATUS status;

  // Copies of the init data the timer thread needs; refreshed on every
  // load so the timer never reads the record while it is being re-read.
  std::atomic<int> client_pid{0};
  std::atomic<double> fraction_done_start{0};
  std::atomic<double> fraction_done_end{1};
  std::atomic<double> init_checkpoint_period{kDefaultCheckpointPeriod};

  // The attached block, or null: then the program has no client. Set before
  // the timer thread starts and never changed while it runs.
  SHMEM_AREA* shmem = nullptr;
  EXCLUSIVE_LOCK slot_lock;  // main thread only
  std::atomic<bool> standalone{false};
  std::atomic<bool> finish_requested{false};
  std::atomic<bool> finishing{false};
  // The timer thread is running / is asked to end before the process exits,
  // so exit handlers never run beside it.
  std::atomic<bool> timer_running{false};
  std::atomic<bool> timer_stop{false};
  std::atomic<bool> worker_exit_pending{false};
  std::atomic<int> worker_exit_status{0};
  std::atomic<int> tick_count{0};
  std::atomic<int> unsuspended_ticks{0};
  std::atomic<int> heartbeat_deadline{0};
  std::atomic<int> critical_depth{0};
  std::atomic<bool> suspend_pending{false};
  std::atomic<int> checkpoint_countdown{0};
  std::atomic<bool> checkpoint_due{false};
  std::atomic<int> min_checkpoint_period{0};
  std::atomic<double> initial_cpu_time{0};
  std::atomic<double> last_cpu_time{0};
  std::atomic<double> checkpoint_cpu_time{0};
  // CPU seconds of the whole process at the last resource-usage sample.
  std::atomic<double> usage_sample{0};
  std::atomic<double> fraction_done{-1};
  std::atomic<double> bytes_sent{0};
  std::atomic<double> bytes_received{0};
  std::atomic<bool> want_network{false};
  std::atomic<bool> network_available{true};
  std::atomic<bool> have_new_trickle_up{false};
  std::atomic<bool> have_new_upload_file{false};
  // The notice last posted on trickle_up_out announced a trickle-up; while
  // that slot stays full the client has not taken it, nor read the file.
  std::atomic<bool> trickle_up_notice_unread{false};
  std::atomic<bool> have_trickle_down{true};
  std::atomic<void (*)()> timer_callback{nullptr};
  std::atomic<bool> web_graphics_url_pending{false};
  std::atomic<bool> remote_desktop_addr_pending{false};

  // Guards the multi-byte values two threads share: the texts and the list.
  std::mutex data_mutex;
  std::vector<UPLOAD_STATUS> upload_status;
  char web_graphics_url[kGraphicsTextSize] = "";
  char remote_desktop_addr[kGraphicsTextSize] = "";

  // Serialises the handling of one control message with the end of a
  // critical section, so a suspension arriving then is never lost.
  std::mutex control_mutex;
};

// The process's one instance. It is never destroyed, so exit handlers that
// run while the timer thread is still alive cannot pull it away.
RUNTIME_STATE& runtime_state();

// Seconds between checkpoints: the larger of the program's minimum and the
// init data's period (whole seconds); 300 when both are 0.
int checkpoint_period(const RUNTIME_STATE& state);

// Puts a state back to its values at load (options zero, flags clear,
// fraction_done -1, network_available and have_trickle_down true, no block).
// Does not touch the lock. For tests and for repeated start-ups.
void reset_runtime_state(RUNTIME_STATE& state);

#endif  // CORVANE_RUNTIME_RUNTIME_STATE_H_
