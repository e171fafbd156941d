// Which registry the command's registry work acts on, and how the command
// names it. On Linux the engine's registry is the Wine prefix that
// VELLUM_WINE_PREFIX names (--wine-prefix sets it); without the option the
// registry commands follow Wine's own rule: $WINEPREFIX, else ~/.wine when
// it exists, else the engine's own emulated registry. On Windows it is the
// system's registry.
//
// A registry is held as a text: the prefix's absolute folder, or "" for the
// engine's own registry (the emulated one on Linux, the system's on
// Windows). The detection state and the quarantine catalogue record it with
// each registry trace, so that an action never lands in another registry
// than the one the trace was found in.
#ifndef VELLUM_TOOLS_VELLUM_REGISTRY_IN_USE_H_
#define VELLUM_TOOLS_VELLUM_REGISTRY_IN_USE_H_

#include <cstdint>
#include <string>

#include "tools/vellum/session/engine_session.h"

namespace vellum::cli {

// The prefix Wine's own rule names: $WINEPREFIX, else ~/.wine when it
// exists, else "" (and always "" on Windows); absolute.
std::string WinesRulePrefix();
// Applies Wine's rule when neither --wine-prefix (`wine_prefix`, "" when
// not given) nor VELLUM_WINE_PREFIX names a prefix; called before the engine first reads the registry or the
// cookie folders (the prefix found is their machine, not its programs).
void UseWinesRegistryRule(const std::string& wine_prefix);
// "" when `folder` holds a Wine prefix's registry (its system.reg); else
// the one line that says it is not a prefix: "DIR is not a Wine prefix (no
// system.reg)".
std::string NotAWinePrefix(const std::string& folder);
// "" when the engine read every file of its registry, even in part; else the
// one line with which an action refuses, naming the file it could not read
// at all (unreadable or damaged). A scan reads on: the registry scan lists
// such a file among what it could not read.
std::string UnreadRegistryText(EngineSession& session);
// The registry the engine acts on now.
std::string RegistryInUse();
// "the Wine prefix /home/me/.wine", "the engine's own registry" (Linux),
// "the system registry" (Windows).
std::string RegistryName(const std::string& registry);
// The field that records a registry in the command's files ("wine-prefix
// DIR" or "own"), and back; false for a field this version does not know.
std::string RegistryField(const std::string& registry);
bool ParseRegistryField(const std::string& field, std::string* registry);
// The shell line that stops the Wine server of `prefix`:
// "WINEPREFIX=DIR wineserver -k" (DIR quoted for the shell when it needs).
std::string StopWineServerLine(const std::string& prefix);
// The one line for a change the engine refused with 170 (ERROR_BUSY): the
// prefix's Wine server holds the registry (or cannot be told from none, or
// a Wine program changed the registry meanwhile), how to stop it, nothing
// changed.
std::string HeldRegistryText(const std::string& registry);
// The one line for a change of `registry` the engine refused as a whole,
// having changed nothing: 170 (HeldRegistryText), 13 (a registry file that
// cannot be read, which is never written over) and 5 when a registry file
// of the prefix is a symbolic link (never replaced); "" for any other code.
std::string RegistryRefusalText(int32_t code, const std::string& registry);
// The cause of a registry action's code in words ("code 259: ..."), for the
// codes that mean something of their own there (1018, 259, the refusals);
// "" for the others, which mean what they mean for files.
std::string RegistryCodeCause(int32_t code, const std::string& registry);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_REGISTRY_IN_USE_H_
