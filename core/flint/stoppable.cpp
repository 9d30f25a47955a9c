#include "core/flint/stoppable.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <flint/flint.h>

#include <fmt/format.h>

#include "core/base/fatal.hpp"
#include "core/base/memory.hpp"
#include "core/base/stop_declaration.hpp"

namespace corvenna::flint {

Unmovable::Unmovable()
    : FatalError(
          "a long computation was refused: neither a thread nor a process could be started to "
          "run it where a stop can end it") {}

namespace wire {

const char* Reader::take(std::size_t n) {
  if (n > rest.size()) corvenna::fatal("run_stoppable: the child's answer was cut short");
  const char* p = rest.data();
  rest.remove_prefix(n);
  return p;
}

void Reader::finish() const {
  if (!rest.empty()) corvenna::fatal("run_stoppable: the child's answer has bytes left over");
}

void Codec<mpz_class>::put(std::string& out, const mpz_class& v) {
  const mpz_srcptr z = v.get_mpz_t();
  wire::put<std::int64_t>(out, z->_mp_size);
  out.append(reinterpret_cast<const char*>(z->_mp_d),
             static_cast<std::size_t>(std::abs(z->_mp_size)) * sizeof(mp_limb_t));
}

mpz_class Codec<mpz_class>::get(Reader& in) {
  const auto size = wire::get<std::int64_t>(in);
  const auto limbs = static_cast<std::size_t>(size < 0 ? -size : size);
  const char* p = in.take(limbs * sizeof(mp_limb_t));
  mpz_class v;
  if (limbs != 0) {
    mp_limb_t* d = mpz_limbs_write(v.get_mpz_t(), static_cast<mp_size_t>(limbs));
    std::memcpy(d, p, limbs * sizeof(mp_limb_t));
    mpz_limbs_finish(v.get_mpz_t(), static_cast<mp_size_t>(size));
  }
  return v;
}

}  // namespace wire

// The directories and children of this process that the exit must not leave behind. Never
// destroyed: threads still running at exit may use it after static destructors have run.
struct ScratchRegistry {
  std::mutex m;
  std::condition_variable cv;
  std::vector<ScratchDir*> dirs;  // made by this process or, after a fork, by its parent
  std::vector<std::pair<pid_t, pid_t>> children;  // (child, the process that forked it)

  static ScratchRegistry& get() {
    static ScratchRegistry* const r = [] {
      auto* made = new ScratchRegistry;
      std::atexit(&ScratchRegistry::at_exit);
      return made;
    }();
    return *r;
  }

  static bool in_use(const ScratchDir* d) { return d->user_ != 0 && !d->removed_; }

