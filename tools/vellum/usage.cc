/*
 * Holds the whole help text as one constant and prints it to the stream the caller picks, with the
 * program's name put in. PrintUsage copies the constant, replaces the marker in the copy by plain
 * string search and writes the result in one call, so the text goes through no printf formatting.
 * Nothing here is built from the command declarations: a command, option or JSON field changed
 * elsewhere has to be changed here by hand.
 */
#include "tools/vellum/usage.h"

namespace vellum::cli {

namespace {

// Adjacent literals join into one string, so each line carries its own newline. The marker `%1$s`
// is the sole part replaced; names such as $WINEPREFIX and $XDG_DATA_HOME are printed as they
// stand. The JSON field lists have to match the keys the commands write: the trust line, for
// example, names threat, trusted and changed, as ShowTrust does.
constexpr const char* kUsage =
    "usage: %1$s [--defs DIR] [--json] [--quiet] [--wine-prefix DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "Scans for spyware with the Vellum engine.\n"
    "\n"
    "Commands:\n"
    "  scan [PATH...]          scan folders (with their subfolders) and files;\n"
    "                          no PATH and no --memory/--cookies/--registry: the\n"
    "                          current folder (with --wine-prefix: the prefix's\n"
    "                          drive_c, its registry and its user's cookies)\n"
    "      --no-recursive        leave out the subfolders\n"
    "      --memory              scan the running programs too\n"
    "      --modules WHICH       with --memory: main (each program's executable),\n"
    "                            hosts (the default: also every module of\n"
    "                            rundll32.exe, svchost.exe, iexplore.exe) or all\n"
    "      --cookies             scan the browsers' cookies too\n"
    "      --registry            scan the registry too (on Linux a Wine prefix:\n"
    "                            --wine-prefix, else $WINEPREFIX, else ~/.wine)\n"
    "      --action ACTION       report (the default), quarantine or remove each\n"
    "                            file detection\n"
    "      --quarantine-dir DIR  where --action quarantine puts the sealed copies\n"
    "      --threads N           threads for the folder scans, 1 to 64\n"
    "      --no-cache            read every file: the digest cache is neither\n"
    "                            read nor written\n"
    "  list                    the detections of the last scan\n"
    "  quarantine ID [--to FILE]\n"
    "                          seal a detected file away in the quarantine\n"
    "  remove ID               delete a detected file\n"
    "  restore ID | restore QUARANTINE_FILE PATH [--force]\n"
    "                          bring a quarantined file back\n"
    "  quarantined             the files in the quarantine\n"
    "  trust NAME              let scans pass over the threat NAME\n"
    "  untrust NAME            let scans find the threat NAME again\n"
    "  trusted                 the trusted threats\n"
    "  defs                    the data folder and what its definitions hold\n"
    "  threats                 the threats of the definitions\n"
    "  version                 the versions of the command, engine and definitions\n"
    "  cache clear             drop the digest cache (the digests of the files\n"
    "                          scanned before, so a rescan reads only what changed)\n"
    "  help                    this text\n"
    "\n"
    "Options of every command:\n"
    "  --defs DIR   the data folder (default: $XDG_DATA_HOME/vellum, else\n"
    "               ~/.local/share/vellum; on Windows, the program's folder).\n"
    "               A folder without definitions (Vod.DAT) gets the bundled\n"
    "               sample definitions.\n"
    "  --json       JSON Lines on standard output: one object per line\n"
    "  --quiet      no progress and no notices on standard error\n"
    "  --wine-prefix DIR  (Linux) the registry is that Wine prefix's; stop its\n"
    "               wineserver (wineserver -k) for changes to it\n"
    "\n"
    "Exit status: 0 nothing found, 1 something found, 2 an error (or nothing\n"
    "found but part of a tree could not be read).\n"
    "\n"
    "JSON Lines: every object has \"schema\": 1 and a \"type\":\n"
    "  detection  (scan, list) id, kind, kind_code, path, name, location,\n"
    "             threats, discovered (UTC), discovered_time (seconds since 1970),\n"
    "             auto_status, action, quarantine_file; after scan --action:\n"
    "             outcome {action, done, message, quarantine_file}\n"
    "  summary    (scan, last line) files, bytes, detections, seconds, action,\n"
    "             errors, unread, interrupted, exit_code\n"
    "  error      (scan) path, reason: an entry a folder scan could not read;\n"
    "             unlisted: how many more were not listed\n"
    "  defs       data_folder, definitions_file, definitions_version,\n"
    "             definitions_date, engine_version, threats, activex_controls,\n"
    "             restricted_zones, restricted_addresses\n"
    "  threat     (threats) name, kind, categories, description\n"
    "  trust      (trust, untrust) threat, trusted, changed\n"
    "  trusted    (trusted) threat\n"
    "  cache      (cache clear) action, file, removed\n"
    "  version    command_version, engine_version, definitions_version,\n"
    "             definitions_date\n"
    "Kinds: file-digest, file-rule, process, startup-value, registry-key,\n"
    "class-key, uninstall-entry, cookie, registry-value.\n";

}  // namespace

// An empty `program` just drops the marker. The flush hands the text on before the caller
// continues, even when the stream is a buffered pipe.
void PrintUsage(std::FILE* stream, const std::string& program) {
  // One substitution of the program's name wherever "%1$s" stands.
  std::string text = kUsage;
  const std::string marker = "%1$s";
  // The marker stands at offset 7, after "usage: ". With the program name vellum its 4 characters
  // become 6, the search resumes at 13, finds no other marker and the loop ends.
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), program);
    // Steps over the inserted name. If the name itself held the marker, searching again from the
    // same place would find it once more and the loop would grow the text without end.
    at += program.size();
  }
  // fputs takes the text as it is, so a percent sign in the program's name is printed and not read
  // as a format.
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

}  // namespace vellum::cli
