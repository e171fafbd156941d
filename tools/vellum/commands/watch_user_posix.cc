/*
 * Watches folder trees with a notification-only fanotify group and hands each written or moved-in
 * file to a Watcher. FolderMarks marks the folders and remembers each one's path under its file
 * handle, because events name a folder by handle and not by path. RunUserWatch opens the group,
 * marks the roots and then polls the group and a signal descriptor. Each batch of events is turned
 * into paths, queued with OnEvent and followed by one ScanQueuedWrites.
 */
#include "tools/vellum/commands/watch_user.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/commands/watch_definitions.h"
#include "tools/vellum/commands/watch_fanotify.h"

namespace vellum::cli {

namespace {

constexpr size_t kMostFolders = 10'000;
// FAN_ONDIR is needed to hear of new subfolders, and FAN_EVENT_ON_CHILD to hear of the files
// inside a marked folder and not just of the folder itself.
constexpr uint64_t kFolderMask =
    FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_CREATE | FAN_ONDIR | FAN_EVENT_ON_CHILD;

// A notification group has no permission events to answer.
class NotifyOnlyHost : public WatchHost {
 public:
  void Respond(const WatchEvent&, bool) override {}
  void IgnoreUntilModified(const WatchEvent&) override {}
  void ForgetIgnored() override {}
};

// The key is the handle's type followed by its handle_bytes bytes: a 4-byte type and an 8-byte
// handle give 12 bytes. The length is passed explicitly because the bytes may contain zeros.
std::string HandleKey(const struct file_handle* handle) {
  std::string key(reinterpret_cast<const char*>(&handle->handle_type), sizeof handle->handle_type);
  key.append(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
  return key;
}

class FolderMarks {
 public:
  // The group is borrowed: RunUserWatch opens it and closes it.
  explicit FolderMarks(int group) : group_(group) {}

  // Marks `folder` and the folders below it; false with `*error` when
  // `folder` itself cannot be marked.
  bool MarkTree(const std::string& folder, std::string* error) {
    std::vector<std::string> pending{folder};
    bool first = true;
    // Walks with a list of pending folders instead of recursion. At the limit the walk stops and
    // still returns true, leaving the remaining folders unmarked.
    while (!pending.empty() && folders_.size() < kMostFolders) {
      const std::string current = pending.back();
      pending.pop_back();
      // Only the first folder's failure counts. A subfolder that cannot be marked, say because it
      // vanished meanwhile, is passed over without a message, though its listing is still tried.
      if (!Mark(current, first ? error : nullptr) && first) return false;
      first = false;
      if (DIR* listing = ::opendir(current.c_str())) {
        while (const struct dirent* entry = ::readdir(listing)) {
          const std::string name = entry->d_name;
          if (name == "." || name == "..") continue;
          struct stat facts;
          const std::string path = current + "/" + name;
          // lstat does not follow symbolic links, so a link to a folder is not entered and cannot
          // lead the walk in a circle or out of the tree.
          if (::lstat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) pending.push_back(path);
        }
        ::closedir(listing);
      }
    }
    return true;
  }

  // The folder a handle names, "" when it is none of the marked ones.
  std::string FolderOf(const struct file_handle* handle) const {
    const auto found = folders_.find(HandleKey(handle));
    return found == folders_.end() ? std::string() : found->second;
  }

  size_t Count() const { return folders_.size(); }

 private:
  bool Mark(const std::string& folder, std::string* error) {
    alignas(struct file_handle) char space[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*>(space);
    // On the way in this is the room available; the call replaces it with the size used, which
    // HandleKey relies on.
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (::name_to_handle_at(AT_FDCWD, folder.c_str(), handle, &mount_id, 0) != 0 ||
        fanotify_mark(group_, FAN_MARK_ADD | FAN_MARK_ONLYDIR, kFolderMask, AT_FDCWD,
                      folder.c_str()) != 0) {
      if (error) *error = folder + ": cannot be watched: " + std::strerror(errno);
      return false;
    }
    // Recorded only once both calls have succeeded. A folder moved to another watched place keeps
    // its handle, so marking it again replaces the old path under the same key.
    folders_[HandleKey(handle)] = folder;
    return true;
  }

  int group_;
  std::map<std::string, std::string> folders_;
};

}  // namespace

int RunUserWatch(const CommandContext& context, const std::vector<std::string>& roots,
                 const WatchSettings& settings, WatchJudge& judge, WatchOutput& output) {
  const int group = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC |
                                      FAN_NONBLOCK,
                                  O_RDONLY | O_CLOEXEC);
  if (group < 0) {
    return context.Fail(std::string("watch --user needs unprivileged fanotify (Linux 5.13 or "
                                    "later): ") + std::strerror(errno));
  }
  FolderMarks marks(group);
  std::string error;
  for (const std::string& root : roots) {
    if (!marks.MarkTree(root, &error)) {
      ::close(group);
      return context.Fail(error);
    }
  }
  const int signals = OpenWatchSignals();
  if (signals < 0) {
    ::close(group);
    return context.Fail(std::string("no signal descriptor: ") + std::strerror(errno));
  }
  NotifyOnlyHost host;
  int code = kExitClean;
  {
    // This block ends before the descriptors are closed. Within it, definitions is declared after
    // watcher and so destroyed first, since its callback refers to watcher.
    Watcher watcher(settings, judge, host, output);
    const std::unique_ptr<DefinitionsWatch> definitions =
        DefinitionsWatch::Start(context.data_folder, [&] { watcher.Reload(); }, &error);
    // Failing to watch the definitions does not end the run; they can still be reloaded by signal.
    if (definitions == nullptr) output.Notice(error + "; SIGHUP reloads them");
    output.Notice("watching " + std::to_string(marks.Count()) +
                  " folders as this user: files are scanned after they are written; without "
                  "root this watcher cannot block a program from running");
    sd_notify(0, ("READY=1\nSTATUS=watching (notifications only) with definitions " +
                  watcher.Version()).c_str());
    alignas(struct fanotify_event_metadata) char buffer[64 * 1024];
    for (bool running = true; running;) {
      struct pollfd waits[2] = {{group, POLLIN, 0}, {signals, POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        context.Fail(std::string("poll: ") + std::strerror(errno));
        code = kExitError;
        break;
      }
      // Signals are looked at before file events, so a stop request ends the loop without reading
      // the events still waiting. Anything other than SIGHUP counts as a stop.
      if (waits[1].revents & POLLIN) {
        struct signalfd_siginfo signal;
        while (::read(signals, &signal, sizeof signal) == sizeof signal) {
          if (signal.ssi_signo == SIGHUP) {
            watcher.Reload();
          } else {
            running = false;
          }
        }
        if (!running) break;
      }
      if (!(waits[0].revents & POLLIN)) continue;
      const ssize_t length = ::read(group, buffer, sizeof buffer);
      if (length <= 0) continue;
      ssize_t left = length;
      // One read can return several events of different lengths; the macros step by each event's
      // own event_len and stop when no whole event is left.
      for (auto* metadata = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
           FAN_EVENT_OK(metadata, left); metadata = FAN_EVENT_NEXT(metadata, left)) {
        // An overflow event names no folder or file, so it must be handled before the name record
        // is looked for.
        if (metadata->mask & FAN_Q_OVERFLOW) {
          output.Notice("the kernel's event queue overflowed: writes went unscanned");
          continue;
        }
        if (metadata->event_len < sizeof *metadata + sizeof(struct fanotify_event_info_fid)) {
          continue;
        }
        const auto* info = reinterpret_cast<const struct fanotify_event_info_fid*>(metadata + 1);
        if (info->hdr.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME) continue;
        const auto* handle = reinterpret_cast<const struct file_handle*>(info->handle);
        const std::string folder = marks.FolderOf(handle);
        // In this record type the zero-terminated file name directly follows the bytes of the
        // folder's handle.
        const char* name = reinterpret_cast<const char*>(handle->f_handle + handle->handle_bytes);
        // The name "." stands for the marked folder itself. An empty folder means the handle is
        // not among the marked ones, so no path can be built.
        if (folder.empty() || std::strcmp(name, ".") == 0) continue;
        const std::string path = folder + "/" + name;
        if (metadata->mask & FAN_ONDIR) {
          // Marks a new or moved-in folder together with whatever folders it already holds. A
          // failure here is not fatal, as the folder may already be gone.
          if (metadata->mask & (FAN_CREATE | FAN_MOVED_TO)) marks.MarkTree(path, &error);
          continue;
        }
        // A bare FAN_CREATE on a file is skipped, as its content is not written yet; the later
        // FAN_CLOSE_WRITE brings it in.
        if (!(metadata->mask & (FAN_CLOSE_WRITE | FAN_MOVED_TO))) continue;
        WatchEvent event;
        event.kind = WatchEvent::Kind::kCloseWrite;
        // For an unprivileged group the kernel reports 0 here unless this process itself caused
        // the event.
        event.pid = metadata->pid;
        event.path = path;
        event.arrived = std::chrono::steady_clock::now();
        watcher.OnEvent(event);
      }
      watcher.ScanQueuedWrites();
    }
    sd_notify(0, "STOPPING=1");
  }
  ::close(signals);
  ::close(group);
  return code;
}

}  // namespace vellum::cli
