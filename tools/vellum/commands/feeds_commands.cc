// vellum feeds add | list | remove: the local layer of imported indicators
// (feed_manifest.h). list reads the feed list under the folder's lock; add
// and remove are feeds_change.h.
#include <memory>

#include "tools/vellum/commands/commands.h"
#include "tools/vellum/commands/feeds_change.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/host/folder_lock.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/output/json_lines.h"
#include "tools/vellum/store/feed_manifest.h"

namespace vellum::cli {

// Gives null once Acquire fails, with the error already printed through Fail, so a caller only has
// to return its own exit code. The caller keeps the returned pointer for as long as it reads the
// folder.
std::unique_ptr<FolderLock> LockFeedsFolder(const CommandContext& context) {
  std::string error;
  std::unique_ptr<FolderLock> lock = FolderLock::Acquire(
      context.data_folder,
      [&context] {
        context.Notice("waiting for another vellum command to finish with " +
                       context.data_folder);
      },
      &error);
  if (lock == nullptr) context.Fail(error);
  return lock;
}

// The time a feed was added is not among these fields: RunFeedsList puts "added" and "added_time"
// on top. "threats" is the number of threat names, not the names.
JsonObject FeedObject(const FeedEntry& feed) {
  JsonObject object = JsonLine("feed");
  object["name"] = feed.name;
  object["files"] = feed.files;
  object["threats"] = feed.threats.size();
  object["md5"] = feed.md5;
  object["sha1"] = feed.sha1;
  object["sha256"] = feed.sha256;
  object["cookie_sites"] = feed.cookie_sites;
  object["first_id"] = feed.first_id;
  object["last_id"] = feed.last_id;
  return object;
}

namespace {

int RunFeedsList(const CommandContext& context, const FeedsOptions& options) {
  // The action word is itself operands[0], so a plain `feeds list` has exactly one operand.
  if (options.operands.size() != 1) return context.Usage("feeds list takes no operands");
  // The three actions share one subcommand and its options, so the parser accepts these two here
  // and the refusal has to be made by hand.
  if (options.name || options.format)
    return context.Usage("--name and --format go with feeds add");
  FeedManifest manifest(context.data_folder);
  // A data folder that does not exist is no error: no lock is taken, the manifest stays unloaded
  // and the command still ends with exit code 0.
  if (host::IsDirectory(context.data_folder)) {
    // The lock lives only to the end of this block. The printing below works from the manifest in
    // memory, so slow output does not hold up another command.
    std::unique_ptr<FolderLock> lock = LockFeedsFolder(context);
    if (lock == nullptr) return kExitError;
    std::string error;
    if (!manifest.Load(&error)) return context.Fail(error);
  }
  for (const FeedEntry& feed : manifest.Feeds()) {
    if (context.json) {
      JsonObject object = FeedObject(feed);
      const std::string added = UtcTimeText(feed.added);
      // A time without a text form becomes JSON null, while "added_time" still carries the stored
      // number.
      object["added"] = added.empty() ? JsonObject() : JsonObject(added);
      object["added_time"] = feed.added;
      WriteJsonLine(context.out, object);
    } else {
      std::fprintf(context.out,
                   "%s  added %s  MD5 %llu  SHA-1 %llu  SHA-256 %llu  cookie sites %llu  "
                   "threats %zu  ids %d-%d\n",
                   PrintableText(feed.name).c_str(), LocalTimeText(feed.added).c_str(),
                   static_cast<unsigned long long>(feed.md5),
                   static_cast<unsigned long long>(feed.sha1),
                   static_cast<unsigned long long>(feed.sha256),
                   static_cast<unsigned long long>(feed.cookie_sites),
                   feed.threats.size(), feed.first_id, feed.last_id);
    }
  }
  // With --json an empty list prints nothing, so a reader of the output meets feed objects only.
  if (!context.json && manifest.Feeds().empty()) {
    std::fprintf(context.out, "no feeds in %s (vellum feeds add FILE imports one)\n",
                 context.data_folder.c_str());
  }
  std::fflush(context.out);
  return kExitClean;
}

int RunFeeds(const CommandContext& context, const FeedsOptions& options) {
  // Without operands the action is the empty string, which matches no branch and ends in the usage
  // error.
  const std::string action = options.operands.empty() ? "" : options.operands[0];
  if (action == "add") return RunFeedsAdd(context, options);
  if (action == "list") return RunFeedsList(context, options);
  if (action == "remove") return RunFeedsRemove(context, options);
  return context.Usage("feeds takes add FILE..., list or remove NAME");
}

}  // namespace

void DeclareFeedsCommands(CommandLine& line) {
  // The options live as long as the runner that CLI11 keeps.
  auto options = std::make_shared<FeedsOptions>();
  // The parser gets raw pointers into the options; the copy of the shared pointer in the lambda
  // keeps them valid after this function returns.
  CLI::App& command = line.Add(
      "feeds", &options->operands,
      [options](const CommandContext& context) { return RunFeeds(context, *options); });
  AddValue(command, "--name", &options->name);
  AddValue(command, "--format", &options->format);
}

}  // namespace vellum::cli
