// DefinitionsWriter: writes a whole definitions file, a full file or a delta
// file, through the platform, from sources that yield one record at a time;
// and, underneath, single enciphered records with a 1- or 2-byte length. The
// byte layout is written down in docs/definitions_format.md.
//
// DefinitionsSources holds one optional slot per record shape. The writer
// takes a main source set and, for delta files, a second set of removals:
// in a delta file every record of the main set is written with the operation
// "+" and every record of the removal set with "-"; a full file carries no
// operations and ignores the removal set.
//
// The check (definitions_check.h): Write and WriteTemporary mark the kind
// record and end the file with a check record, the MD5 digest of every byte
// before it. The record level writes exactly the records it is given; a
// file written that way carries a check only when WriteCheck is called last.
//
// One instance is used by one thread at a time; it holds no lock. It refers
// to the platform, which must outlive it.
#ifndef VELLUM_DEFINITIONS_DEFINITIONS_WRITER_H_
#define VELLUM_DEFINITIONS_DEFINITIONS_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cipher/blowfish.h"
#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "platform/platform.h"

namespace vellum {

// The records the sources yield, one shape per group of sections.
struct SpywareInfoEntry {
  int32_t id = 0;
  std::string name;
  std::string data;
  int32_t code = 0;
  std::string info;
};
struct IdTextEntry {  // ActiveX, AddRemove, CLSID, Cookies, DoNotUnregister, MD5, Startup
  int32_t id = 0;
  std::string text;  // for DoNotUnregister and MD5 the 32-digit digest text
};
struct SmallIdTextEntry {  // Categories, Threats
  uint8_t id = 0;
  std::string text;
};
struct RootTextEntry {  // CLSIDKey
  uint32_t root_handle = kRootBase;
  std::string text;
};
struct InclusionEntry {
  int32_t id = 0;
  std::string file_name;
  std::string sizes;  // decimal numbers joined with "*"
  std::string folder;
};
struct RegistryEntry {
  int32_t id = 0;
  uint32_t root_handle = kRootBase;
  std::string key;
  std::string value;
};
struct FileDigestEntry {  // FileMD5, FileSHA1, FileSHA256
  int32_t id = 0;
  // Hexadecimal digits, two a byte, either case: 32, 40 or 64 of them (the
  // writer reads as many bytes as the section holds; missing ones are 0).
  std::string digest;
  bool any_size = true;  // false: only files of `size` bytes
  uint32_t size = 0;
};

// The source slots. Each `next_...` fills its entry and returns true, or
// returns false when its section (the one named by `section`, where it
// serves several) has no more records. A section is written when its slot is
// set, even when it yields nothing.
struct DefinitionsSources {
  // which 1: the version text; 0: the date text.
  std::function<std::string(int32_t which)> header;
  std::function<bool(SpywareInfoEntry* entry)> next_spyware_info;
  std::function<bool(int32_t section, IdTextEntry* entry)> next_id_text;
  std::function<bool(int32_t section, SmallIdTextEntry* entry)> next_small_id_text;
  std::function<bool(RootTextEntry* entry)> next_root_text;
  // Extensions, RestrictedIPs (the address as "010.000.000.001") and
  // RestrictedZones.
  std::function<bool(int32_t section, std::string* text)> next_text;
  std::function<bool(InclusionEntry* entry)> next_inclusion;
  std::function<bool(RegistryEntry* entry)> next_registry;
  std::function<bool(int32_t section, FileDigestEntry* entry)> next_file_digest;
};

class DefinitionsWriter {
 public:
  // The largest length each record width can frame.
  static constexpr size_t kMaxHeaderRecord = 0xFF;
  static constexpr size_t kMaxBodyRecord = 0xFFFF;

  // No key, no sources, no file.
  explicit DefinitionsWriter(platform::Platform& platform);
  ~DefinitionsWriter();
  DefinitionsWriter(const DefinitionsWriter&) = delete;
  DefinitionsWriter& operator=(const DefinitionsWriter&) = delete;

  // Creates the writer's cipher and keys it with the characters of
  // `key_text`. False (and no key) when the cipher cannot be created.
  bool SetKey(std::string_view key_text);

  // The main sources (every record of a full file; the "+" records of a
  // delta file) and the removal sources (the "-" records of a delta file).
  void SetSources(DefinitionsSources sources) { sources_ = std::move(sources); }
  void SetRemovalSources(DefinitionsSources sources) {
    removal_sources_ = std::move(sources);
  }
  DefinitionsSources& Sources() { return sources_; }
  DefinitionsSources& RemovalSources() { return removal_sources_; }

