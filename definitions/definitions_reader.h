// DefinitionsReader: walks a definitions file (a full file or a delta file)
// record by record through the platform, deciphers each record with its own
// keyed BlowfishCipher, follows the section markers, and hands every decoded
// record to the handler of its section. The byte layout is written down in
// docs/definitions_format.md.
//
// DefinitionsHandlers holds one optional slot per record shape; a record
// whose slot is empty is skipped. The texts a handler receives are views into
// the reader's record buffer, valid only during the call.
//
// Reading: the file is read in chunks of kChunkSize bytes into a buffer the
// reader holds during Read, and each record is cut out of it; the file is
// never held whole.
//
// Hostile files: a record is copied into a buffer sized from its own length
// (at most 65535 bytes by the 2-byte width, so besides the chunk no more
// than one record is ever held), never deciphered beyond its own bytes, and
// a record that is shorter than its section's layout, or whose enciphered
// part is not a whole number of 8-byte blocks, is skipped.
//
// Markers: a record whose plain text starts with "~~[" is a marker (inside a
// binary section only the text "~~[End]" after the plain prefix and id is
// one); a marker text that is not one of the 20 starts no section, and the
// records after it are ignored up to the next known marker.
//
// Completeness: a file the writer wrote ends exactly after a record, and
// its body is either empty (a header alone) or has an end marker as its last
// marker (the writer closes every section it opens). Complete() says whether
// the last Read found the file so; a file cut short (inside a record, or
// after a record of an open section) reads as far as it goes but is not
// complete. Whether an incomplete file is used is the caller's choice: the
// loader uses none.
//
// The check (definitions_check.h): a check record where records are
// ignored is compared with the MD5 digest of every byte before it. A file
// whose kind record carries the check mark, or that holds a check record,
// is complete only when its last record is its one check record and the
// digests match; a file of the older form, with neither, is judged by its
// framing alone as above.
//
// One instance is used by one thread at a time; it holds no lock. It refers
// to the platform, which must outlive it, and calls its handlers on the
// thread that calls Read.
#ifndef VELLUM_DEFINITIONS_DEFINITIONS_READER_H_
#define VELLUM_DEFINITIONS_DEFINITIONS_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "platform/platform.h"

namespace vellum {

// The handler slots. `operation` is kOperationFull (0) in a full file and
// kOperationAdd (43) or kOperationRemove (45) in a delta file; `section` is
// the section code of section_codes.h.
struct DefinitionsHandlers {
  // which 1: the version text (header record 1 after "Ver="); 0: the date
  // text (record 2 after "Date="); 2: the kind text (record 3, "VOD" or
  // "DELTA").
  std::function<void(int32_t which, std::string_view value)> on_header;
  // SpywareInfo. `code` is the second field of the record's text read by
  // TextNumber.
  std::function<void(int32_t operation, int32_t id, std::string_view name,
                     std::string_view data, int32_t code,
                     std::string_view info)>
      on_spyware_info;
  // ActiveX, AddRemove, CLSID, Cookies, DoNotUnregister, MD5 and Startup.
  // For DoNotUnregister and MD5 the text is the 32-digit digest text.
  std::function<void(int32_t section, int32_t operation, int32_t id,
                     std::string_view text)>
      on_id_text;
  // Categories and Threats: a 1-byte id and its name.
  std::function<void(int32_t section, int32_t operation, uint8_t id,
                     std::string_view text)>
      on_small_id_text;
  // CLSIDKey. `root_handle` is kRootBase + the record's root key index.
  std::function<void(int32_t operation, uint32_t root_handle,
                     std::string_view text)>
      on_root_text;
  // Extensions, RestrictedIPs (the address as "010.000.000.001") and
  // RestrictedZones.
  std::function<void(int32_t section, int32_t operation,
                     std::string_view text)>
      on_text;
  // Inclusions: the three fields of the record's text.
  std::function<void(int32_t operation, int32_t id, std::string_view file_name,
                     std::string_view sizes, std::string_view folder)>
      on_inclusion;
  // Registry. `root_handle` is kRootBase + the record's root key index.
  std::function<void(int32_t operation, int32_t id, uint32_t root_handle,
                     std::string_view key, std::string_view value)>
      on_registry;
  // FileMD5, FileSHA1 and FileSHA256: the digest as upper-case hexadecimal
  // digits (32, 40 or 64), and the size rule: any size, or exactly `size`
  // bytes (`size` is 0 with any size).
  std::function<void(int32_t section, int32_t operation, int32_t id,
                     std::string_view digest, bool any_size, uint32_t size)>
      on_file_digest;
  // Called at every marker record (known or not, before its section
  // starts) and once at the end of every Read, whether or not it succeeds:
  // a handler that gathers a section's records before storing them stores
  // them here.
  std::function<void()> on_section_end;
};

class DefinitionsReader {
 public:
  // Length of the operation prefix of a delta file's records.
  static constexpr size_t kDeltaPrefixLength = 1;
  // The most bytes the reader asks the file for at once.
  static constexpr size_t kChunkSize = 64 * 1024;

