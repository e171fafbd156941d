// The definitions loader thread: reads a complete "Vod.DAT" into the main set, applies
// the delta files that continue its version, rewrites the file safely when
// deltas were applied, merges the local layer "Local.DAT" when it is whole
// (a damaged layer is left out and the load goes on), reloads the trust list, rebuilds the cookie-folder
// list and the quarantine cipher, and always leaves the engine in state 3.
#include <new>

#include "definitions/definitions_loader.h"
#include "definitions/definitions_reader.h"
#include "definitions/table_handlers.h"
#include "engine/engine_trust.h"
#include "engine/scan_engine.h"

namespace vellum {

namespace {

// Load modes that rebuild the cookie-folder list (with the cookie flag).
bool BuildsCookieFolders(int32_t mode) { return mode == 0 || mode == 1 || mode == 4; }

void Finish(ScanEngine& engine, int32_t error_word) {
  engine.SetErrorWord(error_word);
  engine.SetLoadRunning(false);  // before state 3: checks may read the tables
  engine.SetState(kStateReady);
}

// Load mode 99: only the header of "Vod.DAT", for its version and date.
void ReadHeaderOnly(ScanEngine& engine, const std::string& file) {
  TableHandlers handlers(engine.Tables(), engine.Header());
  DefinitionsReader reader(engine.Platform());
  if (!reader.SetKey(engine.LoadKey())) return Finish(engine, kLoadErrorCipher);
  reader.SetHandlers(handlers.HeaderHandler());
  Finish(engine, reader.Read(file, true) ? kLoadErrorNone : kLoadErrorRead);
}

void Load(ScanEngine& engine) {
  platform::Platform& platform = engine.Platform();
  const std::string& folder = engine.DataFolder();
  RecoverDefinitionsFile(platform, folder);
  const std::string file = DataFilePath(folder, kDefinitionsFileName);
  if (engine.LoadMode() == 99) return ReadHeaderOnly(engine, file);

  engine.SetLocalLayer(kLocalLayerNone);
  DefinitionTableSets& sets = engine.Tables();
  DefinitionsHeaderTexts& header = engine.Header();
  // A file that is missing, unreadable or cut short changes neither the
  // tables nor the version and date.
  switch (ReadDefinitionsFile(platform, folder, engine.LoadKey(), sets, header)) {
    case DefinitionsFileResult::kCipherFailed:
      return Finish(engine, kLoadErrorCipher);
    case DefinitionsFileResult::kNotRead:
      return Finish(engine, kLoadErrorRead);
    case DefinitionsFileResult::kRead:
      break;
  }
  header.saved_version = header.version;
  header.saved_date = header.date;

  switch (ApplyDeltaFiles(platform, folder, engine.LoadKey(), sets, header)) {
    case DeltaResult::kCipherFailed:
      // The load goes on with the definitions file alone.
      engine.SetErrorWord(kLoadErrorCipher);
      engine.SetState(kStateDeltaFailed);
      break;
    case DeltaResult::kApplied:
      ApplyDelta(sets);
      header.version = header.saved_version;
      header.date = header.saved_date;
      if (RewriteDefinitions(platform, folder, engine.LoadKey(), *sets.Main(), header) &&
          IsPlainFileName(header.version)) {
        DeleteAppliedDeltas(platform, folder, header.version);
      }
      sets.ReleaseTables(DefinitionTableSets::kDeltaSets);
      break;
    case DeltaResult::kNone:
      break;
  }

  // The local layer joins the publisher's definitions after they were
  // written back, so that no rewrite takes it into "Vod.DAT".
  switch (MergeLocalLayer(platform, folder, engine.LoadKey(), *sets.Main())) {
    case LocalLayerResult::kAbsent:
      break;
    case LocalLayerResult::kMerged:
      engine.SetLocalLayer(kLocalLayerLoaded);
      break;
    case LocalLayerResult::kRefused:
    case LocalLayerResult::kCipherFailed:
      engine.SetLocalLayer(kLocalLayerRefused);
      break;
  }

  LoadEngineTrustList(engine, engine.SpywareNames());

  if (engine.CookieFlag() && BuildsCookieFolders(engine.LoadMode())) {
    auto folders = std::make_unique<ItemList>();
    std::vector<std::string> cookies;
    if (platform.CookiesFolders(&cookies) == platform::kOk) {
      for (const std::string& folder : cookies) folders->AppendText(folder);
    }
    engine.CookieFoldersSlot() = std::move(folders);
  }

  auto cipher = std::make_unique<BlowfishCipher>();
  cipher->SetKey(engine.LoadKey());
  engine.QuarantineCipherSlot() = std::move(cipher);

  Finish(engine, kLoadErrorNone);
  engine.RaiseStatus(kStatusEnded);
}

}  // namespace

void LoadDatWorker(ScanEngine* engine) {
  if (engine == nullptr) return;
  engine->RaiseStatus(kStatusLoadStarted);
  // Quarantine and restore are refused from here until the load succeeds.
  engine->QuarantineCipherSlot().reset();
  try {
    Load(*engine);
  } catch (const std::bad_alloc&) {
    // Definitions too large for memory: the load fails like an unreadable
    // file. A definitions file that could not be read whole replaced
    // nothing; a merge of deltas stopped part way leaves the main set as far
    // as it was merged.
    Finish(*engine, kLoadErrorRead);
  }
}

}  // namespace vellum
