/*
 * The command line front end of the definitions tools. RunDefsCommand answers help and version
 * requests, hands import its raw arguments, and parses the rest once into Arguments. It then
 * checks the file count and options of the chosen command before calling its handler, and that is
 * why the handlers read `files[0]` or `*output` without testing them. Results go to `out` and
 * messages to `err`. The return value is the exit status: kExitOk, kExitInexact for work done with
 * warnings, or kExitError.
 */
#include "tools/defs/defs_command.h"

#include <optional>

#include "tools/defs/definitions_compiler.h"
#include "tools/defs/definitions_diff.h"
#include "tools/defs/definitions_dumper.h"
#include "tools/defs/definitions_summary.h"
#include "tools/defs/import_command.h"
#include "tools/defs/release_commands.h"
#include "tools/defs/tool_files.h"

namespace vellum::defs {

namespace {

// Starts the messages of UsageError and Fail and the warnings of diff. Lines from compile and dump
// start with the file they concern.
constexpr std::string_view kProgram = "vellum-defs";
#if defined(VELLUM_DEFS_VERSION)
constexpr std::string_view kVersion = VELLUM_DEFS_VERSION;
#else
// Lets a build that does not define the macro still answer --version.
constexpr std::string_view kVersion = "unknown";
#endif

// Printed by itself after a usage error and ahead of kDetails in the help. A new command needs its
// line here as well as its branch in RunDefsCommand.
constexpr std::string_view kUsage =
    "usage: vellum-defs compile SOURCE -o FILE\n"
    "       vellum-defs dump FILE [-o SOURCE]\n"
    "       vellum-defs diff OLD NEW -o DELTA\n"
    "       vellum-defs info FILE\n"
    "       vellum-defs import FEED... -o SOURCE [--format F] [--first-id N]\n"
    "       vellum-defs publish REPO FILE --key SECRET_KEY [--expires DAYS]\n"
    "                   [--password-file FILE] [--new-key PUBLIC_KEY] [--revoke "
    "KEYID]...\n"
    "       vellum-defs verify REPO --key PUBLIC_KEY\n"
    "       vellum-defs --help\n"
    "       vellum-defs --version\n";

// Begins with an empty line because it is joined straight onto kUsage. The defaults it mentions
// (49152, 30 days, 3 releases) are only text: changing them here changes no behaviour.
constexpr std::string_view kDetails =
    "\n"
    "Tools for the authors of definitions files (Vod.DAT and its deltas).\n"
    "\n"
    "  compile  turns a definitions source (one record a line; see\n"
    "           docs/definitions_source.md) into a full or delta file; it\n"
    "           warns (SOURCE:LINE: warning: ...) of records that can never\n"
    "           match what their section matches, and still writes the file\n"
    "  dump     writes a definitions file back as a source, record by record,\n"
    "           to standard output or to SOURCE; compiling it gives the file\n"
    "           back byte for byte\n"
    "  diff     writes the delta file that brings the full file OLD to the\n"
    "           full file NEW; its version is the one after OLD's\n"
    "  info     prints the version, date and kind of a file and the number\n"
    "           of records in each section\n"
    "  import   reads published indicators (MD5, SHA-1 and SHA-256 file\n"
    "           digests; domains become cookie sites) from each FEED and\n"
    "           writes a definitions source of them, which compile compiles:\n"
    "           [FileMD5], [FileSHA1] and [FileSHA256] records that find a\n"
    "           file under any name (the engine judges every file in the\n"
    "           digest window by them). The format is told from the content,\n"
    "           or named with --format: hash-signatures (HASH:SIZE:NAME),\n"
    "           hash-list (a digest a line), samples-csv (the malware\n"
    "           repositories' CSV export), misp-csv, misp-json, stix (a STIX\n"
    "           2.1 bundle).\n"
    "           Each threat is named from the feed; threat ids start at\n"
    "           --first-id (default 49152, the start of the ids kept for\n"
    "           imported threats). Every line or object refused is named on\n"
    "           standard error with its reason, then a summary\n"
    "  publish  adds the full file FILE to the release repository folder\n"
    "           REPO (made when missing) as Vod-VERSION.DAT, with the delta\n"
    "           from the current release when FILE's version is the one after\n"
    "           it (the deltas of the last 3 releases are kept), and writes\n"
    "           index.txt with its minisign signature index.txt.minisig, the\n"
    "           index last; it refuses a version that is not newer than the\n"
    "           index's. SECRET_KEY is a minisign secret key (minisign -G); an\n"
    "           encrypted one takes its password from the environment variable\n"
    "           VELLUM_KEY_PASSWORD or the first line of --password-file. The\n"
    "           index expires after DAYS days (30). --new-key announces that\n"
    "           the releases after this one are signed by PUBLIC_KEY; --revoke\n"
    "           lists a key id that is never to be trusted again\n"
    "  verify   checks REPO's index against the minisign public key\n"
    "           PUBLIC_KEY (its signature, its expiry, revoked keys) and the\n"
    "           length and SHA-256 of every file it names\n"
    "\n"
    "Any static web server serves a release repository; a mirror is a copy\n"
    "(see docs/release_repository.md).\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  done, but not exactly, with a warning for each place: diff could\n"
    "     not express every change as a delta; dump met records that would\n"
    "     not compile back to the same bytes; import refused some lines or\n"
    "     objects of its feeds; publish published the release without a delta\n"
    "     from the one before\n"
    "  2  error: bad arguments, an unreadable or invalid input, an output\n"
    "     that cannot be written; import: a feed that gives nothing usable;\n"
    "     publish refused the release; verify found the repository not signed\n"
    "     by the key, expired, or not whole\n";

// What Parse found, not yet checked against the command. `files` keeps the order of the command
// line, which is how diff tells OLD from NEW.
struct Arguments {
  std::string command;
  std::vector<std::string> files;
  // Unset means that -o was not given, which dump takes as a request for standard output.
  std::optional<std::string> output;
  ReleaseOptions release;
};

// The options that take a value, where Parse puts it; --revoke may repeat.
std::optional<std::string>* ValueSlot(Arguments* parsed, const std::string& option) {
  // Parse uses this both to recognise an option and to find where its value goes, so a new option
  // with a single value needs just one line here. Null means the argument is no such option.
  if (option == "-o") return &parsed->output;
  if (option == "--key") return &parsed->release.key;
  if (option == "--expires") return &parsed->release.expires;
  if (option == "--password-file") return &parsed->release.password_file;
  if (option == "--new-key") return &parsed->release.new_key;
  return nullptr;
}

// For a wrong command line: shows the usage after the problem. Trouble met while doing the work
// goes through Fail, which leaves the usage out.
int UsageError(std::ostream& err, const std::string& problem) {
  err << kProgram << ": " << problem << "\n" << kUsage;
  return kExitError;
}

int Fail(std::ostream& err, const std::string& problem) {
  err << kProgram << ": " << problem << "\n";
  return kExitError;
}

// Parses the arguments after the command; false with *problem set.
bool Parse(const std::vector<std::string>& arguments, Arguments* parsed,
           std::string* problem) {
  // The list must not be empty; RunDefsCommand has checked that. The command is always the first
  // argument, so options can only follow it.
  parsed->command = arguments.front();
  bool options = true;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options && argument == "--") {
      // From here on everything is a file name, even with a leading dash: `dump -- -x.dat` reads
      // "-x.dat". A second "--" is a file name too.
      options = false;
    } else if (options &&
               (ValueSlot(parsed, argument) != nullptr || argument == "--revoke")) {
      // The next argument is taken as the value whatever it looks like, so only the end of the
      // list can leave an option without one.
      if (i + 1 >= arguments.size()) {
        *problem =
            argument == "-o" ? "-o needs a file name" : argument + " needs a value";
        return false;
      }
      // Collected in a list and not in a slot, so it never runs into the "given twice" test below.
      if (argument == "--revoke") {
        parsed->release.revoke.push_back(arguments[++i]);
        continue;
      }
      std::optional<std::string>* slot = ValueSlot(parsed, argument);
      // A repeated option is refused, so neither value silently wins over the other.
      if (*slot) {
        *problem = argument + " given twice";
        return false;
      }
      *slot = arguments[++i];
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      *problem = "unknown option " + argument;
      return false;
    } else {
      // A lone "-" also ends up here as an ordinary name, since the unknown option test asks for
      // more than one character.
      parsed->files.push_back(argument);
    }
  }
  return true;
}

