// `vellum watch --user`: without root, the user's own folders watched with
// unprivileged fanotify (Linux 5.13 and later): a notification group that
// reports each event by its folder's file handle and the file's name
// (FAN_REPORT_DFID_NAME), inode marks on every folder below the given ones
// (up to 10,000; folders made later are marked as they appear), and a scan
// of each file written or moved in (WatchJudge::ScanWritten). It cannot
// block anything, and says so when it starts. Returns the exit code: 0
// once stopped (SIGTERM, SIGINT), 2 when the group cannot be had.
#ifndef VELLUM_TOOLS_VELLUM_WATCH_USER_H_
#define VELLUM_TOOLS_VELLUM_WATCH_USER_H_

#include <string>
#include <vector>

#include "tools/vellum/commands/command_context.h"
#include "tools/vellum/commands/watch_loop.h"
#include "tools/vellum/commands/watch_output.h"

namespace vellum::cli {

int RunUserWatch(const CommandContext& context, const std::vector<std::string>& roots,
                 const WatchSettings& settings, WatchJudge& judge, WatchOutput& output);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_WATCH_USER_H_