  // At exit: our children are killed (each would end with the thread that waits for it, but
  // that thread may be one the interpreter parks), the threads still sieving in a directory of
  // ours are waited for, up to a bound (each works on a number of two words at most, which ends
  // within a second; they are raised from the low priority a stop left them at where the
  // process may), and every directory is removed. One still in use past the bound is left: its
  // thread would fail on the file it is about to read, in a process that is ending.
  static void at_exit() {
    ScratchRegistry& r = get();
    const pid_t self = ::getpid();
    std::unique_lock lock(r.m);
    for (const auto& [pid, parent] : r.children) {
      if (parent != self) continue;
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    r.children.clear();
    const sched_param normal{};
    for (const ScratchDir* d : r.dirs) {
      if (d->owner_ != self || !in_use(d)) continue;
      ::sched_setscheduler(d->user_, SCHED_OTHER, &normal);
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(d->user_), 0);
    }
    r.cv.wait_for(lock, std::chrono::seconds(5), [&r, self] {
      return std::none_of(r.dirs.begin(), r.dirs.end(),
                          [self](const ScratchDir* d) { return d->owner_ == self && in_use(d); });
    });
    for (ScratchDir* d : r.dirs) {
      if (d->owner_ != self || in_use(d) || d->removed_) continue;
      std::error_code ignored;
      std::filesystem::remove_all(d->path_, ignored);
      d->removed_ = true;
    }
  }
};

namespace {

// Set in a child of ours that could not enter the directory its caller made for it: it works
// where the caller does, which is not its own to write.
bool g_here_not_ours = false;

std::string make_scratch(const char* base) {
  if (base == nullptr || *base == '\0') return {};
  std::string path = base;
  path += "/corvenna-XXXXXX";
  return ::mkdtemp(path.data()) != nullptr ? path : std::string();
}

}  // namespace

ScratchDir::ScratchDir() {
  // TMPDIR, else the system's: a TMPDIR that is missing, read-only or not a directory sends
  // nothing to the caller's working directory.
  path_ = make_scratch(std::getenv("TMPDIR"));
  if (path_.empty()) path_ = make_scratch("/tmp");
  if (path_.empty()) return;
  owner_ = static_cast<int>(::getpid());
  ScratchRegistry& r = ScratchRegistry::get();
  const std::lock_guard lock(r.m);
  r.dirs.push_back(this);
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  ScratchRegistry& r = ScratchRegistry::get();
  {
    const std::lock_guard lock(r.m);
    std::erase(r.dirs, this);
    if (removed_) return;
    removed_ = true;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool ScratchDir::enter() noexcept {
  if (path_.empty() || ::unshare(CLONE_FS) != 0 || ::chdir(path_.c_str()) != 0) return false;
  ScratchRegistry& r = ScratchRegistry::get();
  const std::lock_guard lock(r.m);
  if (removed_) return false;
  user_ = static_cast<int>(::gettid());
  return true;
}

void ScratchDir::leave() noexcept {
  ScratchRegistry& r = ScratchRegistry::get();
  {
    const std::lock_guard lock(r.m);
    user_ = 0;
  }
  r.cv.notify_all();
}

Missing probe_here() noexcept {
  if (g_here_not_ours) return Missing::kDirectory;
  // A name of this thread's own, created exclusively (never through a link another put there).
  char name[64];
  std::snprintf(name, sizeof name, ".corvenna-probe-%d-%d", static_cast<int>(::getpid()),
                static_cast<int>(::gettid()));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(name);
      return Missing::kNothing;
    }
    if (errno == EMFILE || errno == ENFILE) return Missing::kDescriptor;
    if (errno != EEXIST) break;
    ::unlink(name);  // left by a process of this id that ended inside the probe
  }
  return Missing::kDirectory;
}

Missing probe_dir(const char* dir) noexcept {
  char name[256];
  if (std::snprintf(name, sizeof name, "%s/.corvenna-probe-XXXXXX", dir) >=
      static_cast<int>(sizeof name))
    return Missing::kDirectory;
  const int fd = ::mkostemp(name, O_CLOEXEC);
  if (fd < 0) return errno == EMFILE || errno == ENFILE ? Missing::kDescriptor : Missing::kDirectory;
  ::close(fd);
  ::unlink(name);
  return Missing::kNothing;
}

namespace detail {

namespace {

// How often the waiting caller looks for a stop: well inside the poll interval, so that the
// interval itself, not this wait, sets the latency.
constexpr int kWaitSliceMs = 5;

// The child's answer: its length (of what follows), a status, then the value or a text.
enum class Status : std::uint8_t { kValue = 0, kBadAlloc = 1, kFatal = 2, kOther = 3 };
constexpr std::size_t kHeader = sizeof(std::uint64_t) + 1;

bool write_all(int fd, const char* p, std::size_t n) noexcept {
  while (n != 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The child's end of its pipe, for exhausted_exit.
int g_child_fd = -1;

// In the child, where an allocation fails for good: the answer is "out of memory", given before
// anything unwinds through the library that failed (which would leave its objects half-built).
void exhausted_exit() noexcept {
  char message[kHeader] = {};
  const std::uint64_t length = 1;
  std::memcpy(message, &length, sizeof length);
  message[kHeader - 1] = static_cast<char>(Status::kBadAlloc);
  ::_exit(write_all(g_child_fd, message, sizeof message) ? 0 : 1);
}

// The child: the body, its answer, and _exit, which runs nothing of the parent's (no atexit
// handler, no destructor of a static, no interpreter).
[[noreturn]] void child_main(Produce produce, void* body, int fd, pid_t parent,
                             const char* scratch) noexcept {
  // Files the body writes to the current directory (FLINT's quadratic sieve keeps its relations
  // in one) go to the child's own directory, which the parent removes; where that cannot be
  // entered the child works where the caller does, and writes nothing there (probe_here).
  g_here_not_ours = scratch == nullptr || ::chdir(scratch) != 0;
  // Nobody here answers the host's poll; the parent kills this process when asked to stop, and
  // a Ctrl-C sent to the whole process group is the parent's to answer.
  cancel::set_poll(nullptr);
  std::signal(SIGINT, SIG_IGN);
  // Ends with the thread that waits for it, however that thread ends.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
#if defined(SYS_close_range)
  // The parent's other descriptors (files, sockets, other children's pipes) stay the parent's:
  // an end of another child's pipe held here would hold off that child's end of file.
  if (fd > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(fd - 1), 0U);
  ::syscall(SYS_close_range, static_cast<unsigned>(fd + 1), ~0U, 0U);
#endif
  g_child_fd = fd;
  memory::set_exhausted_exit(&exhausted_exit);
  std::string out(kHeader, '\0');
  auto fail = [&out](Status s, std::string_view text) {
    out.resize(kHeader);
    out[kHeader - 1] = static_cast<char>(s);
    out.append(text);
  };
  try {
    produce(body, out);
  } catch (const std::bad_alloc&) {
    fail(Status::kBadAlloc, {});
  } catch (const corvenna::FatalError& e) {
    fail(Status::kFatal, e.what());
  } catch (const std::exception& e) {
    fail(Status::kOther, e.what());
  } catch (...) {
    fail(Status::kOther, "unknown C++ exception");
  }
  const std::uint64_t length = out.size() - sizeof(std::uint64_t);
  std::memcpy(out.data(), &length, sizeof length);
  ::_exit(write_all(fd, out.data(), out.size()) ? 0 : 1);
}

// Waits for the child to end and returns its status (0 when another waiter took it).
int reap(pid_t pid) noexcept {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

[[noreturn]] void child_died(int status) {
  if (WIFSIGNALED(status)) {
    corvenna::fatal(fmt::format("a FLINT computation's process ended by signal {}",
                                WTERMSIG(status)));
  }
  corvenna::fatal(fmt::format("a FLINT computation's process ended without its answer (status {})",
                              WIFEXITED(status) ? WEXITSTATUS(status) : status));
}

// Owns the read end and the child until the answer is in or the wait is left.
class Child {
 public:
  Child(pid_t pid, int fd) noexcept : pid_(pid), fd_(fd) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(pid_);
    }
  }

  std::string wait() {
    std::string message;
    while (!complete(message)) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kWaitSliceMs);
      if (ready > 0 && read_some(message) == Got::kEnd && !complete(message))
        child_died(take_status());
      if (ready == 0) {
        // No answer yet: the child may also have ended while a child that another thread forked
        // holds a copy of this pipe's write end (taken before the close in that child), so end
        // of file is not a given. Only this child's own status is asked for.
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
          pid_ = -1;
          // All it wrote is in the pipe now, and may have come after the poll looked.
          ::fcntl(fd_, F_SETFL, O_NONBLOCK);
          while (!complete(message) && read_some(message) == Got::kData) {
          }
          if (!complete(message)) child_died(status);
          break;
        }
      }
      cancel::check();
    }
    if (pid_ > 0) {
      const pid_t pid = pid_;
      pid_ = -1;
      reap(pid);
    }
    message.erase(0, sizeof(std::uint64_t));
    return message;
  }

