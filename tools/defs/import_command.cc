/*
 * Carries out the import command: arguments are parsed, each feed goes through the importer of its
 * format into one shared IndicatorSet, and the set is written out as a definitions source. A feed
 * is opened twice, once for the first bytes that tell its format and once more to be read from its
 * start. Later feeds are still read after one has failed, so that their problems are reported too,
 * but a single unusable feed means that nothing is written.
 */
#include "tools/defs/import_command.h"

#include <memory>
#include <optional>

#include "tools/defs/defs_command.h"
#include "tools/defs/feed_csv_formats.h"
#include "tools/defs/feed_format.h"
#include "tools/defs/feed_json.h"
#include "tools/defs/feed_line_formats.h"
#include "tools/defs/feed_misp_json.h"
#include "tools/defs/feed_stix.h"
#include "tools/defs/feed_text.h"

namespace vellum::defs {

namespace {

constexpr std::string_view kUsage =
    "usage: vellum-defs import FEED... -o SOURCE [--format F] [--first-id N]\n";
constexpr std::string_view kFormats =
    "hash-signatures, hash-list, samples-csv, misp-csv, misp-json or stix";

// A format of kUnknown means that each feed's format is told from its content. The output is
// optional so that a missing -o can be told from a given one.
struct ImportArguments {
  std::vector<std::string> feeds;
  std::optional<std::string> output;
  FeedFormat format = FeedFormat::kUnknown;
  int32_t first_id = kFirstImportedId;
};

int UsageError(std::ostream& err, const std::string& problem) {
  err << "vellum-defs: " << problem << "\n" << kUsage;
  return kExitError;
}

// Options may stand before, between or after the feeds, until "--" ends them. On false, *problem
// holds the message and *parsed may be partly filled.
bool ParseArguments(const std::vector<std::string>& arguments, ImportArguments* parsed,
                    std::string* problem) {
  bool options = true;
  bool format_given = false;
  bool first_id_given = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (options && argument == "--") {
      // What follows is taken as a feed name, even if it starts with a hyphen or is another "--".
      options = false;
    } else if (options && argument == "-o") {
      // The comma expression sets the message and then returns false. A value is taken as it
      // stands, so "-o --format" names a file called --format.
      if (!has_value) return *problem = "-o needs a file name", false;
      if (parsed->output) return *problem = "-o given twice", false;
      parsed->output = arguments[++i];
    } else if (options && argument == "--format") {
      if (!has_value) return *problem = "--format needs a format", false;
      if (format_given) return *problem = "--format given twice", false;
      format_given = true;
      parsed->format = FeedFormatOfName(arguments[++i]);
      // Must be refused here: kUnknown would otherwise pass for a format not given and quietly
      // turn on detection.
      if (parsed->format == FeedFormat::kUnknown) {
        return *problem = "unknown format " + arguments[i] + " (formats: " +
                          std::string(kFormats) + ")",
               false;
      }
    } else if (options && argument == "--first-id") {
      if (!has_value) return *problem = "--first-id needs a number", false;
      if (first_id_given) return *problem = "--first-id given twice", false;
      first_id_given = true;
      const std::string& text = arguments[++i];
      uint64_t value = 0;
      // Five digits are enough for 65535 and keep the value at 99999 or less. The flag stays false
      // from the first other character on, so "12a", "+5" and an empty text are refused.
      bool digits = !text.empty() && text.size() <= 5;
      for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) value = value * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!digits || value < 1 || value > static_cast<uint64_t>(kLastId)) {
        return *problem = "--first-id " + text + " is not a number from 1 to 65535", false;
      }
      parsed->first_id = static_cast<int32_t>(value);
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      return *problem = "unknown option " + argument, false;
    } else {
      // A lone "-" or an empty argument comes here too, as an ordinary feed name.
      parsed->feeds.push_back(argument);
    }
  }
  if (parsed->feeds.empty() || !parsed->output) {
    return *problem = "import takes FEED... and -o SOURCE", false;
  }
  // The names are compared as text, before any file is opened, so that the result is not written
  // over its own input.
  for (const std::string& feed : parsed->feeds) {
    if (feed == *parsed->output) return *problem = "-o " + feed + " names a feed", false;
  }
  return true;
}

std::unique_ptr<FeedStream> OpenStream(platform::Platform& platform, const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file;
  if (platform.OpenForReading(path, &file) != platform::kOk || !file) return nullptr;
  return std::make_unique<FeedStream>(std::move(file));
}

