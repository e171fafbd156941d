/*
 * Settles which registry the command works on and turns that choice into text. The choice travels
 * through the process environment: UseWinesRegistryRule writes VELLUM_WINE_PREFIX and
 * RegistryInUse reads it back as an absolute folder, so the first has to run before the second for
 * Wine's default prefix to count. An empty string stands for the engine's own registry throughout,
 * and the field functions carry that text into a record and back.
 */
#include "tools/vellum/registry_in_use.h"

#include <cstdlib>

#include "tools/vellum/host_files.h"

namespace vellum::cli {

namespace {

// The trailing space belongs to the marker: ParseRegistryField strips exactly this text, so writer
// and reader must share the constant.
constexpr char kPrefixField[] = "wine-prefix ";
constexpr char kOwnField[] = "own";

// `text` as one word of a shell line: as it is when nothing in it is
// special to the shell, else in single quotes.
std::string ShellWord(const std::string& text) {
  // Empty text starts as not plain, so it becomes '' and still counts as a word.
  bool plain = !text.empty();
  for (const char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' ||
                      c == ':' || c == '@' || c == '%';
    plain = plain && safe;
  }
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds \' and
  // opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string WinesRulePrefix() {
#ifndef _WIN32
  std::string prefix;
  // A variable that is set but empty counts as unset. WINEPREFIX is taken without a look at the
  // disk, while ~/.wine must be a folder.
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

void UseWinesRegistryRule(const CommandContext& context) {
#ifndef _WIN32
  if (!context.wine_prefix.empty()) return;
  if (const char* set = std::getenv("VELLUM_WINE_PREFIX"); set != nullptr && *set) return;
  const std::string prefix = WinesRulePrefix();
  if (!prefix.empty()) {
    // The 1 overwrites: a VELLUM_WINE_PREFIX that is set but empty passes the test above and must
    // still be replaced.
    setenv("VELLUM_WINE_PREFIX", prefix.c_str(), 1);
    // The prefix found by this rule is the registry and the cookie
    // folders: a memory scan still sees every program of the machine.
    setenv("VELLUM_WINE_PREFIX_SCOPE", "registry", 1);
  }
#else
  (void)context;
#endif
}

std::string NotAWinePrefix(const std::string& folder) {
  if (host::IsRegularFile(folder + "/system.reg")) return "";
  return folder + " is not a Wine prefix (no system.reg)";
}

std::string UnreadRegistryText(EngineSession& session) {
  const std::string file = session.UnreadableRegistryFile();
  if (file.empty()) return "";
  return file + ": the registry file cannot be read or is damaged (check its permissions; Wine "
                "rewrites a damaged one when the prefix next runs): the registry was not read";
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
  // The size test refuses a marker with no folder after it, which would otherwise read back as "",
  // the engine's own registry.
  if (field.size() > prefix.size() && field.compare(0, prefix.size(), prefix) == 0) {
    *registry = field.substr(prefix.size());
    return true;
  }
  return false;
}

std::string HeldRegistryText(const std::string& registry) {
  if (registry.empty()) {
    return "the registry refused the change (code 170: busy): nothing changed; try again later";
  }
  return "the Wine server of the prefix " + registry +
         " holds its registry (it would write its own copy back over any change): stop it "
         "with `WINEPREFIX=" + ShellWord(registry) +
         " wineserver -k` and try again; nothing changed";
}

}  // namespace vellum::cli
