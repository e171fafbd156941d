// vellum feeds add and remove on Linux: the feeds are imported by the
// importer of `vellum-defs import` (tools/defs/import_command.h) and the
// layer is compiled by its compiler, both linked in as a library.
#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>
#include <streambuf>

#include "platform/platform.h"
#include "tools/defs/definitions_compiler.h"
#include "tools/defs/import_command.h"
#include "tools/vellum/commands/feeds_change.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/host/folder_lock.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/output/json_lines.h"
#include "tools/vellum/store/data_folder.h"
#include "tools/vellum/store/feed_manifest.h"
#include "vellum/build_keys.h"

namespace vellum::cli {

namespace {

constexpr int32_t kFirstLayerId = defs::kFirstImportedId;
constexpr int32_t kLastLayerId = defs::kLastId;

// The importer's messages go to the command's error stream.
class FileBuffer : public std::streambuf {
 public:
  // The stream is borrowed: it is not closed here and must outlive the buffer.
  explicit FileBuffer(std::FILE* file) : file_(file) {}

 protected:
  // No put area is ever set, so each single character arrives here and goes straight to the FILE.
  // An eof argument carries no character; not_eof reports success for it, where returning eof
  // would mark the ostream as failed.
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
  }
  // Whole runs of text take this path in one fwrite. A short count is passed back as it is, which
  // lets the ostream notice a failed write.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return static_cast<std::streamsize>(
        std::fwrite(text, 1, static_cast<size_t>(count), file_));
  }

 private:
  std::FILE* file_;
};

// The folder's lock, the folder made first when missing; null after the
// error.
std::unique_ptr<FolderLock> LockPreparedFolder(const CommandContext& context) {
  std::string error;
  if (!EnsureDataFolder(context.data_folder, context.data_folder_given, &error)) {
    context.Fail(error);
    return nullptr;
  }
  return LockFeedsFolder(context);
}

// What a command ended in the middle may leave, deleted under the lock
// before a change: temporaries beside Local.DAT and in feeds/ (".tmp",
// ".vellum-N"), and feed sources the list does not name (written before the
// list, which was never saved).
void TidyLeftovers(const FeedManifest& manifest) {
  // Matches only `of` plus a known ending, so the real file is never taken for a temporary. With
  // `of` "Local.DAT", "Local.DAT.tmp" and "Local.DAT.vellum-12" match, while "Local.DAT",
  // "Local.DAT.vellum-" and "Local.DAT.vellum-1a" do not.
  const auto temporary = [](const std::string& name, const std::string& of) {
    if (name.rfind(of, 0) != 0) return false;
    const std::string rest = name.substr(of.size());
    if (rest == ".tmp") return true;
    const std::string mark = ".vellum-";
    if (rest.rfind(mark, 0) != 0 || rest.size() == mark.size()) return false;
    return rest.find_first_not_of("0123456789", mark.size()) == std::string::npos;
  };
  const std::string layer_name = host::BaseName(manifest.LayerPath());
  const std::string layer_folder = host::FolderOf(manifest.LayerPath());
  for (const std::string& name : host::ListFolder(layer_folder)) {
    if (temporary(name, layer_name))
      host::RemoveFile(manifest.LayerPath() + name.substr(layer_name.size()));
  }
  if (!host::IsDirectory(manifest.FeedsFolder())) return;
  const std::string list_name = host::BaseName(manifest.ManifestPath());
  for (const std::string& name : host::ListFolder(manifest.FeedsFolder())) {
    // The 5 used below is the length of ".defs". "my.feed.defs" splits at 7 into the feed
    // "my.feed", and 7 + 5 is the whole name, so it is a source; "my.feed.defs.tmp" is longer and
    // counts only as a temporary of one. Names that fit neither form are left alone.
    const size_t dot = name.find(".defs");
    const std::string feed = dot == std::string::npos ? "" : name.substr(0, dot);
    const bool source = dot != std::string::npos && IsValidFeedName(feed) &&
                        (name.size() == dot + 5 || temporary(name, feed + ".defs"));
    // A temporary goes even if its feed is listed; a finished source goes only if the list lacks
    // its feed. The manifest must therefore be loaded beforehand, or the sources of existing feeds
    // would look unlisted and be deleted.
    const bool unlisted =
        source && (name.size() != dot + 5 || manifest.Find(feed) == nullptr);
    if (unlisted || temporary(name, list_name)) {
      host::RemoveFile(manifest.FeedsFolder() + host::Separator() + name);
    }
  }
}

