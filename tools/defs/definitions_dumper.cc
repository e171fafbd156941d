/*
 * Replays the records of a definitions file as source lines and notes each place where the source
 * departs from the bytes read. DumpDefinitions feeds every scanned record to one Dumper, which
 * picks a method by the record's kind and appends to its source text and notes. The state carried
 * from record to record is the open section: a section marker sets it, an end marker clears it,
 * and Finish looks at what is left. Source and notes reach the result only after a complete scan,
 * so a failed read gives an error and no partial source.
 */
#include "tools/defs/definitions_dumper.h"

#include <cstddef>

#include "definitions/definitions_check.h"
#include "definitions/section_codes.h"
#include "tools/defs/record_lines.h"
#include "tools/defs/record_scanner.h"
#include "tools/defs/source_escapes.h"

namespace vellum::defs {

namespace {

constexpr size_t kBlock = 8;
constexpr std::string_view kHeaderPrefixes[] = {"Ver=", "Date="};
constexpr std::string_view kHeaderKeys[] = {"version", "date"};

// Rounds up to a whole number of blocks: 13 becomes 16, while 16 and 0 stay as they are.
size_t Padded(size_t length) { return (length + kBlock - 1) / kBlock * kBlock; }

// True when `bytes` are `text` and the zero padding the writer adds after a
// plain part of `plain` bytes.
bool IsWritten(std::string_view bytes, std::string_view text, size_t plain) {
  // Only the part after the plain bytes is padded. "VOD" with no plain part takes 8 bytes; a text
  // of 7 bytes with 2 plain ones takes 2 + 8 = 10. A text that ends within the plain part gets no
  // padding.
  const size_t length =
      text.size() <= plain ? text.size() : plain + Padded(text.size() - plain);
  if (bytes.size() != length || bytes.substr(0, text.size()) != text) return false;
  // Bytes other than zero in the tail would be lost in the source, so the right length and text
  // are not enough.
  for (size_t i = text.size(); i < bytes.size(); ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

// Serves one file: Visit is called for each record in file order, then Finish once, and after that
// `source` and `notes` can be taken.
class Dumper {
 public:
  void Visit(const ScannedRecord& record) {
    // Set before anything else because Note starts its message with it.
    number_ = record.number;
    switch (record.kind) {
      case ScannedRecord::Kind::kHeader:
        Header(record);
        return;
      case ScannedRecord::Kind::kUndecipherable:
        // The source needs its three header lines even when one of these records is unreadable, so
        // it still goes through Header. The notes in there are limited to kHeader records, which
        // keeps this one from being reported twice.
        if (record.number <= 3) {
          Note("the header record cannot be deciphered; the engine reads it as empty");
          Header(record);
        } else {
          Note(
              "its enciphered part is not a whole number of blocks; the engine skips it, "
              "and so does the source");
        }
        return;
      case ScannedRecord::Kind::kMarker:
        Marker(record);
        return;
      case ScannedRecord::Kind::kData:
        Data(record);
        return;
      case ScannedRecord::Kind::kCheck:
        return;  // compile writes the source's own
      case ScannedRecord::Kind::kOutside:
        Note(
            "it stands outside any section; the engine ignores it, and the source leaves "
            "it out");
        return;
    }
  }

  void Finish() {
    if (open_section_ != kSectionNone) {
      // The finding belongs to no single record, and 0 makes Note leave out the record number.
      number_ = 0;
      Note("the file ends inside section " + std::string(SectionName(open_section_)) +
           " without an end marker; the source closes it with one");
    }
  }

  std::string source;
  std::vector<std::string> notes;

 private:
  void Note(const std::string& text) {
    notes.push_back(number_ == 0
                        ? "warning: " + text
                        : "record " + std::to_string(number_) + ": warning: " + text);
  }

  void Header(const ScannedRecord& record) {
    const std::string_view bytes = record.bytes;
    if (record.number == 3) {
      // Without a zero byte, find returns npos and the whole record is the kind.
      const std::string_view kind = bytes.substr(0, bytes.find('\0'));
      const bool delta = kind == "DELTA";
      // Two forms pass without a note: the bare kind and the text MarkedKindRecord gives for it,
      // each with its zero padding. An unknown kind with proper padding gets past this test and is
      // noted by the next branch.
      if (record.kind == ScannedRecord::Kind::kHeader && !IsWritten(bytes, kind, 0) &&
          !IsWritten(bytes, MarkedKindRecord(delta), 0)) {
        Note("the kind record holds more than \"VOD\" or \"DELTA\"; the source writes " +
             std::string(delta ? "DELTA" : "VOD"));
      } else if (record.kind == ScannedRecord::Kind::kHeader && !delta && kind != "VOD") {
        Note("the kind \"" + EscapeText(kind) +
             "\" makes a full file; the source writes VOD");
      }
      source += delta ? "kind = delta\n" : "kind = full\n";
      return;
    }
    // Record 3 has returned above, so this is 0 or 1 and fits both arrays.
    const size_t which = record.number - 1;  // 0: version, 1: date
    const std::string_view prefix = kHeaderPrefixes[which];
    std::string_view value;
    if (bytes.substr(0, prefix.size()) == prefix) {
      value = RecordText(bytes, prefix.size());
    } else if (record.kind == ScannedRecord::Kind::kHeader) {
      const std::string_view text = bytes.substr(0, bytes.find('\0'));
      // Drops as many characters as the prefix has, whatever they are: "ver=2024" still gives
      // "2024". A text shorter than the prefix leaves the value empty.
      if (text.size() >= prefix.size()) value = text.substr(prefix.size());
      Note("the record does not start with \"" + std::string(prefix) +
           "\"; the source writes it with that prefix");
    }
    const std::string text = GuardLineEnds(EscapeText(value), false);
    source +=
        std::string(kHeaderKeys[which]) + (text.empty() ? " =\n" : " = " + text + "\n");
  }

  void Marker(const ScannedRecord& record) {
    const std::string_view bytes = record.bytes;
    // `open_section_` is left alone, so a section open before the unknown marker still counts as
    // open at the next marker or in Finish.
    if (record.section == kSectionNone) {
      Note("the marker \"" + EscapeText(record.marker) +
           "\" names no section; the engine ignores the records up to the next known "
           "marker, and the source leaves them out");
      return;
    }
    if (record.section == kSectionEnd) {
      if (open_section_ == kSectionNone) {
        Note("an end marker outside any section; the source leaves it out");
        return;
      }
      // In a binary section the end marker's text follows a plain filler of 'a' characters: two
      // with a prefix length of 0, three with a prefix length of 1. Elsewhere there is no filler
      // and the text starts at the first byte.
      const size_t plain = record.binary ? record.prefix_length + 2 : 0;
      const std::string written =
          std::string(plain, 'a') + std::string(MarkerText(kSectionEnd));
      if (!IsWritten(bytes, written, plain)) {
        Note(
            "the end marker's bytes are not those the writer gives it; the source writes "
            "the usual ones");
      }
      source += "[End]\n";
      open_section_ = kSectionNone;
      return;
    }
    if (open_section_ != kSectionNone) {
      Note("section " + std::string(SectionName(open_section_)) +
           " has no end marker before this one; the source closes it with one");
    }
    if (!IsWritten(bytes, record.marker, 0)) {
      Note(
          "the marker's bytes hold more than its text; the source writes the text alone");
    }
    source += "\n[" + std::string(SectionName(record.section)) + "]\n";
    open_section_ = record.section;
  }

  void Data(const ScannedRecord& record) {
    const std::string_view bytes = record.bytes;
    const bool delta = record.prefix_length == 1;
    // The line's notes are passed on before `kept` is tested, so a record that is left out still
    // has its reason reported.
    const RecordLine line = FormatRecordLine(record.section, bytes, record.prefix_length);
    for (const std::string& note : line.notes) Note(note);
    if (!line.kept) return;
    if (!delta) {
      // True is passed only here, where the body itself begins the source line. In a delta the
      // operation character comes first, and in the header the key does.
      source += GuardLineEnds(line.body, true) + "\n";
      return;
    }
    // Only '-' removes. Any other byte is treated as an addition, and the note below tells when it
    // was not a real '+'.
    const char operation = bytes[0] == '-' ? '-' : '+';
    if (bytes[0] != '+' && bytes[0] != '-') {
      Note("its operation byte " + EscapeText(bytes.substr(0, 1)) +
           " counts as +; the source writes +");
    }
    source += operation + GuardLineEnds(line.body, false) + "\n";
  }

  // Records are counted from 1, which leaves 0 free to mean no record.
  size_t number_ = 0;
  int32_t open_section_ = kSectionNone;
};

}  // namespace

DumpResult DumpDefinitions(platform::Platform& platform, const std::string& path,
                           std::string_view key) {
  DumpResult result;
  RecordScanner scanner(platform, key);
  Dumper dumper;
  const RecordScanner::Status status =
      scanner.Scan(path, [&](const ScannedRecord& record) { dumper.Visit(record); });
  // Read after the scan, when it is the number of the record at which a failed scan stopped.
  const std::string number = std::to_string(scanner.LastNumber());
  switch (status) {
    case RecordScanner::Status::kRead:
      dumper.Finish();
      result.read = true;
      result.source = std::move(dumper.source);
      result.notes = std::move(dumper.notes);
      return result;
    case RecordScanner::Status::kCannotOpen:
      result.error = "cannot open " + path;
      return result;
    case RecordScanner::Status::kNoHeader:
      result.error = path + ": the file ends inside its header";
      return result;
    case RecordScanner::Status::kCutShort:
      result.error = path + ": record " + number + " is cut short by the end of the file";
      return result;
    case RecordScanner::Status::kReadFailed:
      result.error = path + ": reading record " + number + " failed";
      return result;
  }
  return result;
}

}  // namespace vellum::defs
