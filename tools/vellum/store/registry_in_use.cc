/*
 * Settles which registry the command works on and words what it says about that registry. The
 * choice is kept in the environment variable VELLUM_WINE_PREFIX: UseWinesRegistryRule may fill it
 * in, and RegistryInUse reads it afresh on each call. The result, an absolute folder or "", then
 * travels as plain text into the functions that name it, record it as a field or explain a refused
 * change. The rule therefore has to be applied before RegistryInUse is asked, or the answer would
 * be "" although a prefix would have been found.
 */
#include "tools/vellum/store/registry_in_use.h"

#include <cstdlib>

#include "tools/vellum/host/host_files.h"

namespace vellum::cli {

namespace {

// The space at the end belongs to the field: ParseRegistryField takes all that follows it as the
// folder, so a folder with spaces in its name comes back whole. Both words are stored in files,
// and changing either would make the fields already recorded unknown.
constexpr char kPrefixField[] = "wine-prefix ";
constexpr char kOwnField[] = "own";

// `text` as one word of a shell line: as it is when nothing in it is
// special to the shell, else in single quotes.
std::string ShellWord(const std::string& text) {
  // An empty text does not count as plain, so it becomes '' and stays a word of the line instead
  // of vanishing from it.
  bool plain = !text.empty();
  for (const char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' ||
                      c == ':' || c == '@' || c == '%';
    plain = plain && safe;
  }
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped within single quotes, so a quote in the text closes the quoted part,
  // adds an escaped quote and opens a new part: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string WinesRulePrefix() {
#ifndef _WIN32
  std::string prefix;
  // A variable that is set but empty counts as not set, and HOME is tried next. A folder named by
  // WINEPREFIX is taken without a look at the disk, while ~/.wine has to be there.
  if (const char* wine = std::getenv("WINEPREFIX"); wine != nullptr && *wine) {
    prefix = wine;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home &&
             host::IsDirectory(std::string(home) + "/.wine")) {
    prefix = std::string(home) + "/.wine";
  }
  if (!prefix.empty()) return host::AbsolutePath(prefix);
#endif
  return "";
}

void UseWinesRegistryRule(const std::string& wine_prefix) {
#ifndef _WIN32
  // A prefix given by the option or already in the environment wins, and then the scope variable
  // is left alone too.
  if (!wine_prefix.empty()) return;
  if (const char* set = std::getenv("VELLUM_WINE_PREFIX"); set != nullptr && *set) return;
  const std::string prefix = WinesRulePrefix();
  if (!prefix.empty()) {
    // The last argument makes setenv overwrite: the variable may be present but empty here, and 0
    // would keep it that way. The change holds for the whole process and must not run beside a
    // getenv in another thread.
    setenv("VELLUM_WINE_PREFIX", prefix.c_str(), 1);
    // The prefix found by this rule is the registry and the cookie
    // folders: a memory scan still sees every program of the machine.
    setenv("VELLUM_WINE_PREFIX_SCOPE", "registry", 1);
  }
#else
  (void)wine_prefix;
#endif
}

std::string NotAWinePrefix(const std::string& folder) {
  if (host::IsRegularFile(folder + "/system.reg")) return "";
  return folder + " is not a Wine prefix (no system.reg)";
}

std::string UnreadRegistryText(EngineSession& session) {
  const std::string file = session.UnreadableRegistryFile();
  if (file.empty()) return "";
  // The line names the one file and then ends with the usual text for code 13, so both refusals
  // say the same about what was left unchanged.
  return file + ": the registry file cannot be read or is damaged (check its permissions; Wine "
                "rewrites a damaged one when the prefix next runs); " +
         RegistryRefusalText(13, RegistryInUse());
}

std::string RegistryInUse() {
#ifndef _WIN32
  if (const char* set = std::getenv("VELLUM_WINE_PREFIX"); set != nullptr && *set) {
    return host::AbsolutePath(set);
  }
#endif
  return "";
}

std::string RegistryName(const std::string& registry) {
  if (!registry.empty()) return "the Wine prefix " + registry;
#ifdef _WIN32
  return "the system registry";
#else
  return "the engine's own registry";
#endif
}

std::string RegistryField(const std::string& registry) {
  return registry.empty() ? std::string(kOwnField) : kPrefixField + registry;
}

bool ParseRegistryField(const std::string& field, std::string* registry) {
  if (field == kOwnField) {
    registry->clear();
    return true;
  }
  const std::string prefix = kPrefixField;
  // The field must be longer than the prefix alone: "wine-prefix " with no folder would otherwise
  // give "", which stands for the engine's own registry. On false, *registry is left as it was.
  if (field.size() > prefix.size() && field.compare(0, prefix.size(), prefix) == 0) {
    *registry = field.substr(prefix.size());
    return true;
  }
  return false;
}

std::string StopWineServerLine(const std::string& prefix) {
  return "WINEPREFIX=" + ShellWord(prefix) + " wineserver -k";
}

std::string HeldRegistryText(const std::string& registry) {
  if (registry.empty()) {
    return "the registry refused the change (code 170: busy): nothing changed; try again later";
  }
  return "the Wine server of the prefix " + registry +
         " holds its registry (it would write its own copy back over any change), or whether "
         "one runs cannot be told, or a Wine program changed the registry meanwhile: stop it "
         "with `" + StopWineServerLine(registry) + "` and try again; nothing changed";
}

namespace {

// The registry file of the prefix that is a symbolic link, and what it
// points to; false when none is.
bool LinkedRegistryFile(const std::string& registry, std::string* file, std::string* target) {
  if (registry.empty()) return false;
  for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
    const std::string path = registry + "/" + name;
    const std::string resolved = host::ResolvedPath(path);
    // The folder is resolved as well, so a link higher up in the path does not count, only one at
    // the file itself. With /p a link to /data/p, system.reg resolves to /data/p/system.reg on
    // both sides and passes; a user.reg that leads to /data/other.reg differs and is reported.
    if (host::Exists(path) && resolved != host::ResolvedPath(registry) + "/" + name) {
      *file = path;
      *target = resolved;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string RegistryRefusalText(int32_t code, const std::string& registry) {
  if (code == 170) return HeldRegistryText(registry);
  if (code == 13) {
    return registry.empty()
               ? std::string("a file of the engine's own registry cannot be read whole "
                             "(damaged), and the engine never writes over it: nothing changed")
               : "a registry file of the Wine prefix " + registry +
                     " (system.reg, user.reg or userdef.reg) cannot be read whole (damaged, or "
                     "not in Wine's form: the registry scan names what it could not read), and "
                     "the engine never writes over one: nothing changed";
  }
  std::string file, target;
  // Code 5 has a text here only when a linked file is found on the disk now; any other cause of it
  // falls through to "".
  if (code == 5 && LinkedRegistryFile(registry, &file, &target)) {
    return file + " is a symbolic link (to " + target + "): the engine neither writes a " +
           "registry file through a link nor puts a plain file in its place; nothing changed";
  }
  return "";
}

std::string RegistryCodeCause(int32_t code, const std::string& registry) {
  const std::string text = "code " + std::to_string(code) + ": ";
  switch (code) {
    case 13: return text + "a registry file cannot be read whole (damaged)";
    case 170: return text + "the registry is in use";
    case 259: return text + "the value is no longer in its key (the registry changed since "
                            "the scan)";
    case 1018: return text + "the key was deleted, or the registry read again, while the "
                             "engine held it open (another program changed the registry)";
    default: break;
  }
  std::string file, target;
  if (code == 5 && LinkedRegistryFile(registry, &file, &target)) {
    return text + file + " is a symbolic link";
  }
  return "";
}

}  // namespace vellum::cli
