/*
 * Checks the registry against the definition tables and passes each hit through Found to
 * RecordTrace. The worker runs four sections in order: registry table, class keys, uninstall
 * entries and startup values. The first three take their paths from the tables and see whether the
 * registry has them; the last walks the values of fixed startup keys and looks their names up. A
 * cancel in one of the first three skips the sections after it, and each way out of the worker
 * calls EndScan once.
 */
#include "scan/registry_scan.h"

#include <string>

#include "platform/registry/registry_helpers.h"
#include "engine/scan_engine.h"
#include "scan/registry_trace.h"
#include "scan/scan_launcher.h"
#include "scan/scan_poll.h"
#include "text/hex_text.h"

namespace vellum {

namespace {

using platform::RegKey;

// A value name of this many bytes or more does not fit the name buffer.
constexpr size_t kNameBuffer = 1024;
constexpr uint32_t kReadWrite = 0x2001F;  // KEY_READ | KEY_WRITE

// The root a root text names: a predefined root, else 0.
RegKey RootOf(std::string_view root_text) {
  const RegKey value = HexTextValue(root_text);
  // Accepts the seven handles from the classes root on: "80000002" is the classes root plus 2 and
  // passes, while "80000007" is plus 7 and gives 0.
  return value >= platform::kClassesRoot && value <= platform::kClassesRoot + 6 ? value : 0;
}

// Any failure to open gives false, a refused access as well as a missing key.
bool KeyOpens(platform::Platform& platform, RegKey root, const std::string& path,
              uint32_t access) {
  RegistryKeyHolder key(platform);
  return key.Open(root, path, access) == platform::kOk;
}

// Calls `each` with every value name of the open key that fits the name
// buffer, from the last index down; `each` returns false to stop.
template <class Each>
void ValuesFromLast(platform::Platform& platform, RegKey key, Each&& each) {
  uint32_t values = 0;
  if (platform.QueryKeyInfo(key, nullptr, &values) != platform::kOk) return;
  // The test comes before the decrement: 3 values give the indexes 2, 1 and 0, and with no values
  // the body is not entered, so the unsigned index is not used after it wraps.
  for (uint32_t index = values; index-- > 0;) {
    std::string name;
    // A value that cannot be read costs only its own index; the walk goes on with the next lower
    // one.
    if (platform.EnumValueName(key, index, &name) != platform::kOk) continue;
    if (name.size() >= kNameBuffer) continue;
    if (!each(name)) return;
  }
}

void Found(ScanEngine& engine, int32_t kind, std::string_view root_text,
           std::string_view key_path, std::string_view value_name, const ThreatIdSet& threats) {
  RecordTrace(engine, MakeTraceRecord(engine, kind, root_text, key_path, value_name, threats),
              true);
}

// Section 1. False: cancelled.
bool ScanRegistryTable(ScanEngine& engine, const DefinitionTables& tables) {
  platform::Platform& platform = engine.Platform();
  for (const ItemRecord& entry : tables.RegistryTable()) {
    if (!PollPauseAndCancel(engine)) return false;
    const std::string_view text = entry.KeyText().value_or("");
    const size_t first = text.find('|');
    const size_t second =
        first == std::string_view::npos ? first : text.find('|', first + 1);
    // An entry with fewer than two bars is passed over without an event, but still sleeps the item
    // delay.
    if (second != std::string_view::npos) {
      const std::string_view root_text = text.substr(0, first);
      const std::string key_path(text.substr(first + 1, second - first - 1));
      std::string_view value_name = text.substr(second + 1);
      // Cuts off a closing bar and what follows it: "80000002|Software\X|Run|" leaves the value
      // name Run. Without a third bar, find gives npos and the whole rest stays.
      value_name = value_name.substr(0, value_name.find('|'));
      const RegKey root = RootOf(root_text);
      if (root != 0 && !key_path.empty()) {
        if (value_name.empty()) {
          engine.RaiseScanning("|" + key_path);
          if (KeyOpens(platform, root, key_path, kReadWrite)) {
            Found(engine, kRegistryKeyTrace, root_text, key_path, "", entry.ThreatIds());
          }
        } else {
          const std::string value(value_name);
          engine.RaiseScanning(value + "|" + key_path + "|" + value);
          RegistryKeyHolder key(platform);
          bool present = false;
          if (key.Open(root, key_path, platform::kKeyAllAccess) == platform::kOk) {
            ValuesFromLast(platform, key.Key(), [&](const std::string& name) {
              // Holds the outcome of the latest comparison, so the walk must stop at a match or
              // the next name would set it back to false. The comparison is case-sensitive.
              present = name == value;
              return !present;
            });
          }
          // Closed before Found, because the automatic action may change the registry and this
          // handle has full access to the key.
          key.Close();
          if (present) {
            Found(engine, kRegistryValueTrace, root_text, key_path, value, entry.ThreatIds());
          }
        }
      }
    }
    SleepItemDelay(engine);
  }
  return true;
}

// Section 2. False: cancelled.
bool ScanClassKeys(ScanEngine& engine, const DefinitionTables& tables) {
  platform::Platform& platform = engine.Platform();
  for (const ItemRecord& clsid : tables.ClsidTable()) {
    const std::string_view identifier = clsid.KeyText().value_or("");
    // Pairs each class identifier with each key prefix. Cancel is polled for each pair but the
    // delay comes once per identifier: 3 identifiers and 2 prefixes make 6 polls and 3 delays.
    for (const ItemRecord& prefix_entry : tables.ClsidKeyTable()) {
      if (!PollPauseAndCancel(engine)) return false;
      const std::string_view text = prefix_entry.Name().value_or("");
      const size_t bar = text.find('|');
      if (bar == std::string_view::npos) continue;
      const std::string_view root_text = text.substr(0, bar);
      std::string key_path(text.substr(bar + 1));
      // Nothing is put between the two, so the prefix must bring its own backslash:
      // "80000000|CLSID\" and {A} give CLSID\{A}.
      key_path.append(identifier);
      engine.RaiseScanning("|" + key_path);
      const RegKey root = RootOf(root_text);
      if (root != 0 && KeyOpens(platform, root, key_path, kReadWrite)) {
        Found(engine, kClassKeyTrace, root_text, key_path, "", clsid.ThreatIds());
      }
    }
    SleepItemDelay(engine);
  }
  return true;
}

// Section 3. False: cancelled.
bool ScanUninstallEntries(ScanEngine& engine, const DefinitionTables& tables) {
  platform::Platform& platform = engine.Platform();
  // The text form of kLocalMachine, which is opened below; the trace records this text, so the two
  // must name the same root.
  constexpr std::string_view kRoot = "80000002";
  for (const ItemRecord& entry : tables.AddRemoveTable()) {
    if (!PollPauseAndCancel(engine)) return false;
    std::string key_path(kUninstallKey);
    key_path.append(entry.Name().value_or(""));
    engine.RaiseScanning("|" + key_path);
    if (KeyOpens(platform, platform::kLocalMachine, key_path, kReadWrite)) {
      // The entry's own number becomes a set of one, the form in which Found takes threats.
      const ThreatIdSet threats{entry.Id()};
      Found(engine, kUninstallTrace, kRoot, key_path, "", threats);
    }
    SleepItemDelay(engine);
  }
  return true;
}

// Section 4.
void ScanStartupValues(ScanEngine& engine, const DefinitionTables& tables) {
  platform::Platform& platform = engine.Platform();
  for (const StartupKey& startup : kStartupKeys) {
    RegistryKeyHolder key(platform);
    const std::string key_path(startup.key_path);
    if (key.Open(RootOf(startup.root_text), key_path, platform::kKeyAllAccess) !=
        platform::kOk) {
      continue;
    }
    ValuesFromLast(platform, key.Key(), [&](const std::string& name) {
      if (const ThreatIdSet* threats = tables.StartupThreats(name)) {
        Found(engine, kStartupValueTrace, startup.root_text, key_path, name, *threats);
      }
      // Goes on after a hit, since one startup key can hold several named values.
      return true;
    });
  }
}

// The parts of the registry its store could not read, as unread entries.
void CountUnreadParts(ScanEngine& engine) {
  std::vector<std::string> parts;
  // The count can exceed the parts listed, and the rest is added as a bare number: 50 counted and
  // 40 listed add 10 unlisted.
  const uint64_t count = engine.Platform().ListUnreadRegistryParts(kUnreadPathsKept, &parts);
  // Taken after the listing, so the engine lock is not held while the platform gathers the parts.
  std::lock_guard<std::recursive_mutex> guard(engine.Lock());
  for (std::string& part : parts) engine.Unread().Add(std::move(part));
  if (count > parts.size()) engine.Unread().AddUnlisted(count - parts.size());
}

}  // namespace

void RegistryScanWorker(ScanEngine& engine) {
  const DefinitionTables* tables = engine.Tables().Main();
  if (tables == nullptr) return EndScan(engine, false);
  // Comes before the sections, so the unread parts are counted even when the scan is cancelled
  // later.
  CountUnreadParts(engine);
  const bool whole = ScanRegistryTable(engine, *tables) && ScanClassKeys(engine, *tables) &&
                     ScanUninstallEntries(engine, *tables);
  if (!whole) return EndScan(engine, true);
  ScanStartupValues(engine, *tables);
  EndScan(engine, false);
}

}  // namespace vellum