// Expects one file and an output name. Warnings do not change the exit status: a source that
// compiles with warnings still gives kExitOk.
int Compile(const Arguments& arguments, platform::Platform& platform,
            std::string_view key, std::ostream& err) {
  const std::string& source_path = arguments.files[0];
  std::string source;
  if (!ReadWholeFile(platform, source_path, &source)) {
    return Fail(err, "cannot read " + source_path);
  }
  // The path is passed along because it starts every message, which lets the messages be printed
  // below without further prefix.
  const CompileResult compiled = CompileSource(source, source_path);
  // All warnings come before all errors, so the lines on `err` are in line order only within each
  // group.
  for (const std::string& warning : compiled.warnings) err << warning << "\n";
  for (const std::string& error : compiled.errors) err << error << "\n";
  // Returns before anything is written, so a source with errors leaves an earlier output file as
  // it was.
  if (!compiled.compiled) return kExitError;
  if (!WriteCompiled(platform, *arguments.output, key, compiled.file)) {
    return Fail(err, "cannot write " + *arguments.output);
  }
  return kExitOk;
}

// The one handler for which the output name is optional.
int Dump(const Arguments& arguments, platform::Platform& platform, std::string_view key,
         std::ostream& out, std::ostream& err) {
  const std::string& path = arguments.files[0];
  const DumpResult dump = DumpDefinitions(platform, path, key);
  if (!dump.read) return Fail(err, dump.error);
  if (arguments.output) {
    if (!WriteWholeFile(platform, *arguments.output, dump.source)) {
      return Fail(err, "cannot write " + *arguments.output);
    }
  } else {
    out << dump.source;
  }
  // Notes go to `err` even when the source goes to `out`, so redirected output holds nothing but
  // the source. One note is enough to turn the exit status into kExitInexact, although the source
  // has been written in full.
  for (const std::string& note : dump.notes) err << path << ": " << note << "\n";
  return dump.notes.empty() ? kExitOk : kExitInexact;
}

