/*
 * Finds the data folder and gets it ready for use. DefaultDataFolder picks the path from the
 * platform and environment, PrepareDataFolder creates it if allowed and fills in missing
 * definitions, and BundledDefinitions supplies the file to copy. Failures come back as an empty
 * string or false, mostly with a message for the user.
 */
#include "tools/vellum/data_folder.h"

#include "tools/vellum/host_files.h"

namespace vellum::cli {

namespace {

constexpr const char* kDefinitionsName = "Vod.DAT";

// Adds a separator only when the folder does not end in one: on Linux "/srv" and "/srv/" both give
// "/srv/vellum". An empty folder gives the bare name, not a path at the root.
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
  // HOME=/home/user gives /home/user/.local/share/vellum. This is also reached when XDG_DATA_HOME
  // is set but relative.
  if (!home.empty()) return Join(Join(Join(home, ".local"), "share"), "vellum");
  *error = "neither XDG_DATA_HOME nor HOME is set: give the data folder with --defs DIR";
  return "";
#endif
}

std::string BundledDefinitions() {
  const std::string program = host::ProgramFolder();
  if (!program.empty()) {
    // The first regular file found wins, so a copy beside the program is preferred to the
    // installed one, and that one to the build tree's.
    const std::string beside = Join(Join(program, "sample-data"), kDefinitionsName);
    if (host::IsRegularFile(beside)) return beside;
    const std::string installed =
        Join(Join(Join(Join(program, ".."), "share"), "vellum"), kDefinitionsName);
    if (host::IsRegularFile(installed)) return installed;
  }
#if defined(VELLUM_BUILD_SAMPLE_DEFINITIONS)
  if (host::IsRegularFile(VELLUM_BUILD_SAMPLE_DEFINITIONS)) return VELLUM_BUILD_SAMPLE_DEFINITIONS;
#endif
  return "";
}

bool PrepareDataFolder(const std::string& folder, bool given_by_user, std::string* notice,
                       std::string* error) {
  notice->clear();
  if (!host::IsDirectory(folder)) {
    // Only a missing default folder may be created. A path that exists but is not a folder is
    // refused in either case.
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
  }
  const std::string definitions = Join(folder, kDefinitionsName);
  // Existence alone is enough here: whatever already has this name is left as it is, and its
  // content is not checked.
  if (host::Exists(definitions)) return true;
  const std::string bundled = BundledDefinitions();
  if (bundled.empty()) {
    *error = "no definitions in " + folder + ": put a Vod.DAT there (vellum-defs compile makes one)";
    return false;
  }
  std::string why;
  // Copies to a name just found to be absent; the notice is set only after the copy has succeeded.
  if (!host::CopyNewFile(bundled, definitions, &why)) {
    *error = "the sample definitions could not be copied into " + folder + " (" + why +
             "): put a Vod.DAT there";
    return false;
  }
  *notice = "no definitions in " + folder + ": copied the bundled sample definitions there";
  return true;
}

std::string QuarantineFolder(const std::string& data_folder) {
  return Join(data_folder, "quarantine");
}

}  // namespace vellum::cli