  // No key yet, no handlers, no section.
  explicit DefinitionsReader(platform::Platform& platform);
  ~DefinitionsReader();
  DefinitionsReader(const DefinitionsReader&) = delete;
  DefinitionsReader& operator=(const DefinitionsReader&) = delete;

  // Creates the reader's cipher and keys it with the characters of
  // `key_text`. False (and no key) when the cipher cannot be created.
  bool SetKey(std::string_view key_text);

  // The handler slots; any may be empty.
  void SetHandlers(DefinitionsHandlers handlers) { handlers_ = std::move(handlers); }
  DefinitionsHandlers& Handlers() { return handlers_; }

  // Reads `path`: its three header records, and, unless `header_only`, every
  // record after them up to the end of the file. Each Read starts with no
  // section and binary handling off; the header sets the delta flag.
  //
  // True when the header (and, unless `header_only`, the whole body) was
  // read; a file that ends exactly after a record, or within the 2-byte
  // length of the next one, ends normally. False when: no key is set, the
  // file cannot be opened, a header record is missing or cut short, a body
  // record is cut short by the end of the file (it is not handed over), a
  // read fails, or a handler throws. Records handed over before a failure
  // stay handed over. (A read fails when the chunk that holds a record, or
  // the part of it ahead of that record, cannot be read: the records of
  // that chunk are not handed over.) The on_section_end slot is called last.
  bool Read(const std::string& path, bool header_only);

  // True after a header whose kind text is "DELTA" (until the next header).
  bool IsDelta() const { return delta_; }

  // True when the last Read read the whole file (not `header_only`),
  // returned true, found the file ending exactly after a record (not within
  // the 2-byte length of another), and found either no body at all or the
  // end marker as the last marker of the body: every section opened was
  // closed. A body of records with no marker among them is not complete.
  // A file marked for a check, or holding a check record, is complete only
  // when its last record is its check and matches (Checked). False before
  // any Read.
  bool Complete() const { return complete_; }

  // True when the last Read found the file complete and ending with a check
  // record that matches the digest of the bytes before it; false for a
  // file of the older form (no mark, no check) and after any failure.
  bool Checked() const { return checked_; }

 private:
  // kCut: the file ends within the length of a record.
  enum class Fetch { kRecord, kEnd, kCut, kFailed };

  // Reads one record with a length of `width` bytes into record_.
  Fetch FetchRecord(platform::ReadableFile& file, size_t width);
  // Takes up to `count` bytes from the chunk buffer into `out`, reading
  // more of the file as needed; *done receives the bytes taken (fewer at
  // the end of the file). False when a read fails.
  bool Take(platform::ReadableFile& file, uint8_t* out, size_t count,
            size_t* done);
  // Calls on_section_end when it is set.
  void EndSection();
  // Deciphers record_ by the current binary handling. False (nothing
  // deciphered) when its enciphered part is not a whole number of blocks or,
  // in a binary section, when it is shorter than its plain part.
  bool DecipherRecord();
  // The header value of record_: its text after `prefix_length` bytes, or
  // empty when the text is shorter than that.
  std::string_view HeaderValue(size_t prefix_length) const;
  bool ReadHeader(platform::ReadableFile& file);
  bool ReadBody(platform::ReadableFile& file);
  // One deciphered body record: a marker, or a record of the current section.
  void HandleRecord();
  void DecodeRecord();
  // The text of record_ from `offset` to its first zero byte (or its end).
  std::string_view TextAt(size_t offset) const;
  uint32_t WordAt(size_t offset) const;

  platform::Platform& platform_;
  std::unique_ptr<BlowfishCipher> cipher_;
  DefinitionsHandlers handlers_;
  // The current record: its N bytes and a zero byte after them (the vector
  // may be longer).
  std::vector<uint8_t> record_;
  // The chunk buffer and its unread bytes [chunk_begin_, chunk_end_).
  std::vector<uint8_t> chunk_;
  size_t chunk_begin_ = 0;
  size_t chunk_end_ = 0;
  size_t record_length_ = 0;
  int32_t section_ = kSectionNone;
  bool delta_ = false;
  bool binary_ = false;
  // Every section the body opened so far was closed: no body record yet,
  // or the last marker was the end marker.
  bool closed_ = true;
  bool complete_ = false;
  bool checked_ = false;
  // The kind record carries the check mark.
  bool marked_ = false;
  // Check records found, and whether the last record read is one whose
  // digest matched.
  int checks_ = 0;
  bool last_is_check_ = false;
  // The digest of every byte read so far, and of those before the current
  // record when it has the check record's length (check_candidate_).
  Md5Context digest_;
  Md5Context digest_before_;
  bool check_candidate_ = false;
  size_t prefix_length_ = 0;   // K
  size_t marker_offset_ = 0;   // P
};

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_DEFINITIONS_READER_H_