// The name a feed gets without --name: the first file's name up to its
// first ".", when that is a valid name.
std::string DefaultName(const std::string& file) {
  // "urls.2024.csv" gives "urls", and a name without a dot is kept whole. ".hidden" gives "",
  // which the caller's IsValidFeedName check turns down.
  const std::string base = host::BaseName(file);
  return base.substr(0, base.find('.'));
}

// The first id of the widest run of ids no feed holds; 0 when none is left.
int32_t FreeIds(const std::vector<FeedEntry>& feeds) {
  // Sorting by first id lets one sweep find the gaps: `next` is the lowest id not yet passed. With
  // 49152-49251 and 49300-49399 held, the gap 49252-49299 is 48 wide and the tail 49400-65535 is
  // 16136 wide, so 49400 is returned. With no feeds the whole range is one run.
  std::vector<std::pair<int32_t, int32_t>> held;
  for (const FeedEntry& feed : feeds) held.emplace_back(feed.first_id, feed.last_id);
  std::sort(held.begin(), held.end());
  int32_t best = 0, best_width = 0, next = kFirstLayerId;
  const auto consider = [&](int32_t from, int32_t to) {
    // Both ends count, hence the + 1. The strict comparison keeps the lower run when two are
    // equally wide.
    if (to - from + 1 > best_width) {
      best = from;
      best_width = to - from + 1;
    }
  };
  for (const auto& [first, last] : held) {
    if (first > next) consider(next, first - 1);
    // The max keeps `next` from moving backwards when one held range lies inside an earlier one.
    next = std::max(next, last + 1);
  }
  if (next <= kLastLayerId) consider(next, kLastLayerId);
  return best;
}

// The body of a feed's source: its lines from the first section on (the
// header lines belong to the layer's own header).
std::string SourceBody(const std::string& source) {
  size_t at = 0;
  while (at < source.size()) {
    // Newlines are not skipped, so the search stops at the end of a blank line and '[' is found
    // only as the first visible character of the current line. In "version = 1\n\n[x]\n", `at`
    // goes 0, 12, 13 and the result is "[x]\n". A source with no section gives "".
    size_t start = source.find_first_not_of(" \t", at);
    if (start != std::string::npos && start < source.size() && source[start] == '[') {
      return source.substr(at);
    }
    const size_t end = source.find('\n', at);
    if (end == std::string::npos) return "";
    at = end + 1;
  }
  return "";
}

// Writes Local.DAT of `feeds` (their sources compiled into one full
// definitions file), atomically; with no feed, Local.DAT is removed.
bool WriteLayer(const FeedManifest& manifest, const std::vector<FeedEntry>& feeds,
                std::string* error) {
  const std::string layer = manifest.LayerPath();
  if (feeds.empty()) {
    // A Local.DAT that was not there to begin with counts as removed; only one that still exists
    // is an error.
    if (!host::RemoveFile(layer) && host::Exists(layer)) {
      *error = layer + " could not be removed (" + host::LastErrorText() + ")";
      return false;
    }
    return true;
  }
  // The epoch date stands in when the local time cannot be had. The format gives text such as "05
  // Mar 24", which fits the 16 bytes with its terminator.
  char date[16] = "01 Jan 70";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr)
    std::strftime(date, sizeof date, "%d %b %y", &local);
  std::string source =
      "# The local layer of imported feeds, written by vellum feeds\n"
      "version = local.0001\ndate = " +
      std::string(date) + "\nkind = full\n";
  // The sources of all feeds passed in are read again, so one unreadable older source stops an add
  // too. RunFeedsRemove leaves its feed out of `feeds`, which is why a feed whose source is lost
  // can still be removed.
  for (const FeedEntry& feed : feeds) {
    std::string text;
    if (!host::ReadWholeFile(manifest.SourcePath(feed.name), &text)) {
      *error = manifest.SourcePath(feed.name) + " cannot be read (" +
               host::LastErrorText() + "); vellum feeds remove " + feed.name +
               " takes the feed out";
      return false;
    }
    source += "\n# feed " + feed.name + "\n" + SourceBody(text);
  }
  const defs::CompileResult compiled = defs::CompileSource(source, "local layer");
  if (!compiled.compiled) {
    *error = "the feeds' sources do not compile: " + (compiled.errors.empty()
                                                          ? std::string("unknown error")
                                                          : compiled.errors.front());
    return false;
  }
  platform::Platform& platform = platform::DefaultPlatform();
  // WriteCompiled writes to a path, while the atomic replacement takes bytes, so the compiled file
  // passes through a staging file. That file is deleted whether or not the write and the read back
  // succeeded, and the old Local.DAT stays untouched until the last step.
  const std::string staged = host::FreshNameBeside(layer);
  std::string bytes;
  const bool written =
      defs::WriteCompiled(platform, staged, keys::kLoadKey, compiled.file) &&
      host::ReadWholeFile(staged, &bytes);
  host::RemoveFile(staged);
  if (!written) {
    *error = layer + " could not be written (" + host::LastErrorText() + ")";
    return false;
  }
  return host::WriteFileAtomically(layer, bytes, error);
}

