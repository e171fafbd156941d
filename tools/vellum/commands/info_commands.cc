// vellum defs, threats, version: what the loaded definitions hold and which
// versions run.
#include <memory>

#include "tools/vellum/commands/commands.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/fields/record_fields.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/detection_output.h"
#include "tools/vellum/output/json_lines.h"
#include "tools/vellum/store/feed_manifest.h"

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

// Adds a separator only where one is lacking: "data" and "data/" both give one separator before
// Vod.DAT. An empty folder gives the bare file name, which is relative to the current directory.
std::string DefinitionsFile(const std::string& data_folder) {
  std::string path = data_folder;
  // '/' is tested beside the host's own separator, so a folder typed with a trailing '/' gets no
  // second one where the two differ.
  if (!path.empty() && path.back() != '/' && path.back() != host::Separator()) {
    path += host::Separator();
  }
  return path + "Vod.DAT";
}

// No options and no operands; false after the usage error.
bool NoArguments(const CommandContext& context, const char* command,
                 const std::vector<std::string>& operands, int* exit_code) {
  // Only the first stray operand is named in the message. On success `*exit_code` is left as the
  // caller set it.
  if (!operands.empty()) {
    *exit_code =
        context.Usage(std::string(command) + " takes no operands (" + operands[0] + ")");
    return false;
  }
  return true;
}

// Pads the label to 22 columns, so the values line up. The longest label used here, "restricted
// addresses:", has 21 characters; one over 22 would not be cut but would push its value to the
// right.
void Row(const CommandContext& context, const char* label, const std::string& value) {
  std::fprintf(context.out, "%-22s %s\n", label, value.c_str());
}

// Collects every value before it prints, so that the JSON object and the text rows show the same
// facts. A new value belongs in both branches.
int RunDefs(const CommandContext& context, const std::vector<std::string>& arguments) {
  int exit_code = kExitError;
  if (!NoArguments(context, "defs", arguments, &exit_code)) return exit_code;
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  const std::string version = session->DefinitionsVersion();
  const std::string date = session->DefinitionsDate();
  const std::string engine = EngineSession::EngineVersion();
  const size_t threats = session->Variants().size();
  const size_t activex = session->ActiveXNames().size();
  const size_t zones = session->RestrictedZones().size();
  const size_t addresses = session->RestrictedAddresses().size();
  // The local layer of imported feeds: its file, what the load did with it
  // and the feeds the feed list names.
  FeedManifest manifest(context.data_folder);
  std::string manifest_error;
  const bool listed = manifest.Load(&manifest_error);
  // An unreadable feed list is reported but does not end the command: the definitions are still
  // shown, and `listed` turns the exit code into an error at the end.
  if (!listed) context.Fail(manifest_error);
  std::vector<std::string> feeds;
  for (const FeedEntry& feed : manifest.Feeds()) feeds.push_back(feed.name);
  const std::string layer_state = session->LocalLayerState();
  if (context.json) {
    JsonObject object = JsonLine("defs");
    object["data_folder"] = context.data_folder;
    object["definitions_file"] = DefinitionsFile(context.data_folder);
    object["definitions_version"] = version;
    object["definitions_date"] = date;
    object["engine_version"] = engine;
    object["threats"] = threats;
    object["activex_controls"] = activex;
    object["restricted_zones"] = zones;
    object["restricted_addresses"] = addresses;
    JsonObject layer = JsonObject::object();
    layer["file"] = manifest.LayerPath();
    layer["state"] = layer_state;
    layer["feeds"] = feeds;
    object["local_layer"] = std::move(layer);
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
    // The state "none" stands alone, without a path. Otherwise the row is the layer's path with
    // the state in brackets, and feeds a and b add ", feeds: a, b".
    std::string layer =
        layer_state == "none" ? "none" : manifest.LayerPath() + " (" + layer_state + ")";
    if (!feeds.empty()) {
      layer += ", feeds: ";
      for (size_t i = 0; i < feeds.size(); ++i) layer += (i == 0 ? "" : ", ") + feeds[i];
    }
    Row(context, "local layer:", layer);
    std::fflush(context.out);
  }
  // The || binds before the ?:, so either a refused local layer or an unread feed list gives the
  // error code, although the full report was printed.
  return session->LocalLayerRefused() || !listed ? kExitError : kExitClean;
}

