/*
 * Gives subcommands one way to report and one way to reach the engine. OpenEngine works as a
 * chain: it prepares the data folder, takes its lock, tidies it and provides definitions, opens a
 * session on it and, if asked, loads them. A step that fails there prints its reason through Fail
 * and yields nullptr, so the caller needs no message of its own. Messages go to the error stream,
 * which keeps the output stream free for results.
 */
#include "tools/vellum/commands/command_context.h"

#include "tools/vellum/commands/usage.h"
#include "tools/vellum/fields/exit_codes.h"
#include "tools/vellum/host/folder_lock.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/store/data_folder.h"

namespace vellum::cli {

int CommandContext::Fail(const std::string& message) const {
  std::fprintf(err, "%s: %s\n", program.c_str(), message.c_str());
  return kExitError;
}

int CommandContext::Usage(const std::string& message) const {
  std::fprintf(err, "%s: %s\n", program.c_str(), message.c_str());
  PrintUsage(err, program);
  return kExitError;
}

void CommandContext::Notice(const std::string& message) const {
  if (!quiet) std::fprintf(err, "%s: %s\n", program.c_str(), message.c_str());
}

std::unique_ptr<EngineSession> CommandContext::OpenEngine(bool load) const {
  std::string notice, error;
  if (!EnsureDataFolder(data_folder, data_folder_given, &error)) {
    Fail(error);
    return nullptr;
  }
  // Everything that reads or changes the folder's files happens under its
  // lock, from the first look for definitions on.
  std::unique_ptr<FolderLock> lock = FolderLock::Acquire(
      data_folder,
      [this] {
        Notice("waiting for another vellum command to finish with " + data_folder);
      },
      &error);
  if (lock == nullptr) {
    Fail(error);
    return nullptr;
  }
  // This waits for the lock, because until then a temporary may belong to a command that is still
  // writing it.
  RemoveLeftoverTemporaries(data_folder);
  if (!ProvideDefinitions(data_folder, &notice, &error)) {
    Fail(error);
    return nullptr;
  }
  if (!notice.empty()) Notice(notice);
  // Ownership of the lock moves into Open, so this function no longer holds it from here on.
  std::unique_ptr<EngineSession> session =
      EngineSession::Open(data_folder, std::move(lock), &error);
  if (session == nullptr) {
    Fail(error);
    return nullptr;
  }
  if (load && !session->LoadDefinitions(&error)) {
    Fail(error);
    return nullptr;
  }
  if (load) {
    // The check takes the version that was loaded, so it has no place when `load` is false.
    const std::string unapplied =
        UnappliedDelta(data_folder, session->DefinitionsVersion());
    if (!unapplied.empty()) {
      Notice(unapplied +
             ": a definitions update that is cut short or damaged: not applied, "
             "kept (put a whole copy there)");
    }
    if (session->LocalLayerRefused()) {
      // An error, not a notice: the scan goes on without the imported
      // feeds, and the commands that load the definitions end with 2.
      Fail(
          data_folder + host::Separator() +
          "Local.DAT is damaged: the imported feeds were left out, the publisher's "
          "definitions are loaded (vellum feeds list names the feeds; remove and add one "
          "again to write the layer anew)");
    }
  }
  return session;
}

}  // namespace vellum::cli
