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

#include <string>

#include "tools/vellum/command_context.h"

namespace vellum::cli {

// The prefix Wine's own rule names: $WINEPREFIX, else ~/.wine when it
// exists, else "" (and always "" on Windows); absolute.
std::string WinesRulePrefix();
// Applies Wine's rule when neither --wine-prefix nor VELLUM_WINE_PREFIX
// names a prefix; called before the engine first reads the registry or the
// cookie folders (the prefix found is their machine, not its programs).
void UseWinesRegistryRule(const CommandContext& context);
// "" when `folder` holds a Wine prefix's registry (its system.reg); else
// the one line that says it is not a prefix: "DIR is not a Wine prefix (no
// system.reg)".
std::string NotAWinePrefix(const std::string& folder);
// "" when the engine read every file of its registry; else the one line
// that names the file it could not read or parse (unreadable or damaged).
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
// The one line for a change the engine refused with 170 (ERROR_BUSY): the
// prefix's Wine server holds the registry, how to stop it, nothing changed.
std::string HeldRegistryText(const std::string& registry);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_REGISTRY_IN_USE_H_