// Prints one line or object for each variant of the session. As in RunDefs, a feed list that fails
// to load costs the exit code but not the listing.
int RunThreats(const CommandContext& context, const std::vector<std::string>& arguments) {
  int exit_code = kExitError;
  if (!NoArguments(context, "threats", arguments, &exit_code)) return exit_code;
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  // Loaded once, ahead of the loop, because every threat name is looked up in it.
  FeedManifest manifest(context.data_folder);
  std::string manifest_error;
  const bool listed = manifest.Load(&manifest_error);
  if (!listed) context.Fail(manifest_error);
  for (const std::string& name : session->Variants()) {
    const ThreatDescription description = session->Describe(name);
    const std::vector<std::string> feeds = manifest.FeedsOfThreat(name);
    const std::vector<std::string> categories = SplitList(description.categories);
    if (context.json) {
      JsonObject object = JsonLine("threat");
      object["name"] = name;
      object["kind"] = description.kind;
      object["categories"] = categories;
      object["description"] = description.description;
      // The key is left out, not set to an empty array, when no feed names the threat;
      // "categories" is there even when empty.
      if (!feeds.empty()) object["feeds"] = feeds;
      WriteJsonLine(context.out, object);
    } else {
      // Empty parts leave no gap. Name X, kind K, categories a and b and feed f give "X  K  (a, b)
      // feed f"; without kind and categories it is "X  feed f".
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
      for (size_t i = 0; i < feeds.size(); ++i)
        line += (i == 0 ? "  feed " : ", ") + feeds[i];
      std::fprintf(context.out, "%s\n", line.c_str());
    }
  }
  std::fflush(context.out);
  return session->LocalLayerRefused() || !listed ? kExitError : kExitClean;
}

int RunVersion(const CommandContext& context, const std::vector<std::string>& arguments) {
  int exit_code = kExitError;
  if (!NoArguments(context, "version", arguments, &exit_code)) return exit_code;
  // The definitions of the data folder when it has some; the version alone
  // never prepares a folder or copies definitions.
  std::string definitions_version, definitions_date;
  if (host::IsRegularFile(DefinitionsFile(context.data_folder))) {
    // The error text is not shown: a failed open or load leaves both strings empty, which the
    // output below reports as no definitions, and the exit code stays 0.
    std::string error;
    // Under the lock, as every reader of the folder: an update in another
    // command must not be seen half done.
    std::unique_ptr<EngineSession> session =
        EngineSession::Open(context.data_folder, &error);
    // The session ends with this block, so the texts are kept in strings declared outside it.
    if (session != nullptr && session->LoadDefinitions(&error)) {
      definitions_version = session->DefinitionsVersion();
      definitions_date = session->DefinitionsDate();
    }
  }
  const std::string command = CommandVersion();
  const std::string engine = EngineSession::EngineVersion();
  if (context.json) {
    JsonObject object = JsonLine("version");
    object["command_version"] = command;
    object["engine_version"] = engine;
    // The version alone decides for both fields: when it is empty the date is null as well.
    const bool none = definitions_version.empty();
    object["definitions_version"] = none ? JsonObject() : JsonObject(definitions_version);
    object["definitions_date"] = none ? JsonObject() : JsonObject(definitions_date);
    WriteJsonLine(context.out, object);
  } else {
    std::fprintf(context.out, "vellum %s\n", command.c_str());
    std::fprintf(context.out, "engine %s\n", engine.c_str());
    if (definitions_version.empty()) {
      std::fprintf(context.out, "definitions: none loadable in %s\n",
                   context.data_folder.c_str());
    } else {
      std::fprintf(context.out, "definitions %s (%s)\n", definitions_version.c_str(),
                   definitions_date.c_str());
    }
    std::fflush(context.out);
  }
  return kExitClean;
}

}  // namespace

void DeclareInfoCommands(CommandLine& line) {
  using Run = int (*)(const CommandContext&, const std::vector<std::string>&);
  // The first pair spells out its type, from which the list's element type is deduced; the other
  // rows can then be plain braces. A new command of this shape needs only a row here.
  for (const auto& [name, run] : {std::pair<const char*, Run>{"defs", RunDefs},
                                  {"threats", RunThreats},
                                  {"version", RunVersion}}) {
    // Each command gets its own vector. The parser fills it through the raw pointer, and the
    // runner's shared pointer keeps it alive until then.
    auto operands = std::make_shared<std::vector<std::string>>();
    // `run = run` copies the function pointer into the lambda, which outlives the list this loop
    // walks; before C++20 a structured binding cannot be captured by its plain name.
    line.Add(name, operands.get(), [operands, run = run](const CommandContext& context) {
      return run(context, *operands);
    });
  }
}

}  // namespace vellum::cli
