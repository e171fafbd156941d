/*
 * Counts the records of a definitions file by section in a single scan and lays the totals out as
 * a small table. The scan callback keeps the three header texts, passes over markers and the check
 * record, and files each remaining record as added, removed or skipped. The text is put together
 * only after the scan has succeeded, so a failed read returns an error with no text.
 */
#include "tools/defs/definitions_summary.h"

#include <array>
#include <cstddef>

#include "definitions/section_codes.h"
#include "tools/defs/record_lines.h"
#include "tools/defs/record_scanner.h"
#include "tools/defs/source_escapes.h"

namespace vellum::defs {

namespace {

// Column at which values start. "version:" is filled up with nine spaces, and "skipped records:",
// 16 characters long, with one; a label too long for the column is followed by a single space.
constexpr size_t kLabelWidth = 17;

struct Count {
  size_t added = 0;  // full-file records count here too
  size_t removed = 0;
};

void AddLine(std::string_view label, const std::string& value, std::string* text) {
  std::string line(label);
  line += ':';
  if (line.size() < kLabelWidth)
    line.resize(kLabelWidth, ' ');
  else
    line += ' ';
  *text += line + value + "\n";
}

// The sections in the order the writer writes them: SpywareInfo, then the
// byte order of the marker texts.
std::array<int32_t, kLastSection + 1> WriterOrder() {
  // Has one slot for each section code, so kSectionMarkers and kLastSection must change together.
  // A section without a marker would leave a slot at 0 and list that code's section again; a
  // marker too many would write past the end.
  std::array<int32_t, kLastSection + 1> order{};
  size_t count = 0;
  order[count++] = kSectionSpywareInfo;
  for (const SectionMarker& marker : kSectionMarkers) {
    if (marker.code != kSectionSpywareInfo && marker.code != kSectionEnd) {
      order[count++] = marker.code;
    }
  }
  return order;
}

}  // namespace

SummaryResult SummarizeDefinitions(platform::Platform& platform, const std::string& path,
                                   std::string_view key) {
  SummaryResult result;
  std::string values[3];
  std::array<Count, kLastSection + 1> counts{};
  size_t skipped = 0;
  RecordScanner scanner(platform, key);
  const RecordScanner::Status status =
      scanner.Scan(path, [&](const ScannedRecord& record) {
        if (record.number <= 3) {
          // As the reader takes them: the text after "Ver=" and "Date=", the kind whole.
          const std::string_view text = record.bytes.substr(0, record.bytes.find('\0'));
          // The prefix is dropped by length and not compared, and a text shorter than it leaves
          // the value empty.
          const size_t prefix = record.number == 1 ? 4 : record.number == 2 ? 5 : 0;
          if (text.size() >= prefix)
            values[record.number - 1] = EscapeText(text.substr(prefix));
          return;
        }
        if (record.kind == ScannedRecord::Kind::kMarker ||
            record.kind == ScannedRecord::Kind::kCheck) {
          return;
        }
        const size_t k = record.prefix_length;
        // The size test must stand before the subtraction: an empty record with a prefix length of
        // 1 would otherwise wrap to a huge size. Undecipherable records and those outside any
        // section are counted as skipped here too.
        if (record.kind != ScannedRecord::Kind::kData || record.bytes.size() < k ||
            !RecordFits(record.section, record.bytes.size() - k)) {
          ++skipped;
          return;
        }
        Count& count = counts[static_cast<size_t>(record.section)];
        // Any operation byte but '-' counts as added, just as the dumper writes it as '+'.
        if (k == 1 && record.bytes[0] == '-') {
          ++count.removed;
        } else {
          ++count.added;
        }
      });
  switch (status) {
    case RecordScanner::Status::kRead:
      break;
    case RecordScanner::Status::kCannotOpen:
      result.error = "cannot open " + path;
      return result;
    case RecordScanner::Status::kNoHeader:
      result.error = path + ": the file ends inside its header";
      return result;
    case RecordScanner::Status::kCutShort:
      result.error = path + ": record " + std::to_string(scanner.LastNumber()) +
                     " is cut short by the end of the file";
      return result;
    case RecordScanner::Status::kReadFailed:
      result.error =
          path + ": reading record " + std::to_string(scanner.LastNumber()) + " failed";
      return result;
  }
  // The kind is in the third record, so it is asked for only after the scan.
  const bool delta = scanner.IsDelta();
  AddLine("version", values[0], &result.text);
  AddLine("date", values[1], &result.text);
  AddLine("kind", delta ? "delta" : "full", &result.text);
  for (int32_t section : WriterOrder()) {
    const Count& count = counts[static_cast<size_t>(section)];
    // Five additions and two removals in a delta print as "7 (+5 -2)"; a full file prints the bare
    // total.
    std::string value = std::to_string(count.added + count.removed);
    if (delta) {
      value += " (+" + std::to_string(count.added) + " -" +
               std::to_string(count.removed) + ")";
    }
    AddLine(SectionName(section), value, &result.text);
  }
  // The line appears only when something was skipped.
  if (skipped != 0) AddLine("skipped records", std::to_string(skipped), &result.text);
  result.read = true;
  return result;
}

}  // namespace vellum::defs
