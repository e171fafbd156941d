#include "tools/vellum/commands/watch_fanotify.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vellum::cli {

namespace {

// The descriptor of one event, closed when the last holder lets go.
class EventFile : public OpenFile {
 public:
  explicit EventFile(int descriptor) : descriptor_(descriptor) {}
  ~EventFile() override { ::close(descriptor_); }
  int Descriptor() const override { return descriptor_; }

 private:
  int descriptor_;
};

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp StampOf(const struct stat& facts) {
  FileStamp stamp;
  stamp.device = facts.st_dev;
  stamp.inode = facts.st_ino;
  stamp.size = static_cast<uint64_t>(facts.st_size);
  stamp.modified_ns = Nanoseconds(facts.st_mtim);
  stamp.changed_ns = Nanoseconds(facts.st_ctim);
  return stamp;
}

// The path the kernel names for an open descriptor (a link read, nothing
// opened): read relative to `descriptors`, this process's /proc/self/fd
// opened once, which spares each event the walk of /proc/self (about 40 %
// of the read's cost); by the whole link's path when that is -1.
std::string PathOf(int descriptors, int descriptor) {
  char buffer[4096];
  const std::string number = std::to_string(descriptor);
  const ssize_t length =
      descriptors >= 0
          ? ::readlinkat(descriptors, number.c_str(), buffer, sizeof buffer)
          : ::readlink(("/proc/self/fd/" + number).c_str(), buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// The user of the process `pid`, read now: an execution's process waits for
// its answer, a write's may have ended (none then) or its number may be
// another process's already. The events give nothing better: a pidfd
// (FAN_REPORT_PIDFD) is not given for a process that has ended, and the
// event's descriptor carries this group's credentials.
std::optional<uint32_t> UserOf(int64_t pid) {
  struct stat facts;
  const std::string path = "/proc/" + std::to_string(pid);
  if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
  return facts.st_uid;
}

}  // namespace

namespace {

sigset_t WatchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockWatchSignals() {
  const sigset_t set = WatchSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int OpenWatchSignals() {
  const sigset_t set = WatchSignals();
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

FanotifyWatch::FanotifyWatch(int group, int writes, int signals, FanotifySetup setup)
    : group_(group),
      writes_(writes),
      signals_(signals),
      descriptors_(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      setup_(std::move(setup)) {}

FanotifyWatch::~FanotifyWatch() {
  if (descriptors_ >= 0) ::close(descriptors_);
  ::close(signals_);
  ::close(writes_);
  ::close(group_);
}

std::unique_ptr<FanotifyWatch> FanotifyWatch::Open(const FanotifySetup& setup,
                                                   std::string* error) {
  const int group = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK,
                                  O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (group < 0) {
    *error = errno == EPERM
                 ? std::string("blocking programs needs root (CAP_SYS_ADMIN) for a fanotify "
                               "content group; without it, vellum watch --user scans your own "
                               "folders after writes")
                 : std::string("fanotify could not be started: ") + std::strerror(errno);
    return nullptr;
  }
  // The writes: a notification group of its own, with no limit to its
  // queue (the watcher bounds its own), read in batches.
  const int writes = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK |
                                       FAN_UNLIMITED_QUEUE,
                                   O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (writes < 0) {
    *error = std::string("fanotify could not be started: ") + std::strerror(errno);
    ::close(group);
    return nullptr;
  }
  const auto fail = [&](const std::string& what) {
    *error = what + std::strerror(errno);
    ::close(writes);
    ::close(group);
    return nullptr;
  };
  for (const std::string& path : setup.paths) {
    const unsigned int flags =
        FAN_MARK_ADD | (setup.mount ? FAN_MARK_MOUNT : FAN_MARK_FILESYSTEM);
    if (fanotify_mark(group, flags, FAN_OPEN_EXEC_PERM, AT_FDCWD, path.c_str()) != 0 ||
        fanotify_mark(writes, flags, FAN_CLOSE_WRITE, AT_FDCWD, path.c_str()) != 0) {
      return fail(path + ": cannot be watched: ");
    }
  }
  const int signals = OpenWatchSignals();
  if (signals < 0) return fail("no signal descriptor: ");
  return std::unique_ptr<FanotifyWatch>(new FanotifyWatch(group, writes, signals, setup));
}

void FanotifyWatch::Respond(const WatchEvent& event, bool allow) {
  struct fanotify_response response;
  response.fd = event.file->Descriptor();
  response.response = allow ? FAN_ALLOW : FAN_DENY;
  while (::write(group_, &response, sizeof response) < 0 && errno == EINTR) {
  }
}

void FanotifyWatch::IgnoreUntilModified(const WatchEvent& event) {
  // Only the state that was judged: a file changed since keeps its events.
  struct stat facts;
  if (::fstat(event.file->Descriptor(), &facts) != 0 || !(StampOf(facts) == event.stamp)) return;
  fanotify_mark(group_, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FAN_OPEN_EXEC_PERM,
                event.file->Descriptor(), nullptr);
}

void FanotifyWatch::ForgetIgnored() {
  // The inode marks are the ignore marks alone (the watched paths carry
  // filesystem or mount marks).
  fanotify_mark(group_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
}

// Hands the events of one read to `loop`; false with `*error` when they
// are of a version this program does not know.
bool FanotifyWatch::Dispatch(const char* buffer, long length, const Loop& loop,
                             std::string* error) {
  const auto arrived = std::chrono::steady_clock::now();
  ssize_t left = length;
  for (auto* metadata = reinterpret_cast<const struct fanotify_event_metadata*>(buffer);
       FAN_EVENT_OK(metadata, left); metadata = FAN_EVENT_NEXT(metadata, left)) {
    if (metadata->vers != FANOTIFY_METADATA_VERSION) {
      *error = "the kernel's fanotify events are of another version";
      return false;
    }
    if (metadata->mask & FAN_Q_OVERFLOW) {
      if (loop.notice) loop.notice("the kernel's event queue overflowed: writes went unscanned");
      continue;
    }
    if (metadata->fd < 0) continue;
    WatchEvent event;
    event.kind = (metadata->mask & FAN_OPEN_EXEC_PERM) ? WatchEvent::Kind::kExecPermission
                                                        : WatchEvent::Kind::kCloseWrite;
    event.file = std::make_shared<EventFile>(metadata->fd);
    event.pid = metadata->pid;
    event.arrived = arrived;
    struct stat facts;
    if (::fstat(metadata->fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
      // Nothing to judge: let it through.
      if (event.kind == WatchEvent::Kind::kExecPermission) Respond(event, true);
      continue;
    }
    event.stamp = StampOf(facts);
    event.path = PathOf(descriptors_, metadata->fd);
    if (setup_.users) event.uid = UserOf(metadata->pid);
    loop.event(event);
  }
  return true;
}

bool FanotifyWatch::Run(const Loop& loop, std::string* error) {
  alignas(struct fanotify_event_metadata) char buffer[64 * 1024];
  // The writes are read every few milliseconds, never waited on: a writer
  // whose event finds no reader waiting wakes nobody, which is most of
  // what a watched write would cost it. The pause grows while no write
  // comes, up to kLongestPause.
  constexpr std::chrono::milliseconds kShortestPause{10}, kLongestPause{160};
  std::chrono::milliseconds pause = kShortestPause;
  auto now = std::chrono::steady_clock::now();
  auto next_tick = now + loop.tick_period;
  auto next_writes = now + pause;
  for (;;) {
    now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      if (loop.tick) loop.tick();
      next_tick = now + loop.tick_period;
    }
    if (now >= next_writes) {
      bool any = false;
      // A bounded batch, so that a flood of writes cannot hold the
      // executions waiting behind it.
      for (int round = 0; round < 16; ++round) {
        const ssize_t length = ::read(writes_, buffer, sizeof buffer);
        if (length <= 0) break;
        any = true;
        if (!Dispatch(buffer, length, loop, error)) return false;
      }
      if (any && loop.batch_read) loop.batch_read();
      pause = any ? kShortestPause : std::min(pause * 2, kLongestPause);
      next_writes = std::chrono::steady_clock::now() + pause;
    }
    struct pollfd waits[2] = {{group_, POLLIN, 0}, {signals_, POLLIN, 0}};
    now = std::chrono::steady_clock::now();
    const auto wake = std::min(next_tick, next_writes);
    const int timeout = wake <= now ? 0
                                    : static_cast<int>(std::chrono::duration_cast<
                                          std::chrono::milliseconds>(wake - now).count() + 1);
    if (::poll(waits, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      *error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    if (waits[1].revents & POLLIN) {
      struct signalfd_siginfo signal;
      while (::read(signals_, &signal, sizeof signal) == sizeof signal) {
        if (signal.ssi_signo == SIGHUP) {
          if (loop.reload) loop.reload();
        } else {
          return true;
        }
      }
    }
    if (!(waits[0].revents & POLLIN)) continue;
    const ssize_t length = ::read(group_, buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      *error = std::string("the events could not be read: ") + std::strerror(errno);
      return false;
    }
    if (!Dispatch(buffer, length, loop, error)) return false;
  }
}

}  // namespace vellum::cli