 private:
  enum class Got : std::uint8_t { kData, kNothing, kEnd };

  // Reads what is there: kNothing when a non-blocking read finds nothing yet.
  Got read_some(std::string& into) {
    char chunk[1 << 16];
    for (;;) {
      const ssize_t r = ::read(fd_, chunk, sizeof chunk);
      if (r > 0) {
        into.append(chunk, static_cast<std::size_t>(r));
        return Got::kData;
      }
      if (r < 0 && errno == EINTR) continue;
      return r < 0 && errno == EAGAIN ? Got::kNothing : Got::kEnd;
    }
  }

  // Whether the whole answer is in: its length, then as many bytes (a status at least).
  static bool complete(const std::string& message) {
    if (message.size() < kHeader) return false;
    std::uint64_t length = 0;
    std::memcpy(&length, message.data(), sizeof length);
    if (length == 0) corvenna::fatal("run_stoppable: the child's answer has no status");
    return message.size() - sizeof length >= length;
  }

  int take_status() {
    const pid_t pid = pid_;
    pid_ = -1;
    return reap(pid);
  }

  pid_t pid_;
  int fd_;
};

// ---- workers ---------------------------------------------------------------------------------

// Workers whose caller has left them and that have not ended yet. Trivially destructible, so a
// worker still running while the process exits never meets a destroyed object of ours.
std::atomic<int> g_abandoned{0};


// A left worker runs on at low priority: batch scheduling at nice 10, about a tenth of an
// ordinary thread's share of a busy processor. Not lower: a thread at SCHED_IDLE or nice 19 can
// get no processor at all for many seconds on a loaded machine, and then holds off the end of
// the process (each thread must run once to exit, and the process's files, the pipes its parent
// reads among them, close only after that) and any lock it holds; and a thread without the
// privilege to raise its priority again never can.
constexpr int kLeftNice = 10;
void demote(int tid) noexcept {
  if (tid == 0) return;
  const sched_param batch{};
  ::sched_setscheduler(tid, SCHED_BATCH, &batch);
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kLeftNice);
}