void ShowFeed(const CommandContext& context, const std::string& action,
              const FeedEntry& feed, const std::string& text) {
  if (context.json) {
    JsonObject object = FeedObject(feed);
    object["action"] = action;
    WriteJsonLine(context.out, object);
  } else {
    std::fprintf(context.out, "%s\n", text.c_str());
  }
  std::fflush(context.out);
}

}  // namespace

// Arguments and input files are checked before the lock is taken, so a mistyped command neither
// creates the data folder nor waits for another command. The new feed is then built in memory, and
// reaches disk in the order source, layer, list.
int RunFeedsAdd(const CommandContext& context, const FeedsOptions& options) {
  // The first operand is the action word. The caller must pass at least that one, since begin() +
  // 1 is undefined on an empty vector.
  const std::vector<std::string> files(options.operands.begin() + 1,
                                       options.operands.end());
  if (files.empty())
    return context.Usage("feeds add takes FILE... (the feeds to import)");
  const std::string name = options.name ? *options.name : DefaultName(files.front());
  if (!IsValidFeedName(name)) {
    return context.Usage("the feed name \"" + name +
                         "\" is not valid: 1 to 64 letters, digits, " +
                         "\".\", \"_\" and \"-\", not starting with \".\" or \"-\"" +
                         (options.name ? "" : " (name the feed with --name)"));
  }
  // Without --format this stays kUnknown and is passed to the importer as such, while a --format
  // name that maps to kUnknown is refused.
  defs::FeedFormat format = defs::FeedFormat::kUnknown;
  if (options.format) {
    format = defs::FeedFormatOfName(*options.format);
    if (format == defs::FeedFormat::kUnknown) {
      return context.Usage(
          "unknown feed format " + *options.format +
          " (hash-signatures, hash-list, samples-csv, misp-csv, misp-json, stix)");
    }
  }
  for (const std::string& file : files) {
    if (!host::IsRegularFile(file))
      return context.Fail(file + ": not a file that can be read");
  }
  std::unique_ptr<FolderLock> lock = LockPreparedFolder(context);
  // The message was already printed while taking the lock, so only the code is returned.
  if (lock == nullptr) return kExitError;
  FeedManifest manifest(context.data_folder);
  std::string error;
  if (!manifest.Load(&error)) return context.Fail(error);
  TidyLeftovers(manifest);
  if (const FeedEntry* taken = manifest.Find(name)) {
    return context.Fail("a feed named " + name + " was added already (" +
                        LocalTimeText(taken->added) + "); vellum feeds remove " + name +
                        " first, or give another --name");
  }
  const int32_t first_id = FreeIds(manifest.Feeds());
  if (first_id == 0) {
    return context.Fail(
        "the local layer's threat ids (49152 to 65535) are all taken; remove a feed "
        "first");
  }

  FileBuffer buffer(context.err);
  std::ostream err(&buffer);
  // One set collects the indicators of all the files, which makes them a single feed with one name
  // and one run of ids. A file that fails ends the command before any source is written.
  defs::IndicatorSet set(err);
  platform::Platform& platform = platform::DefaultPlatform();
  for (const std::string& file : files) {
    if (!defs::ImportFeed(platform, file, format, set, err, name)) {
      err.flush();
      return context.Fail("feeds add: nothing added, as " + file +
                          " gave nothing to use");
    }
  }
  if (!host::IsDirectory(manifest.FeedsFolder()) &&
      !host::MakeDirectories(manifest.FeedsFolder(), &error)) {
    return context.Fail(error);
  }
  const std::string source = manifest.SourcePath(name);
  if (!set.WriteSource(platform, source, first_id, &error)) {
    err.flush();
    return context.Fail("feeds add: " + error);
  }
  err.flush();
  FeedEntry feed;
  feed.name = name;
  feed.added = static_cast<int64_t>(std::time(nullptr));
  // Absolute paths keep the recorded origin meaningful when a later command runs from another
  // directory.
  for (const std::string& file : files) feed.files.push_back(host::AbsolutePath(file));
  feed.threats = set.WrittenThreatNames();
  feed.first_id = first_id;
  // The range is inclusive: three threats starting at 49152 end at 49154. FreeIds relies on this
  // when it continues at last_id + 1.
  feed.last_id = first_id + static_cast<int32_t>(feed.threats.size()) - 1;
  feed.md5 = set.DigestCount(0);
  feed.sha1 = set.DigestCount(1);
  feed.sha256 = set.DigestCount(2);
  feed.cookie_sites = set.CookieCount();
  // The change is made on a copy, so the manifest keeps the old list until the layer has been
  // written.
  std::vector<FeedEntry> feeds = manifest.Feeds();
  feeds.push_back(feed);
  if (!WriteLayer(manifest, feeds, &error)) {
    // The list does not name this source yet, so it is taken back along with the failed add.
    host::RemoveFile(source);
    return context.Fail("feeds add: " + error);
  }
  manifest.Feeds() = feeds;
  // The list is saved last: a command that ends earlier leaves an unlisted source, which
  // TidyLeftovers deletes at the next change.
  if (!manifest.Save(&error)) return context.Fail("feeds add: " + error);
  ShowFeed(context, "add", feed,
           "added feed " + name + ": " + set.Summary() + "; threat ids " +
               std::to_string(feed.first_id) + "-" + std::to_string(feed.last_id));
  return kExitClean;
}

