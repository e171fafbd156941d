/*
 * Settles where the command's data lives and gets that folder ready for the engine.
 * DefaultDataFolder picks the path, EnsureDataFolder makes it exist, and ProvideDefinitions can
 * then copy the samples found by BundledDefinitions into it. RemoveLeftoverTemporaries clears up
 * after commands that were ended early, while UnappliedDelta and WhyFolderCannotBeWritten look for
 * the cause of a problem afterwards. No state is held in memory between calls: each function looks
 * at the file system afresh, and temporaries are recognised by their names alone.
 */
#include "tools/vellum/store/data_folder.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "tools/vellum/host/host_files.h"
#include "tools/vellum/store/quarantine_catalogue.h"

namespace vellum::cli {

namespace {

constexpr const char* kDefinitionsName = "Vod.DAT";
// Has to match the mark in the names host::FreshNameBeside makes. Otherwise leftovers would stay,
// and one ending in four digits would pass for a delta file.
constexpr const char* kTemporaryMark = ".vellum-";

// A name that ends in ".vellum-" and a number, with or without ".ase": a
// temporary of the command (host::FreshNameBeside).
bool IsCommandTemporary(const std::string& name) {
  std::string rest = name;
  if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".ase") == 0) {
    rest.resize(rest.size() - 4);
  }
  // The last mark counts, and text must stand before it: "detections.dat.vellum-12" and
  // "a.vellum-12.ase" are temporaries, while ".vellum-12" and "a.vellum-" are not.
  const size_t mark = rest.rfind(kTemporaryMark);
  if (mark == std::string::npos || mark == 0) return false;
  const std::string number = rest.substr(mark + std::strlen(kTemporaryMark));
  if (number.empty()) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A delta file is named by its version text, which ends in a four-digit
// sequence number.
bool IsDeltaName(const std::string& name) {
  // Temporaries are ruled out first because "Vod.DAT.vellum-1234" also ends in four digits. The
  // minimum of five characters demands some text before the number, so a bare "0001" is no delta.
  if (name.size() < 5 || IsCommandTemporary(name)) return false;
  for (size_t i = name.size() - 4; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Adds a separator only where the folder does not end in one, so "data/" and "data" both lead to
// one separator before the name. An empty folder gives the bare name, which is relative to the
// current directory.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '/' || last == host::Separator()) return folder + name;
  return folder + host::Separator() + name;
}

}  // namespace

std::string DefaultDataFolder(std::string* error) {
#if defined(_WIN32)
  const std::string program = host::ProgramFolder();
  if (program.empty()) {
    *error = "the folder of the program is unknown: give the data folder with --defs DIR";
  }
  return program;
#else
  const std::string data_home = host::Environment("XDG_DATA_HOME");
  // The base directory rules: a relative XDG_DATA_HOME is ignored.
  if (!data_home.empty() && data_home[0] == '/') return Join(data_home, "vellum");
  const std::string home = host::Environment("HOME");
  if (!home.empty()) return Join(Join(Join(home, ".local"), "share"), "vellum");
  *error = "neither XDG_DATA_HOME nor HOME is set: give the data folder with --defs DIR";
  return "";
#endif
}

std::string BundledDefinitions() {
  const std::string program = host::ProgramFolder();
  if (!program.empty()) {
    const std::string beside = Join(Join(program, "sample-data"), kDefinitionsName);
    if (host::IsRegularFile(beside)) return beside;
    const std::string installed =
        Join(Join(Join(Join(program, ".."), "share"), "vellum"), kDefinitionsName);
    if (host::IsRegularFile(installed)) return installed;
  }
#if defined(VELLUM_BUILD_SAMPLE_DEFINITIONS)
  // The path is fixed when the program is built, so it is checked at run time: the build tree may
  // be gone by then.
  if (host::IsRegularFile(VELLUM_BUILD_SAMPLE_DEFINITIONS))
    return VELLUM_BUILD_SAMPLE_DEFINITIONS;
#endif
  return "";
}

bool EnsureDataFolder(const std::string& folder, bool given_by_user, std::string* error) {
  if (host::IsDirectory(folder)) return true;
  // Reached when the path is no directory. If something else occupies it, even a default folder is
  // refused, so creation is only tried on a path where nothing was found.
  if (given_by_user || host::Exists(folder)) {
    *error = host::Exists(folder)
                 ? folder + ": not a folder (give a folder with --defs DIR)"
                 : folder + ": no such folder (create it or leave out --defs)";
    return false;
  }
  std::string why;
  if (!host::MakeDirectories(folder, &why)) {
    *error = "the data folder " + folder + " could not be created (" + why +
             "): give another with --defs DIR";
    return false;
  }
  return true;
}

bool ProvideDefinitions(const std::string& folder, std::string* notice,
                        std::string* error) {
  // Cleared first, so that text in it after the call means this call copied the samples.
  notice->clear();
  const std::string definitions = Join(folder, kDefinitionsName);
  // Tests for existence, not for a regular file: whatever bears the name keeps the samples out.
  if (host::Exists(definitions)) return true;
  // Vod.DAT.BKP without Vod.DAT is a rewrite that stopped between its two
  // renames: the engine puts the backup back when it loads. Real
  // definitions in any form are never replaced by the samples.
  for (const std::string& name : host::ListFolder(folder)) {
    if (name == std::string(kDefinitionsName) + ".BKP" ||
        name == std::string(kDefinitionsName) + ".TMP" || IsDeltaName(name)) {
      return true;
    }
  }
  const std::string bundled = BundledDefinitions();
  if (bundled.empty()) {
    *error = "no definitions in " + folder +
             ": put a Vod.DAT there (vellum-defs compile makes one)";
    return false;
  }
  std::string why;
  if (!host::CopyNewFile(bundled, definitions, &why)) {
    *error = "the sample definitions could not be copied into " + folder + " (" + why +
             "): put a Vod.DAT there";
    return false;
  }
  *notice =
      "no definitions in " + folder + ": copied the bundled sample definitions there";
  return true;
}

// Works in three places: the data folder, the quarantine folder, and the folder of an unfinished
// restore's target. The caller must hold the lock because the temporaries of a command still at
// work have the same form of name and would be deleted too.
void RemoveLeftoverTemporaries(const std::string& folder) {
  for (const std::string& name : host::ListFolder(folder)) {
    if (IsCommandTemporary(name) && (name.rfind("detections.dat.", 0) == 0 ||
                                     name.rfind("detections.state.", 0) == 0)) {
      host::RemoveFile(Join(folder, name));
    }
  }
  QuarantineCatalogue catalogue(folder);
  std::string error;
  // Returning here also leaves the restore record in place, so a later run can still find the
  // staging file.
  if (!catalogue.Load(&error)) return;  // nothing is deleted blindly
  std::set<std::string> kept;
  for (const CatalogueEntry& entry : catalogue.Entries()) {
    // Catalogued files are protected by name even when they look like temporaries: an entry for
    // "a.vellum-3" keeps both "a.vellum-3" and "a.vellum-3.ase".
    kept.insert(host::BaseName(entry.quarantine_file));
    kept.insert(host::BaseName(entry.quarantine_file) + ".ase");
  }
  for (const std::string& name : host::ListFolder(catalogue.Folder())) {
    if (IsCommandTemporary(name) && kept.count(name) == 0) {
      host::RemoveFile(Join(catalogue.Folder(), name));
    }
  }
  // A restore that was ended may have left its staging file beside the
  // target: the target's name, ".vellum-" and a number.
  const std::string pending = RestorePendingRecord(catalogue.Folder());
  std::string target;
  if (!host::ReadWholeFile(pending, &target)) return;
  while (!target.empty() && (target.back() == '\n' || target.back() == '\r'))
    target.pop_back();
  const std::string target_folder = host::FolderOf(target);
  const std::string base = host::BaseName(target);
  if (!base.empty() && !target_folder.empty() &&
      host::FirstLinkOnPath(target_folder).empty()) {
    // Reached only when no link was found on the way to the target's folder, so nothing is deleted
    // through one. For a target "a.txt" this removes "a.txt.vellum-7" but leaves "a.txt" and
    // "b.txt.vellum-7".
    for (const std::string& name : host::ListFolder(target_folder)) {
      if (IsCommandTemporary(name) && name.rfind(base + kTemporaryMark, 0) == 0) {
        host::RemoveFile(Join(target_folder, name));
      }
    }
  }
  // Deleted last: if this cleanup is itself cut short, the record still names the target for the
  // next run.
  host::RemoveFile(pending);
}

std::string WhyFolderCannotBeWritten(const std::string& folder) {
  const std::string probe = host::FreshNameBeside(Join(folder, "write-check"));
  std::string error;
  // Writes real bytes because a full disk may still allow an empty file to be created.
  if (!host::WriteFileAtomically(probe, std::string(4096, '\0'), &error)) return error;
  host::RemoveFile(probe);
  return "";
}

std::string UnappliedDelta(const std::string& folder, const std::string& version) {
  if (version.size() < 4) return "";
  int number = 0;
  for (size_t i = version.size() - 4; i < version.size(); ++i) {
    if (version[i] < '0' || version[i] > '9') return "";
    number = number * 10 + (version[i] - '0');
  }
  char next[16];
  // Padding to four digits keeps the form of the version text: one ending in "0107" gives 107,
  // then 108, and so looks for a name ending in "0108".
  std::snprintf(next, sizeof next, "%04d", number + 1);
  const std::string name = version.substr(0, version.size() - 4) + next;
  // The version text becomes a file name here, so separators, a colon and ".." are turned away to
  // keep the path inside the folder.
  if (name.find_first_of("/\\:") != std::string::npos ||
      name.find("..") != std::string::npos) {
    return "";
  }
  const std::string path = Join(folder, name);
  return host::IsRegularFile(path) ? path : "";
}

std::string QuarantineFolder(const std::string& data_folder) {
  return Join(data_folder, "quarantine");
}

std::string RestorePendingRecord(const std::string& quarantine_folder) {
  return quarantine_folder + host::Separator() + "restoring";
}

}  // namespace vellum::cli
