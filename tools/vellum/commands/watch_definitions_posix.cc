/*
 * Turns inotify events of one folder into calls of a callback. Start opens an inotify descriptor
 * and an eventfd and hands both to an object whose thread sleeps in poll on the pair. The callback
 * runs on that thread, so it must not destroy the watch: the thread would join itself. Destruction
 * signals the eventfd, joins, and only then closes the descriptors.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tools/vellum/commands/watch_definitions.h"

namespace vellum::cli {

namespace {

bool IsDefinitionsName(const char* name) {
  return std::strcmp(name, "Vod.DAT") == 0 || std::strcmp(name, "Local.DAT") == 0;
}

class InotifyDefinitionsWatch : public DefinitionsWatch {
 public:
  InotifyDefinitionsWatch(int watch, int stop, std::function<void()> changed)
      : watch_(watch), stop_(stop), changed_(std::move(changed)) {
    thread_ = std::thread([this] { Read(); });
  }
  ~InotifyDefinitionsWatch() override {
    const uint64_t one = 1;
    // Retried on EINTR, since without this wake-up an idle thread stays in poll and the join below
    // never returns.
    while (::write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(stop_);
    ::close(watch_);
  }

 private:
  void Read() {
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
      struct pollfd waits[2] = {{watch_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents != 0) return;
      const ssize_t length = ::read(watch_, buffer, sizeof buffer);
      if (length <= 0) {
        if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return;
      }
      bool changed = false;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= length;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        // An overflow means that events were lost, perhaps one with these names, so it counts as a
        // change.
        if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && IsDefinitionsName(event->name))) {
          changed = true;
        }
        // len includes the null padding after the name: with a 16-byte header and "Vod.DAT" padded
        // to 16, the next event starts 32 bytes on.
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
      if (changed) changed_();
    }
  }

  const int watch_, stop_;
  const std::function<void()> changed_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DefinitionsWatch> DefinitionsWatch::Start(const std::string& folder,
                                                          std::function<void()> changed,
                                                          std::string* error) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) {
    *error = std::string("the definitions cannot be watched: ") + std::strerror(errno);
    return nullptr;
  }
  // Without IN_MODIFY, a copy in progress calls nothing until its writer closes the file;
  // IN_ONLYDIR makes a path that is not a folder fail here.
  if (inotify_add_watch(watch, folder.c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR) < 0) {
    *error = folder + ": the definitions cannot be watched: " + std::strerror(errno);
    ::close(watch);
    return nullptr;
  }
  const int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    *error = std::string("the definitions cannot be watched: ") + std::strerror(errno);
    ::close(watch);
    return nullptr;
  }
  return std::make_unique<InotifyDefinitionsWatch>(watch, stop, std::move(changed));
}

}  // namespace vellum::cli