int RunFeedsRemove(const CommandContext& context, const FeedsOptions& options) {
  if (options.operands.size() != 2)
    return context.Usage("feeds remove takes one feed NAME");
  if (options.name || options.format)
    return context.Usage("--name and --format go with feeds add");
  const std::string& name = options.operands[1];
  if (!IsValidFeedName(name)) return context.Usage("\"" + name + "\" is not a feed name");
  std::unique_ptr<FolderLock> lock = LockPreparedFolder(context);
  if (lock == nullptr) return kExitError;
  FeedManifest manifest(context.data_folder);
  std::string error;
  if (!manifest.Load(&error)) return context.Fail(error);
  TidyLeftovers(manifest);
  const FeedEntry* found = manifest.Find(name);
  if (found == nullptr) {
    return context.Fail("no feed named " + name + " in " + context.data_folder +
                        " (vellum feeds list names them)");
  }
  // `found` points into the manifest's own list, which is replaced below, so the entry is copied
  // for the final report.
  const FeedEntry removed = *found;
  std::vector<FeedEntry> feeds;
  for (const FeedEntry& feed : manifest.Feeds()) {
    if (feed.name != name) feeds.push_back(feed);
  }
  // If this was the last feed, `feeds` is empty and WriteLayer deletes Local.DAT.
  if (!WriteLayer(manifest, feeds, &error)) return context.Fail("feeds remove: " + error);
  manifest.Feeds() = feeds;
  if (!manifest.Save(&error)) return context.Fail("feeds remove: " + error);
  // The source goes only after the list has stopped naming it. Deleted earlier, an interrupted
  // command could leave a listed feed without a source, and WriteLayer would then fail for the
  // next add. A source that survives here is unlisted and is picked up by TidyLeftovers.
  host::RemoveFile(manifest.SourcePath(name));
  ShowFeed(context, "remove", removed, "removed feed " + name);
  return kExitClean;
}

}  // namespace vellum::cli
