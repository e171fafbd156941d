// RecordScanner: walks a definitions file record by record exactly as the
// engine's DefinitionsReader does (the same framing, deciphering, markers and
// binary handling), but hands over every record whole, markers and skipped
// records included, in file order. The dump and the summary are built on it;
// the engine itself reads with DefinitionsReader.
#ifndef VELLUM_TOOLS_DEFS_RECORD_SCANNER_H_
#define VELLUM_TOOLS_DEFS_RECORD_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vellum::defs {

struct ScannedRecord {
  enum class Kind {
    kHeader,          // one of the three header records (number 1 to 3)
    kMarker,          // a section marker; `section` is its code (kSectionNone: unknown)
    kData,            // a record of the section `section` (CarriesRecords)
    kOutside,         // a record outside any section, which the engine ignores
    kCheck,           // outside any section: the check record's text
                      // (definitions/definitions_check.h), not compared
    kUndecipherable,  // its enciphered part is no whole number of blocks
  };
  size_t number = 0;  // 1 for the first record of the file
  Kind kind = Kind::kData;
  int32_t section = 0;
  bool binary = false;  // read with the binary handling on
  // K, the operation prefix of the file's records: 1 after a "DELTA" header.
  size_t prefix_length = 0;
  // The record's bytes, deciphered (the plain part of a binary record as it
  // is), padding included; empty for an undecipherable record.
  std::string_view bytes;
  // A marker's text (the end marker of a binary section without its plain part).
  std::string_view marker;
};

class RecordScanner {
 public:
  enum class Status {
    kRead,        // the whole file was walked
    kCannotOpen,  // the file cannot be opened
    kNoHeader,    // the file ends inside its three header records
    kCutShort,    // the file ends inside a record's bytes (last_number())
    kReadFailed,  // a read failed
  };

  // The scanner keys its cipher with the characters of `key`.
  RecordScanner(platform::Platform& platform, std::string_view key);
  ~RecordScanner();
  RecordScanner(const RecordScanner&) = delete;
  RecordScanner& operator=(const RecordScanner&) = delete;

  // Walks `path`, calling `visit` for each record in file order.
  Status Scan(const std::string& path,
              const std::function<void(const ScannedRecord&)>& visit);

  // After Scan: whether the header says "DELTA"; the number of the record
  // that was cut short or could not be read.
  bool IsDelta() const { return delta_; }
  size_t LastNumber() const { return number_; }

 private:
  platform::Platform& platform_;
  std::string key_;
  bool delta_ = false;
  size_t number_ = 0;
};

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_RECORD_SCANNER_H_