int Diff(const Arguments& arguments, platform::Platform& platform, std::string_view key,
         std::ostream& err) {
  const DiffResult diff = DiffDefinitions(platform, arguments.files[0],
                                          arguments.files[1], key, *arguments.output);
  // `written` decides between failure and success. Warnings leave the delta in place and only
  // change the exit status to kExitInexact.
  if (!diff.written) return Fail(err, diff.error);
  for (const std::string& warning : diff.warnings) {
    err << kProgram << ": warning: " << warning << "\n";
  }
  return diff.warnings.empty() ? kExitOk : kExitInexact;
}

// Skipped records show up in the printed text but not in the exit status.
int Info(const Arguments& arguments, platform::Platform& platform, std::string_view key,
         std::ostream& out, std::ostream& err) {
  const SummaryResult summary = SummarizeDefinitions(platform, arguments.files[0], key);
  if (!summary.read) return Fail(err, summary.error);
  out << summary.text;
  return kExitOk;
}

}  // namespace

std::string_view DefsHelp() {
  // Static because the function returns a view: the string must live on after the call. It is put
  // together on the first call only.
  static const std::string help = std::string(kUsage) + std::string(kDetails);
  return help;
}

int RunDefsCommand(const std::vector<std::string>& arguments,
                   platform::Platform& platform, std::string_view key, std::ostream& out,
                   std::ostream& err, const std::optional<std::string>& key_password) {
  // Help and version are looked for anywhere before "--", ahead of all other checks, so `diff a
  // --help` prints the help instead of complaining about missing files. This holds even where the
  // word stands as the value of an option.
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      out << DefsHelp();
      return kExitOk;
    }
    if (argument == "--version") {
      out << kProgram << " " << kVersion << "\n";
      return kExitOk;
    }
  }
  // Must come before the calls to front() below, which need at least one argument.
  if (arguments.empty()) return UsageError(err, "no command given");
  if (arguments.front() == "help") {
    out << DefsHelp();
    return kExitOk;
  }
  const std::string& first = arguments.front();
  // import leaves before Parse, which would refuse --format and --first-id as unknown options. It
  // gets the arguments after its own name and does its own parsing.
  if (first == "import") {
    return RunImport(std::vector<std::string>(arguments.begin() + 1, arguments.end()),
                     platform, err);
  }
  // Parse takes the first argument as the command without looking at it, so an option in that
  // place has to be caught here.
  if (first.size() > 1 && first[0] == '-')
    return UsageError(err, "unknown option " + first);
  Arguments parsed;
  std::string problem;
  if (!Parse(arguments, &parsed, &problem)) return UsageError(err, problem);
  const std::string& command = parsed.command;
  const size_t files = parsed.files.size();
  // Writing the output would replace an input. For diff this matters twice over, since OLD is read
  // again after the delta has been written.
  for (const std::string& file : parsed.files) {
    if (parsed.output && *parsed.output == file) {
      return UsageError(err, "-o " + file + " names an input file");
    }
  }
  const bool release_command = command == "publish" || command == "verify";
  // Parse accepts the release options for any command. Without this test, `compile` with --key
  // would run and silently ignore it.
  if (!release_command && parsed.release.Given()) {
    return UsageError(err,
                      "--key, --expires, --password-file, --new-key and --revoke are "
                      "for publish and verify");
  }
  // publish writes into its repository folder and verify writes no output file, so an output name
  // would have no effect.
  if (release_command && parsed.output) return UsageError(err, command + " takes no -o");
