// Fuzz target: one input read as a definitions file (its header alone, then
// the whole file) with every table handler installed, filling real table
// sets. Then what was read is written again, the main set as a full file and
// the delta sets as a delta file, and each written file read back into fresh
// sets and written once more: the second file must equal the first byte for
// byte. Files come from the in-memory platform, so a run touches no disk.
//
// Completeness: every file the writer writes is complete and ends with a
// check that matches, and neither it without its last record (the check),
// nor it one byte short, nor it with one bit changed is; the input itself is
// loaded as the loader loads "Vod.DAT", and replaces what was loaded before
// exactly when the reader finds it complete.
//
// An input whose first byte is even is the file itself (a definitions file
// starts with a length that is a multiple of 8). An odd first byte makes the
// rest plain records, each a 1-byte length and its bytes, which the writer
// enciphers into a file (a delta file when bit 1 of the first byte is set):
// three header records, then body records, binary ones after a binary
// section's marker, so that the handlers and sources meet every text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "definitions/definition_tables.h"
#include "definitions/definitions_loader.h"
#include "definitions/definitions_reader.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "definitions/table_sources.h"
#include "platform/testing/memory_platform.h"
#include "vellum/build_keys.h"

namespace {

using vellum::DefinitionsHeaderTexts;
using vellum::DefinitionTables;
using vellum::DefinitionTableSets;
using vellum::platform::testing::MemoryPlatform;

// Reads `path` into freshly created sets with every handler.
bool ReadInto(MemoryPlatform& platform, const std::string& path,
              DefinitionTableSets* sets, DefinitionsHeaderTexts* header) {
  sets->ResetTables(DefinitionTableSets::kMainSet);
  sets->ResetTables(DefinitionTableSets::kDeltaSets);
  vellum::TableHandlers handlers(*sets, *header);
  vellum::DefinitionsReader reader(platform);
  if (!reader.SetKey(vellum::keys::kLoadKey)) std::abort();
  reader.SetHandlers(handlers.Handlers());
  return reader.Read(path, false);
}

// Writes `tables` (and, for a delta file, `removals`) to `path`.
bool WriteFrom(MemoryPlatform& platform, const std::string& path,
               const DefinitionTables& tables, const DefinitionTables* removals,
               const DefinitionsHeaderTexts& header) {
  vellum::TableSources sources(tables, &header);
  vellum::DefinitionsWriter writer(platform);
  if (!writer.SetKey(vellum::keys::kLoadKey)) std::abort();
  writer.SetSources(sources.Sources());
  if (removals == nullptr) return writer.Write(path, false);
  vellum::TableSources removal_sources(*removals);
  writer.SetRemovalSources(removal_sources.Sources());
  return writer.Write(path, true);
}

// Whether the reader finds the file `path` complete (and, with `checked`,
// whether its check matched).
bool Complete(MemoryPlatform& platform, const std::string& path, bool* checked = nullptr) {
  vellum::DefinitionsReader reader(platform);
  if (!reader.SetKey(vellum::keys::kLoadKey)) std::abort();
  const bool complete = reader.Read(path, false) && reader.Complete();
  if (checked != nullptr) *checked = reader.Checked();
  return complete;
}

// Where the last record of a whole file starts: its framing gives the three
// 1-byte lengths of the header, then 2-byte lengths.
size_t LastRecordStart(const std::string& bytes) {
  size_t at = 0;
  size_t last = 0;
  for (int record = 0; at < bytes.size(); ++record) {
    last = at;
    if (record < 3) {
      at += 1 + static_cast<uint8_t>(bytes[at]);
    } else {
      if (at + 2 > bytes.size()) std::abort();
      at += 2 +
            (static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
    }
  }
  if (at != bytes.size()) std::abort();
  return last;
}

// A file the writer wrote is complete; cut before its last record (its
// final end marker) or by one byte it is not.
void ExpectCompleteOnlyWhole(MemoryPlatform& platform, const std::string& path) {
  const std::string bytes = *platform.GetFile(path);
  bool checked = false;
  if (!Complete(platform, path, &checked) || !checked) std::abort();
  platform.PutFile("cut", bytes.substr(0, LastRecordStart(bytes)));
  if (Complete(platform, "cut")) std::abort();
  platform.PutFile("cut", bytes.substr(0, bytes.size() - 1));
  if (Complete(platform, "cut")) std::abort();
  std::string changed = bytes;
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x10);
  platform.PutFile("cut", changed);
  if (Complete(platform, "cut")) std::abort();
}

// Loads the input as the loader loads "Vod.DAT" over a set loaded before: the
// set and texts are replaced when the input is complete and kept otherwise.
void ExpectOnlyACompleteFileLoads(MemoryPlatform& platform, bool complete) {
  platform.MakeFolder("data");
  platform.PutFile(vellum::DataFilePath("data", vellum::kDefinitionsFileName),
                   *platform.GetFile("Vod.DAT"));
  DefinitionTableSets sets;
  sets.ResetTables(DefinitionTableSets::kMainSet);
  DefinitionsHeaderTexts scratch;
  vellum::TableHandlers(sets, scratch)
      .OnText(vellum::kSectionRestrictedZones, vellum::kOperationFull, "before.example");
  DefinitionsHeaderTexts header{"before", "before date", "saved", "saved date"};
  const vellum::DefinitionsFileResult result =
      vellum::ReadDefinitionsFile(platform, "data", vellum::keys::kLoadKey, sets, header);
  if ((result == vellum::DefinitionsFileResult::kRead) != complete) std::abort();
  if (complete) return;
  if (header.version != "before" || header.date != "before date" ||
      header.saved_version != "saved" || sets.Main() == nullptr ||
      sets.Main()->RestrictedZoneTable().Size() != 1 || !sets.Main()->Md5Digests().Empty()) {
    std::abort();
  }
  for (int i = 0; i < DefinitionTables::kListCount; ++i) {
    if (i != DefinitionTables::kRestrictedZoneTable && !sets.Main()->List(i).Empty()) {
      std::abort();
    }
  }
}

// Writes what was read, reads it back and writes it again: the same bytes.
void ExpectStableRewrite(MemoryPlatform& platform, const DefinitionTables& tables,
                         const DefinitionTables* removals,
                         const DefinitionsHeaderTexts& header) {
  const bool delta = removals != nullptr;
  // A text may be too long to be written again (a header text, or a code
  // field printed longer than it was read): nothing more to compare then.
  if (!WriteFrom(platform, "first", tables, removals, header)) return;
  ExpectCompleteOnlyWhole(platform, "first");
  DefinitionTableSets again;
  DefinitionsHeaderTexts again_header;
  if (!ReadInto(platform, "first", &again, &again_header)) std::abort();
  const DefinitionTables& copy = delta ? *again.Additions() : *again.Main();
  DefinitionsHeaderTexts copy_header = again_header;
  if (delta) copy_header.version = again_header.saved_version;
  if (delta) copy_header.date = again_header.saved_date;
  if (!WriteFrom(platform, "second", copy, delta ? again.Removals() : nullptr, copy_header)) {
    std::abort();
  }
  if (platform.GetFile("first") != platform.GetFile("second")) std::abort();
}

// Enciphers the plain records of `plain` into the file "Vod.DAT".
void WritePlainRecords(MemoryPlatform& platform, std::string_view plain, bool delta) {
  vellum::DefinitionsWriter writer(platform);
  if (!writer.SetKey(vellum::keys::kLoadKey) || !writer.Open("Vod.DAT", delta)) std::abort();
  const size_t prefix = delta ? 1 : 0;
  bool binary = false;
  for (int record = 0; !plain.empty(); ++record) {
    const size_t length = std::min<size_t>(static_cast<uint8_t>(plain[0]), plain.size() - 1);
    std::string_view bytes = plain.substr(1, length);
    plain.remove_prefix(1 + length);
    if (record < 3) {
      if (!writer.WriteRecord(1, bytes.substr(0, 248))) std::abort();
      continue;
    }
    writer.SetBinaryHandling(binary);
    if (!writer.WriteRecord(2, bytes)) std::abort();
    // Binary handling follows the markers as the reader follows them.
    const std::string_view marker = vellum::MarkerIn(bytes, binary ? prefix + 2 : 0, binary);
    if (marker.empty()) continue;
    const int32_t code = vellum::SectionCodeOf(marker);
    if (vellum::IsBinarySection(code)) binary = true;
    if (code == vellum::kSectionEnd) binary = false;
  }
  if (!writer.Close()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryPlatform platform;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1) != 0) {
    WritePlainRecords(platform, input.substr(1), (data[0] & 2) != 0);
  } else {
    platform.PutFile("Vod.DAT", std::string(input));
  }

  DefinitionTableSets sets;
  sets.ResetTables(DefinitionTableSets::kMainSet);
  sets.ResetTables(DefinitionTableSets::kDeltaSets);
  DefinitionsHeaderTexts header;
  vellum::TableHandlers handlers(sets, header);
  vellum::DefinitionsReader reader(platform);
  if (!reader.SetKey(vellum::keys::kLoadKey)) std::abort();
  reader.SetHandlers(handlers.HeaderHandler());
  const bool header_read = reader.Read("Vod.DAT", true);
  reader.SetHandlers(handlers.Handlers());
  // The header alone is read whenever the whole file is.
  const bool read = reader.Read("Vod.DAT", false);
  if (read && !header_read) std::abort();
  const bool complete = reader.Complete();
  if (complete && !read) std::abort();
  ExpectOnlyACompleteFileLoads(platform, complete);

  DefinitionsHeaderTexts full_header = header;
  ExpectStableRewrite(platform, *sets.Main(), nullptr, full_header);
  DefinitionsHeaderTexts delta_header{header.saved_version, header.saved_date, "", ""};
  ExpectStableRewrite(platform, *sets.Additions(), sets.Removals(), delta_header);
  return 0;
}
