// vellum defs, threats, version: what the loaded definitions hold and which
// versions run.
#include "tools/vellum/command_line.h"
#include "tools/vellum/commands.h"
#include "tools/vellum/exit_codes.h"
#include "tools/vellum/host_files.h"
#include "tools/vellum/json_writer.h"
#include "tools/vellum/record_fields.h"

namespace vellum::cli {

namespace {

// The version of this command: the project's version when the build names
// it, else the engine's (both come from the one project).
std::string CommandVersion() {
#if defined(VELLUM_COMMAND_VERSION)
  return VELLUM_COMMAND_VERSION;
#else
  return EngineSession::EngineVersion();
#endif
}

// Adds a separator only where one is missing: "/d" and "/d/" both give "/d/Vod.DAT". An empty
// folder gives the bare file name, which is relative to the current folder.
std::string DefinitionsFile(const std::string& data_folder) {
  std::string path = data_folder;
  if (!path.empty() && path.back() != '/' && path.back() != host::Separator()) {
    path += host::Separator();
  }
  return path + "Vod.DAT";
}

// No options and no operands; false after the usage error.
bool NoArguments(const CommandContext& context, const char* command, const Arguments& arguments,
                 int* exit_code) {
  // A CommandLine of its own, with nothing declared on it. *exit_code is written only when the
  // result is false, with what context.Usage returned; the message names just the first operand.
  CommandLine line;
  std::string error;
  if (!line.Parse(arguments, &error)) {
    *exit_code = context.Usage(error);
    return false;
  }
  if (!line.Operands().empty()) {
    *exit_code =
        context.Usage(std::string(command) + " takes no operands (" + line.Operands()[0] + ")");
    return false;
  }
  return true;
}

// The label is padded to 22 columns and a space follows, so values start in column 24. The longest
// label in use, "restricted addresses:", has 21 characters; one over 22 would push its value out
// of line.
void Row(const CommandContext& context, const char* label, const std::string& value) {
  std::fprintf(context.out, "%-22s %s\n", label, value.c_str());
}

}  // namespace

int RunDefs(const CommandContext& context, const Arguments& arguments) {
  // Only a starting value: NoArguments replaces it whenever it returns false.
  int exit_code = kExitError;
  if (!NoArguments(context, "defs", arguments, &exit_code)) return exit_code;
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  // Everything is read into locals before the output form is chosen, so the JSON and the text
  // report the same values.
  const std::string version = session->DefinitionsVersion();
  const std::string date = session->DefinitionsDate();
  const std::string engine = EngineSession::EngineVersion();
  const size_t threats = session->Variants().size();
  const size_t activex = session->ActiveXNames().size();
  const size_t zones = session->RestrictedZones().size();
  const size_t addresses = session->RestrictedAddresses().size();
  if (context.json) {
    JsonObject object;
    object.Add("schema", 1)
        .Add("type", "defs")
        .Add("data_folder", context.data_folder)
        .Add("definitions_file", DefinitionsFile(context.data_folder))
        .Add("definitions_version", version)
        .Add("definitions_date", date)
        .Add("engine_version", engine)
        .Add("threats", threats)
        .Add("activex_controls", activex)
        .Add("restricted_zones", zones)
        .Add("restricted_addresses", addresses);
    WriteJsonLine(context.out, object);
  } else {
    Row(context, "data folder:", context.data_folder);
    Row(context, "definitions file:", DefinitionsFile(context.data_folder));
    Row(context, "definitions version:", version);
    Row(context, "definitions date:", date);
    Row(context, "engine version:", engine);
    Row(context, "threats:", std::to_string(threats));
    Row(context, "ActiveX controls:", std::to_string(activex));
    Row(context, "restricted zones:", std::to_string(zones));
    Row(context, "restricted addresses:", std::to_string(addresses));
    // Needed only for the text rows, since WriteJsonLine flushes its own line.
    std::fflush(context.out);
  }
  return kExitClean;
}

// Prints one JSON object or one text line for each variant, with no enclosing array. A session
// without variants therefore prints nothing and still returns kExitClean.
int RunThreats(const CommandContext& context, const Arguments& arguments) {
  int exit_code = kExitError;
  if (!NoArguments(context, "threats", arguments, &exit_code)) return exit_code;
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  for (const std::string& name : session->Variants()) {
    const ThreatDescription description = session->Describe(name);
    // The split list serves both forms: JSON gets it as an array, while the text joins it again
    // with ", ".
    const std::vector<std::string> categories = SplitList(description.categories);
    if (context.json) {
      JsonObject object;
      object.Add("schema", 1)
          .Add("type", "threat")
          .Add("name", name)
          .Add("kind", description.kind)
          .Add("categories", categories)
          .Add("description", description.description);
      WriteJsonLine(context.out, object);
    } else {
      // Name "A", kind "b" and categories "c" and "d" give "A  b  (c, d)". An empty kind or an
      // empty list is left out together with its leading spaces, so a bare name has nothing
      // trailing.
      std::string line = name;
      if (!description.kind.empty()) line += "  " + description.kind;
      if (!categories.empty()) {
        line += "  (";
        for (size_t i = 0; i < categories.size(); ++i) {
          if (i > 0) line += ", ";
          line += categories[i];
        }
        line += ")";
      }
      // The line goes through "%s" because a percent sign in a name or category must not be read
      // as a format.
      std::fprintf(context.out, "%s\n", line.c_str());
    }
  }
  std::fflush(context.out);
  return kExitClean;
}

// Definitions that are absent or do not load are not an error here: the command still prints its
// own version and the engine's, and returns kExitClean.
int RunVersion(const CommandContext& context, const Arguments& arguments) {
  int exit_code = kExitError;
  if (!NoArguments(context, "version", arguments, &exit_code)) return exit_code;
  // The definitions of the data folder when it has some; the version alone
  // never prepares a folder or copies definitions.
  std::string definitions_version, definitions_date;
  if (host::IsRegularFile(DefinitionsFile(context.data_folder))) {
    std::string error;
    // Under the lock, as every reader of the folder: an update in another
    // command must not be seen half done.
    std::unique_ptr<EngineSession> session = EngineSession::Open(context.data_folder, &error);
    // If opening or loading fails, both strings stay empty, and the output below takes that as no
    // definitions. The text in `error` is not printed.
    if (session != nullptr && session->LoadDefinitions(&error)) {
      definitions_version = session->DefinitionsVersion();
      definitions_date = session->DefinitionsDate();
    }
  }
  const std::string command = CommandVersion();
  // Called on the class and not on a session, so the engine version is there even when no session
  // could be opened.
  const std::string engine = EngineSession::EngineVersion();
  if (context.json) {
    JsonObject object;
    object.Add("schema", 1)
        .Add("type", "version")
        .Add("command_version", command)
        .Add("engine_version", engine);
    // An empty version stands for definitions not loaded. Both fields are then written as null, so
    // a reader of the JSON finds the same keys in either case.
    if (definitions_version.empty()) {
      object.AddNull("definitions_version").AddNull("definitions_date");
    } else {
      object.Add("definitions_version", definitions_version)
          .Add("definitions_date", definitions_date);
    }
    WriteJsonLine(context.out, object);
  } else {
    std::fprintf(context.out, "vellum %s\n", command.c_str());
    std::fprintf(context.out, "engine %s\n", engine.c_str());
    if (definitions_version.empty()) {
      std::fprintf(context.out, "definitions: none loadable in %s\n", context.data_folder.c_str());
    } else {
      std::fprintf(context.out, "definitions %s (%s)\n", definitions_version.c_str(),
                   definitions_date.c_str());
    }
    std::fflush(context.out);
  }
  return kExitClean;
}

}  // namespace vellum::cli