#if defined(VELLUM_DEFS_NO_RELEASES)
  // The commands stay known in such a build, so the user reads why they are unavailable instead of
  // "unknown command".
  if (release_command)
    return Fail(err, command + " is not in this build (it has no libsodium)");
#else
  // Two keys are in play: `release.key` is the value of --key and signs the index, while `key` is
  // the one for definitions files that the other commands use as well.
  if (command == "publish") {
    if (files != 2 || !parsed.release.key)
      return UsageError(err, "publish takes REPO, FILE and --key SECRET_KEY");
    return PublishCommand(parsed.files[0], parsed.files[1], parsed.release, key_password,
                          platform, key, out, err);
  }
  // Every release option except --key is refused, since verify signs nothing and would have no use
  // for them.
  if (command == "verify") {
    if (files != 1 || !parsed.release.key || parsed.release.expires ||
        parsed.release.password_file || parsed.release.new_key ||
        !parsed.release.revoke.empty())
      return UsageError(err, "verify takes REPO and --key PUBLIC_KEY");
    return VerifyCommand(parsed.files[0], *parsed.release.key, platform, out, err);
  }
#endif
  if (command == "compile") {
    if (files != 1 || !parsed.output)
      return UsageError(err, "compile takes SOURCE and -o FILE");
    return Compile(parsed, platform, key, err);
  }
  // The output is not tested here, because Dump handles both cases.
  if (command == "dump") {
    if (files != 1) return UsageError(err, "dump takes one FILE");
    return Dump(parsed, platform, key, out, err);
  }
  if (command == "diff") {
    if (files != 2 || !parsed.output)
      return UsageError(err, "diff takes OLD, NEW and -o DELTA");
    return Diff(parsed, platform, key, err);
  }
  // info prints to `out` only, so -o is refused and not ignored.
  if (command == "info") {
    if (files != 1 || parsed.output) return UsageError(err, "info takes one FILE");
    return Info(parsed, platform, key, out, err);
  }
  // Reached only after the options have been checked, so a misspelt command with an unknown option
  // is reported for the option first.
  return UsageError(err, "unknown command " + command);
}

}  // namespace vellum::defs
