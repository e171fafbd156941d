// vellum trust NAME, untrust NAME, trusted: the threats a scan passes over.
// The engine keeps the trusted names in the data folder.
#include <algorithm>
#include <memory>

#include "tools/vellum/commands/commands.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/output/json_lines.h"
#include "tools/vellum/store/data_folder.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// The one threat name of trust and untrust; false after the usage error.
bool ThreatOperand(const CommandContext& context, const char* command,
                   const std::vector<std::string>& operands, std::string* name,
                   int* exit_code) {
  // An empty name is refused like a missing one. On success only *name is set; on failure only
  // *exit_code, which the caller returns as it is.
  if (operands.size() != 1 || operands[0].empty()) {
    *exit_code = context.Usage(std::string(command) +
                               " takes one threat name (vellum threats lists them)");
    return false;
  }
  *name = operands[0];
  return true;
}

// The JSON form leaves `text` out and gives the same facts as fields; `changed` is false when the
// command found nothing to do, such as trusting a name twice.
void ShowTrust(const CommandContext& context, const std::string& name, bool trusted,
               bool changed, const std::string& text) {
  if (context.json) {
    JsonObject object = JsonLine("trust");
    object["threat"] = name;
    object["trusted"] = trusted;
    object["changed"] = changed;
    WriteJsonLine(context.out, object);
  } else {
    std::fprintf(context.out, "%s\n", text.c_str());
    std::fflush(context.out);
  }
}

// Matches the whole name exactly and fetches the list anew on each call, so a result describes the
// list at that moment only.
bool IsTrusted(EngineSession& session, const std::string& name) {
  const std::vector<std::string> trusted = session.Trusted();
  return std::find(trusted.begin(), trusted.end(), name) != trusted.end();
}

int RunTrust(const CommandContext& context, const std::vector<std::string>& arguments) {
  std::string name;
  int exit_code = kExitError;
  if (!ThreatOperand(context, "trust", arguments, &name, &exit_code)) return exit_code;
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  // Must be read before TrustThreat: afterwards the name is on the list either way, and "already
  // trusted" could not be told from a new entry.
  const bool before = IsTrusted(*session, name);
  const int32_t result = session->TrustThreat(name);
  if (result == VELLUM_TRUST_UNKNOWN) {
    // The engine gives the same code when the trust file cannot be saved.
    const std::vector<std::string> threats = session->Variants();
    // A name the definitions do list cannot be unknown, so here the code means the failed save.
    // Any other name falls through to the "no threat named" message.
    if (std::find(threats.begin(), threats.end(), name) != threats.end()) {
      const std::string why = WhyFolderCannotBeWritten(context.data_folder);
      return context.Fail("the trust list in " + context.data_folder +
                          " could not be saved" +
                          (why.empty() ? std::string(" (check the folder's permissions)")
                                       : " (" + why + ")") +
                          ": " + name + " is not trusted");
    }
    return context.Fail("no threat named " + name +
                        " in the definitions (vellum threats lists them)");
  }
  if (result != VELLUM_TRUST_OK) {
    return context.Fail("the engine refused to trust " + name + " (code " +
                        std::to_string(result) + ")");
  }
  // Trusting a name a second time is a success too: the exit code is the same, and only `changed`
  // and the text differ.
  ShowTrust(context, name, true, !before,
            before ? name + " was already trusted"
                   : "trusted " + name + ": scans pass over it");
  return kExitClean;
}

int RunUntrust(const CommandContext& context, const std::vector<std::string>& arguments) {
  std::string name;
  int exit_code = kExitError;
  if (!ThreatOperand(context, "untrust", arguments, &name, &exit_code)) return exit_code;
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  // The trusted list is asked first and the definitions only for a name not on it. So a trusted
  // name that the definitions no longer contain can still be taken off the list.
  if (!IsTrusted(*session, name)) {
    const std::vector<std::string> threats = session->Variants();
    if (std::find(threats.begin(), threats.end(), name) == threats.end()) {
      return context.Fail("no threat named " + name +
                          " in the definitions (vellum trusted lists the trusted ones)");
    }
    // A known threat that was not trusted is already in the wanted state: clean exit,
    // changed=false, and the engine is not asked to untrust anything.
    ShowTrust(context, name, false, false, name + " was not trusted");
    return kExitClean;
  }
  const int32_t result = session->UntrustThreat(name);
  if (result != VELLUM_TRUST_OK) {
    // The engine gives only a number, so the folder is examined for a reason; when none is found,
    // the message keeps the bare code.
    const std::string why = WhyFolderCannotBeWritten(context.data_folder);
    return context.Fail("the engine refused to stop trusting " + name + " (code " +
                        std::to_string(result) + (why.empty() ? "" : ": " + why) + ")");
  }
  ShowTrust(context, name, false, true,
            "no longer trusted: " + name + ": scans find it again");
  return kExitClean;
}

int RunTrusted(const CommandContext& context, const std::vector<std::string>& operands) {
  if (!operands.empty())
    return context.Usage("trusted takes no operands (" + operands[0] + ")");
  std::unique_ptr<EngineSession> session = context.OpenEngine(true);
  if (session == nullptr) return kExitError;
  const std::vector<std::string> trusted = session->Trusted();
  for (const std::string& name : trusted) {
    if (context.json) {
      JsonObject object = JsonLine("trusted");
      object["threat"] = name;
      WriteJsonLine(context.out, object);
    } else {
      std::fprintf(context.out, "%s\n", name.c_str());
    }
  }
  // With --json an empty list prints no line at all, so a reader can count one object per trusted
  // name; the plain form says so in words.
  if (trusted.empty() && !context.json) std::fprintf(context.out, "no trusted threats\n");
  std::fflush(context.out);
  return kExitClean;
}

}  // namespace

void DeclareTrustCommands(CommandLine& line) {
  using Run = int (*)(const CommandContext&, const std::vector<std::string>&);
  // The first pair spells out its type because a list of bare braces gives the compiler nothing to
  // deduce the element type from.
  for (const auto& [name, run] : {std::pair<const char*, Run>{"trust", RunTrust},
                                  {"untrust", RunUntrust},
                                  {"trusted", RunTrusted}}) {
    // Each command gets its own vector. The parser is handed the raw pointer, and the copy held by
    // the lambda keeps the vector alive after this function has returned.
    auto operands = std::make_shared<std::vector<std::string>>();
    line.Add(name, operands.get(), [operands, run = run](const CommandContext& context) {
      return run(context, *operands);
    });
  }
}

}  // namespace vellum::cli
