// QuarantineCatalogue: what the command knows about each file it put into
// quarantine (the engine keeps no record of its quarantine files). One
// entry per quarantined file: an entry id (increasing, never given twice,
// not even after the entry is dropped), the quarantine file, the original
// path and the facts a restore checks and puts back (size, MD5, mode,
// times), the threat names, the definitions version, when it was
// quarantined and the detection it came from.
//
// The catalogue lives in <data folder>/quarantine/catalogue, in the line
// form of record_fields.h, rewritten whole (host::WriteFileAtomically) on
// every change:
//   last    N                    the highest entry id ever given
//   entry   ID  QUARANTINE FILE  ORIGINAL PATH  SIZE  MD5  MODE  MODIFIED_NS
//           ACCESSED_NS  THREATS (comma-separated)  DEFINITIONS VERSION
//           QUARANTINED (seconds since 1970 UTC)  DETECTION KIND  DETECTION ID
//           OWNER  GROUP (numeric; empty when unknown, absent in older lines)
//   registry ID  QUARANTINE FILE  SHOWN PATH  ROOT TEXT  NAME  THREATS
//           DEFINITIONS VERSION  QUARANTINED  DETECTION KIND  DETECTION ID
//           REGISTRY            a registry trace the engine saved into its
//                               registry quarantine file: the trace as the
//                               engine names it (root text "80000001"; the
//                               key path, or for a value key path "|" value
//                               name), as people read it (the shown path),
//                               and the registry it was in (registry_in_use.h)
//   cookie  ID  QUARANTINE FILE  STORE  BROWSER  PROFILE  HOST  NAME  THREATS
//           DEFINITIONS VERSION  QUARANTINED  DETECTION KIND  DETECTION ID
//                               rows of a browser's cookie store that the
//                               engine sealed into its quarantine file
//                               (QuarantineCookie of a row): the store's
//                               file (absolute), its browser and profile and
//                               the rows' host and name; restored only into
//                               that store
// A record this version does not understand is kept as it is (a version
// without registry entries keeps them so, and never restores one as a file).
#ifndef VELLUM_TOOLS_VELLUM_STORE_QUARANTINE_CATALOGUE_H_
#define VELLUM_TOOLS_VELLUM_STORE_QUARANTINE_CATALOGUE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vellum/host/host_files.h"

namespace vellum::cli {

// Where a registry entry's trace was: the engine's texts of the detection
// and the registry (registry_in_use.h).
struct RegistryOrigin {
  std::string root_text;  // the detection's location, "80000002"
  std::string name;       // the detection's name
  std::string registry;   // the prefix folder, or "" for the engine's own
};

// Where a cookie entry's rows were: the store is the entry's original path.
struct CookieOrigin {
  std::string browser;
  std::string profile;
  std::string host;
  std::string name;
};

struct CatalogueEntry {
  int64_t id = 0;
  std::string quarantine_file;             // absolute
  std::string original_path;               // absolute; a registry trace's shown path;
                                           // the cookie store of rows
  std::optional<RegistryOrigin> registry;  // only for a registry trace
  std::optional<CookieOrigin> cookie;      // only for rows of a cookie store
  host::FileFacts facts;                   // size, mode, times of the original
  std::string md5;                         // host::DigestOfFile of the original
  std::vector<std::string> threats;
  std::string definitions_version;
  int64_t quarantined_at = 0;  // seconds since 1970 UTC
  int32_t detection_kind = 0;  // VELLUM_FOUND_*
  int32_t detection_id = 0;    // as the saved detections number it
};

class QuarantineCatalogue {
 public:
  explicit QuarantineCatalogue(const std::string& data_folder);

  // The catalogue file, and the folder it sits in (the quarantine folder).
  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }

  // Reads the catalogue; a missing file is an empty catalogue. false with
  // `*error` when the file is there but cannot be read.
  bool Load(std::string* error);
  // The catalogue of `content` (the file's text, read as Load reads it),
  // and the text Save writes: the `last` record, the entries, then the
  // records this version does not understand.
  void Parse(const std::string& content);
  std::string Text() const;

  const std::vector<CatalogueEntry>& Entries() const { return entries_; }
  const CatalogueEntry* Find(int64_t id) const;
  // The entry whose quarantine file is `quarantine_file` (compared as
  // absolute paths).
  const CatalogueEntry* FindByQuarantineFile(const std::string& quarantine_file) const;
  // The id the next Add gives.
  int64_t NextId() const { return last_id_ + 1; }

  // Adds `entry` under NextId() and saves; `*id` gets the id.
  bool Add(CatalogueEntry entry, int64_t* id, std::string* error);
  // Drops entry `id` (its id is not given again) and saves.
  bool Drop(int64_t id, std::string* error);

 private:
  bool Save(std::string* error) const;

  std::string folder_;
  std::string path_;
  int64_t last_id_ = 0;
  std::vector<CatalogueEntry> entries_;
  std::vector<std::vector<std::string>> unknown_records_;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_STORE_QUARANTINE_CATALOGUE_H_