void worker(std::shared_ptr<StoppableJob> job) noexcept {
  const int tid = static_cast<int>(::gettid());
  job->tid.store(tid);
  if (job->abandoned.load()) {
    demote(tid);  // left before it started: nothing to run
  } else {
    job->run();
  }
  {
    const std::lock_guard lock(job->m);
    job->done = true;
  }
  const bool left = job->abandoned.load();
  job->cv.notify_all();
  // An abandoned job's value and inputs go with the last owner, this thread: free them before
  // FLINT's caches, which they may have been drawn from.
  job.reset();
  flint_cleanup();
  if (left) g_abandoned.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

// Not where an address-space limit leaves little room: memory can run out inside the body, and
// on a thread that is the end of the process (a failed allocation deep in FLINT can only unwind
// through objects it leaves half-built, and a thread that first touches a module's thread-local
// block then cannot get it). A child process instead reports the shortage from the allocator and
// ends (memory::set_exhausted_exit), and needs no thread-local block of its own.
bool run_on_worker(const std::shared_ptr<StoppableJob>& job) {
  if (g_abandoned.load(std::memory_order_acquire) >= kMaxAbandoned ||
      !memory::room_for_a_thread())
    return false;
  stops::note_move(stops::kWorker);
  try {
    std::thread(worker, job).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to be had (a process limit, no memory for its stack)
  }
  std::unique_lock lock(job->m);
  while (!job->done) {
    job->cv.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
    if (job->done) break;
    lock.unlock();
    try {
      cancel::check();
    } catch (...) {
      lock.lock();
      if (!job->done) {
        g_abandoned.fetch_add(1, std::memory_order_acq_rel);
        job->abandoned.store(true);
        // Alive while done is false and the lock held: its thread id is still its own. Not yet
        // set, it is the worker's to lower (it sees abandoned as it starts).
        demote(job->tid.load());
      }
      throw;
    }
    lock.lock();
  }
  return true;
}

std::string run_in_child(Produce produce, void* body, stops::Move as) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Unmovable();
  // A private working directory for the child, made before it and removed with what the child
  // left in it once the child is reaped (Child's destructor, on every path): a child killed by a
  // stop never cleans up after itself. Without one (no writable temporary directory) the child
  // works where the caller does.
  const ScratchDir scratch;
  const pid_t parent = ::getpid();
  stops::note_move(as);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    child_main(produce, body, fds[1], parent, scratch.path());
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    throw Unmovable();
  }
  // Known to the exit until it is reaped (Child's destructor, before this guard goes).
  const struct Registered {
    pid_t pid;
    explicit Registered(pid_t p) : pid(p) {
      ScratchRegistry& r = ScratchRegistry::get();
      const std::lock_guard lock(r.m);
      r.children.emplace_back(pid, ::getpid());
    }
    ~Registered() {
      ScratchRegistry& r = ScratchRegistry::get();
      const std::lock_guard lock(r.m);
      std::erase_if(r.children, [this](const auto& c) { return c.first == pid; });
    }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;
  } registered(pid);
  std::string message = Child(pid, fds[0]).wait();
  const auto status = static_cast<Status>(message.front());
  std::string_view rest(message);
  rest.remove_prefix(1);
  switch (status) {
    case Status::kValue:
      message.erase(0, 1);
      return message;
    case Status::kBadAlloc:
      throw std::bad_alloc();
    case Status::kFatal:
    case Status::kOther:
      throw corvenna::FatalError(std::string(rest));
  }
  corvenna::fatal("run_stoppable: the child's answer has an unknown status");
}

}  // namespace detail

}  // namespace corvenna::flint