// The first bytes of a feed, for telling its format; false when it cannot be read.
bool ReadHead(platform::Platform& platform, const std::string& path, std::string* head) {
  std::unique_ptr<platform::ReadableFile> file;
  if (platform.OpenForReading(path, &file) != platform::kOk || !file) return false;
  // Filled to full size first to serve as the read buffer, then cut to the bytes that came. An
  // empty file gives an empty head and still counts as readable.
  head->assign(kFormatProbeSize, '\0');
  size_t total = 0;
  // A read may give fewer bytes than asked for, so it is repeated until the buffer is full or the
  // file ends; otherwise the format would be judged on less than the file offers.
  while (total < head->size()) {
    size_t got = 0;
    if (file->Read(head->data() + total, head->size() - total, &got) != platform::kOk) {
      return false;
    }
    if (got == 0) break;
    total += got;
  }
  head->resize(total);
  return true;
}

}  // namespace

// Returns false without touching the set when the feed cannot be read or its format cannot be
// told. Once BeginFeed is called, failures are refused through the set and EndFeed decides the
// result.
bool ImportFeed(platform::Platform& platform, const std::string& path, FeedFormat forced,
                IndicatorSet& set, std::ostream& err, std::string_view name) {
  std::string head;
  if (!ReadHead(platform, path, &head)) {
    err << "vellum-defs: cannot read " << path << "\n";
    return false;
  }
  FeedFormat format = forced;
  // A forced format skips detection, though the head has been read already, so an unreadable file
  // gives the same message either way.
  if (format == FeedFormat::kUnknown) format = DetectFeedFormat(head);
  if (format == FeedFormat::kUnknown) {
    err << path << ": error: the feed's format cannot be told from its content"
        << (head.empty() ? " (it is empty)" : "") << "; name it with --format ("
        << kFormats << ")\n";
    return false;
  }
  set.BeginFeed(path, name);
  // The JSON formats are loaded as one document, within set.limits, since their importers work on
  // a parsed tree; the others are read as a stream.
  if (format == FeedFormat::kMispJson || format == FeedFormat::kStix) {
    nlohmann::json document;
    std::string error;
    if (!ReadJsonFeed(platform, path, set.limits, &document, &error)) {
      set.Refuse(path, error);
    } else if (format == FeedFormat::kStix) {
      ImportStix(document, set);
    } else {
      ImportMispJson(document, set);
    }
  } else {
    const std::unique_ptr<FeedStream> stream = OpenStream(platform, path);
    // The file was readable a moment ago but is opened afresh here, which can still fail.
    if (!stream) {
      set.Refuse(path, "cannot read the feed");
    } else if (format == FeedFormat::kHashSignatures) {
      ImportHashSignatures(*stream, set);
    } else if (format == FeedFormat::kHashList) {
      ImportHashList(*stream, set);
    } else if (format == FeedFormat::kSamplesCsv) {
      ImportSamplesCsv(*stream, set);
    } else {
      // Takes what the branches above leave over, so a new streamed format needs its own branch
      // before this one.
      ImportMispCsv(*stream, set);
    }
  }
  return set.EndFeed();
}

int RunImport(const std::vector<std::string>& arguments, platform::Platform& platform,
              std::ostream& err, const ImportLimits& limits) {
  ImportArguments parsed;
  std::string problem;
  if (!ParseArguments(arguments, &parsed, &problem)) return UsageError(err, problem);
  IndicatorSet set(err);
  // Has to be set before the first feed, as ImportFeed passes the limits on to the JSON reader.
  set.limits = limits;
  bool usable = true;
  for (const std::string& feed : parsed.feeds) {
    // ImportFeed stands left of && so that it runs even when an earlier feed failed; the other way
    // round, later feeds would be passed over unread.
    usable = ImportFeed(platform, feed, parsed.format, set, err) && usable;
  }
  if (!usable) {
    err << "vellum-defs: import: nothing written, as a feed gave nothing to use\n";
    return kExitError;
  }
  std::string error;
  if (!set.WriteSource(platform, *parsed.output, parsed.first_id, &error)) {
    err << "vellum-defs: " << error << "\n";
    return kExitError;
  }
  err << "vellum-defs: import: wrote " << *parsed.output << ": " << set.Summary() << "\n";
  // The source has been written in both cases; the exit code tells whether anything was refused on
  // the way.
  return set.RefusedCount() == 0 ? kExitOk : kExitInexact;
}

}  // namespace vellum::defs