  // Creates or empties `path` and writes a whole file: the header ("VOD", or
  // "DELTA" when `delta`, with the check mark), SpywareInfo, then every other section whose slot
  // is set in the main sources (or, in a delta file, in either set), in the
  // byte order of the marker texts. No record is written for an id of 0 in
  // the sections with a definition id, nor for a record that the reader
  // would take for a marker (a full-file record whose plain bytes start with
  // "~~["; a digest whose bytes spell "~~[End]" and a zero); ids are written
  // as their low 16 bits; the check record last. False, and nothing created, when no
  // key is set or the main header or SpywareInfo slot is empty; false when
  // the file cannot be opened, a record does not fit its length width, or a
  // write fails (the file is then incomplete). True when the whole file was
  // written and closed.
  bool Write(const std::string& path, bool delta);
  // Write for a temporary file: `path` is created new by
  // platform::CreateTemporaryFile (whatever held the name, a link too, is
  // deleted first and never written through), and the whole file is synced
  // before it is closed. False as Write, and when the creation fails; true
  // when the file is whole and durable.
  bool WriteTemporary(const std::string& path, bool delta);

  // --- record level (Write uses these; tools and tests may too) ------------
  // Creates or empties `path` as the file that WriteRecord writes, for a
  // delta file (operation prefix length 1) or a full file (0); binary
  // handling off. False when it cannot be opened.
  bool Open(const std::string& path, bool delta);
  // In a binary section (DoNotUnregister, MD5) each record keeps its first
  // K + 2 bytes (operation prefix and id) plain.
  void SetBinaryHandling(bool on) { binary_ = on; }
  // Writes `length` bytes as one record with a `width`-byte length (1 or 2):
  // the bytes zero padded to a multiple of 8 and enciphered; with binary
  // handling on, the first K + 2 bytes plain before them (a record no longer
  // than that is written all plain). False, writing nothing, when no file is
  // open or the record would not fit its width; false when the write fails.
  bool WriteRecord(size_t width, const void* bytes, size_t length);
  bool WriteRecord(size_t width, std::string_view bytes) {
    return WriteRecord(width, bytes.data(), bytes.size());
  }
  // Writes the check record of everything written since Open: "Check=" and
  // the digest text of those bytes, enciphered, with a 2-byte length and
  // binary handling off. False as WriteRecord. (A reader takes it for the
  // check only where records are ignored: after the header, or after an
  // end marker.)
  bool WriteCheck();
  // Closes the file. False when none is open or closing fails.
  bool Close();

 private:
  // Takes `file` as the file WriteRecord writes (false when it is null).
  bool Adopt(std::unique_ptr<platform::WritableFile> file, bool delta);
  bool WriteHeader(bool delta);
  bool WriteSections(bool delta);
  bool WriteSpywareInfo(const DefinitionsSources& sources, char operation);
  bool WriteIdTexts(int32_t section, const DefinitionsSources& sources,
                    char operation);
  bool WriteSmallIdTexts(int32_t section, const DefinitionsSources& sources,
                         char operation);
  bool WriteRootTexts(const DefinitionsSources& sources, char operation);
  bool WriteTexts(int32_t section, const DefinitionsSources& sources,
                  char operation);
  bool WriteInclusions(const DefinitionsSources& sources, char operation);
  bool WriteRegistry(const DefinitionsSources& sources, char operation);
  bool WriteFileDigests(int32_t section, const DefinitionsSources& sources,
                        char operation);
  // One record of a section, unless the reader would take it for a marker
  // (then nothing is written and the result is true).
  bool WriteDataRecord(std::string_view record);
  bool WriteMarker(int32_t section);
  // "aa~~[End]" (with K + 2 plain bytes) for a binary section, else "~~[End]".
  bool WriteEndMarker(int32_t section);
  // The start of a record: the operation byte of a delta record.
  std::string RecordStart(char operation) const;

  platform::Platform& platform_;
  std::unique_ptr<BlowfishCipher> cipher_;
  DefinitionsSources sources_;
  DefinitionsSources removal_sources_;
  std::unique_ptr<platform::WritableFile> file_;
  size_t prefix_length_ = 0;  // K
  bool binary_ = false;
  // Every byte written since the file was opened.
  Md5Context digest_;
};

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_DEFINITIONS_WRITER_H_
