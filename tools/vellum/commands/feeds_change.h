// The two subcommands of `vellum feeds` that change the local layer of
// imported indicators: add (import each FILE with the importer of
// `vellum-defs import`, write the feed's source and the layer anew) and
// remove. Both run under the data folder's lock, and both end with every
// file of the layer whole: the feed's source, then Local.DAT, then the feed
// list, each replaced atomically, so that a command ended at any moment
// leaves the old layer or the new one (a repeat of the command finishes
// what an ended one began; both delete first what an ended command left:
// temporaries, and feed sources the list does not name). Linux only: the Windows vellum.exe says it has
// neither (feeds_change_win32.cc).
#ifndef VELLUM_TOOLS_VELLUM_FEEDS_CHANGE_H_
#define VELLUM_TOOLS_VELLUM_FEEDS_CHANGE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/vellum/commands/command_context.h"
#include "tools/vellum/fields/feed_list_text.h"
#include "tools/vellum/host/folder_lock.h"
#include "tools/vellum/output/json_lines.h"

namespace vellum::cli {

struct FeedsOptions {
  std::vector<std::string> operands;  // add FILE... | list | remove NAME
  std::optional<std::string> name;
  std::optional<std::string> format;
};

// The data folder's lock, taken after a notice when another command holds
// it; null after the error.
std::unique_ptr<FolderLock> LockFeedsFolder(const CommandContext& context);

// The JSON object "feed" of `feed` (docs/vellum_output.schema.json): its
// name, files, counts and ids.
JsonObject FeedObject(const FeedEntry& feed);

// feeds add FILE... [--name NAME] [--format FORMAT]: 0 added; 2 (nothing
// changed) on a bad name, a name that is taken, a feed that cannot be read
// or gives no usable indicator, ids that ran out, files that cannot be
// written.
int RunFeedsAdd(const CommandContext& context, const FeedsOptions& options);
// feeds remove NAME: 0 removed; 2 (nothing changed) when no feed has NAME
// or the layer cannot be written.
int RunFeedsRemove(const CommandContext& context, const FeedsOptions& options);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_FEEDS_CHANGE_H_
