// FanotifyWatch: the kernel side of `vellum watch` on Linux. One fanotify
// group of class content: execution permission events and write-close
// notifications on the filesystems that hold the watched paths (whole
// filesystem marks, or mount marks with `mount`); each event's descriptor
// is the file, opened by the kernel for the group (its opens raise no
// events). Answers are FAN_ALLOW and FAN_DENY; an ignore mark on a clean
// file's inode lets the kernel skip its exec events until it is modified
// (the mark does not survive a modification). When the group closes
// (the watcher ends, even by SIGKILL) the kernel allows every pending
// permission event.
// Run reads the events in the calling thread, with SIGHUP (reload) and
// SIGTERM or SIGINT (stop) taken through a signal descriptor:
// BlockWatchSignals must be called before any thread starts.
#ifndef VELLUM_TOOLS_VELLUM_WATCH_FANOTIFY_H_
#define VELLUM_TOOLS_VELLUM_WATCH_FANOTIFY_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/vellum/commands/watch_loop.h"

namespace vellum::cli {

struct FanotifySetup {
  std::vector<std::string> paths;  // absolute
  bool mount = false;              // mount marks instead of filesystem marks
  bool users = false;              // look up each event's user (exclusions by user)
};

// Blocks SIGHUP, SIGTERM and SIGINT for this thread and those it starts.
void BlockWatchSignals();
// A signal descriptor (non-blocking) that reads those three; -1 on failure.
int OpenWatchSignals();

class FanotifyWatch : public WatchHost {
 public:
  // The group with its marks; nullptr with `*error` (in words, with what
  // to do: root is needed for a content group).
  static std::unique_ptr<FanotifyWatch> Open(const FanotifySetup& setup, std::string* error);
  ~FanotifyWatch() override;

  void Respond(const WatchEvent& event, bool allow) override;
  void IgnoreUntilModified(const WatchEvent& event) override;
  void ForgetIgnored() override;

  struct Loop {
    std::function<void(const WatchEvent&)> event;  // each event, in order
    std::function<void()> batch_read;              // after each batch of writes
    std::function<void()> reload;                  // SIGHUP
    std::function<void()> tick;                    // about every tick_period
    std::function<void(const std::string&)> notice;
    std::chrono::milliseconds tick_period{1000};
  };
  // Until SIGTERM or SIGINT: true then; false with `*error` when the events
  // can no longer be read.
  bool Run(const Loop& loop, std::string* error);

 private:
  FanotifyWatch(int group, int writes, int signals, FanotifySetup setup);
  bool Dispatch(const char* buffer, long length, const Loop& loop, std::string* error);
  int group_;   // the executions: a content group
  int writes_;  // the write-close notifications: a group of its own
  int signals_;
  int descriptors_;  // /proc/self/fd, to name each event's file; -1 without it
  FanotifySetup setup_;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_WATCH_FANOTIFY_H_
