/*
 * Gathers warnings about compiled records in two stages. Record judges what a single record shows
 * and warns at once; for what depends on other records it stores facts: the ids named, the threats
 * used, the first [MD5] line and whether an extension was seen. Finish weighs those facts once the
 * source is complete, since the record that settles a question may come after the one that raises
 * it.
 */
#include "tools/defs/reach_check.h"

#include <utility>

#include "definitions/section_codes.h"
#include "tools/defs/record_lines.h"
#include "tools/defs/source_escapes.h"

namespace vellum::defs {

namespace {

// The highest root index whose root text names a predefined root.
constexpr int kLastRoot = 6;
// The sizes of the files a scan digests (both included).
constexpr uint64_t kSmallestDigested = 100;
constexpr uint64_t kLargestDigested = 2000000000;

// A position past the end reads as 0, so the callers need no length check; the cast keeps bytes
// from 0x80 up from turning negative.
int ByteAt(std::string_view bytes, size_t at) {
  return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
}

// The low byte comes first: 2C 01 is 300.
int32_t IdOf(std::string_view bytes) { return ByteAt(bytes, 0) | ByteAt(bytes, 1) << 8; }

// The text from `offset`, as the engine reads it: up to a zero byte.
std::string_view TextAt(std::string_view bytes, size_t offset) {
  // Tested first because substr throws when the offset lies past the end.
  if (offset >= bytes.size()) return {};
  const std::string_view text = bytes.substr(offset);
  return text.substr(0, text.find('\0'));
}

// Field `index` of a text of "|"-separated fields; empty past the last.
std::string_view Field(std::string_view text, size_t index) {
  // Each turn drops one field and its bar: index 1 of "a|b|c" leaves "b|c", of which "b" is
  // returned.
  for (; index > 0; --index) {
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos) return {};
    text.remove_prefix(bar + 1);
  }
  return text.substr(0, text.find('|'));
}

// The sections whose records find a threat by its id: those with an id, but
// DoNotUnregister, which no scan reads.
bool FindsThreats(int32_t section) {
  return HasDefinitionId(section) && section != kSectionDoNotUnregister;
}

std::string RootWarning(int root) {
  return "the root index " + std::to_string(root) + " names no registry root (0 to " +
         std::to_string(kLastRoot) + " do), so the registry scan passes the record over";
}

}  // namespace

void ReachCheck::Warn(size_t line, std::string text) {
  warnings_.push_back(LineWarning{line, std::move(text)});
}

void ReachCheck::Record(int32_t section, bool removal, std::string_view bytes, size_t line) {
  if (removal) return;
  switch (section) {
    case kSectionSpywareInfo:
      // The id counts as named wherever the record stands in the source, because uses are compared
      // with named_ only in Finish.
      named_.insert(IdOf(bytes));
      break;
    case kSectionClsidKey: {
      if (ByteAt(bytes, 0) > kLastRoot) Warn(line, RootWarning(ByteAt(bytes, 0)));
      const std::string_view prefix = TextAt(bytes, 1);
      const size_t cut = prefix.rfind('\\');
      const std::string_view last =
          cut == std::string_view::npos ? prefix : prefix.substr(cut + 1);
      // `CLSID\{1}` has the last name `{1}` and is caught here; `CLSID` falls to the next test;
      // `CLSID\` has an empty last name and passes both. The braces are tested first because such
      // a prefix also lacks the final backslash and would otherwise get the less exact warning.
      if (last.size() >= 2 && last.front() == '{' && last.back() == '}') {
        Warn(line, "the key path ends in the class id " + EscapeText(last) +
                       ", but it is a prefix to which each [CLSID] class id is appended, "
                       "so the scan looks for " +
                       EscapeText(prefix) + "{...}; write the prefix alone, ending in \\\\");
      } else if (!prefix.empty() && prefix.back() != '\\') {
        Warn(line,
             "the key path does not end in \\\\, so each [CLSID] class id is appended to its "
             "last name (" +
                 EscapeText(prefix) + "{...}) rather than below it");
      }
      break;
    }
    case kSectionRegistry:
      // The root follows the two id bytes here, while a [CLSIDKey] record starts with it.
      if (ByteAt(bytes, 2) > kLastRoot) Warn(line, RootWarning(ByteAt(bytes, 2)));
      if (Field(TextAt(bytes, 3), 0).empty()) {
        Warn(line, "the key path is empty, so the registry scan passes the record over");
      }
      break;
    case kSectionExtensions:
      extensions_ = true;
      if (TextAt(bytes, 0).find('.') != std::string_view::npos) {
        Warn(line,
             "the extension holds a \".\"; a path's extension is the text after its last "
             "\".\", so none is " +
                 EscapeText(TextAt(bytes, 0)) + " (write it without the dot)");
      }
      break;
    case kSectionInclusions: {
      const std::string_view text = TextAt(bytes, 2);
      // The text after the id is "name|sizes|folder", so field 1 is the sizes and field 2 the
      // folder.
      if (Field(text, 1).empty() && Field(text, 2).empty()) {
        Warn(line,
             "the rule has neither folder nor sizes: a rule without folder matches only a "
             "file of a size it lists, so it matches nothing");
      }
      break;
    }
    case kSectionMd5:
      // 0 stands for no digest yet, so line numbers must start at 1; later [MD5] records leave the
      // first line in place.
      if (first_digest_line_ == 0) first_digest_line_ = line;
      break;
    case kSectionFileMd5:
    case kSectionFileSha1:
    case kSectionFileSha256: {
      // The size-rule byte, the id, the size.
      const uint64_t size = static_cast<uint64_t>(ByteAt(bytes, 3)) |
                            static_cast<uint64_t>(ByteAt(bytes, 4)) << 8 |
                            static_cast<uint64_t>(ByteAt(bytes, 5)) << 16 |
                            static_cast<uint64_t>(ByteAt(bytes, 6)) << 24;
      // The size counts only under the rule byte 1. Both limits are allowed: 99 draws the warning,
      // 100 does not.
      if (ByteAt(bytes, 0) == 1 && (size < kSmallestDigested || size > kLargestDigested)) {
        Warn(line, "the size " + std::to_string(size) + " is outside " +
                       std::to_string(kSmallestDigested) + " to " +
                       std::to_string(kLargestDigested) +
                       " bytes, the sizes of the files a scan digests, so the digest is "
                       "never matched");
      }
      // The rule byte pushes the id to bytes 1 and 2, so the use is stored here and the case
      // returns; the common line below would read the id from byte 0.
      uses_.push_back(ThreatUse{line, section, ByteAt(bytes, 1) | ByteAt(bytes, 2) << 8});
      return;
    }
    default:
      break;
  }
  if (FindsThreats(section)) uses_.push_back(ThreatUse{line, section, IdOf(bytes)});
}

std::vector<LineWarning> ReachCheck::Finish() {
  if (!delta_) {
    // One warning covers the whole source, however many [MD5] records it has.
    if (first_digest_line_ != 0 && !extensions_) {
      Warn(first_digest_line_,
           "no [Extensions] record lists an extension, so no file reaches the digest test "
           "and no [MD5] digest is ever matched");
    }
    // Each use is reported at its own line, so three records under one unnamed id give three
    // warnings.
    for (const ThreatUse& use : uses_) {
      if (named_.count(use.id) != 0) continue;
      Warn(use.line, "no [SpywareInfo] record names the threat id " + std::to_string(use.id) +
                         ", so what this " + std::string(SectionName(use.section)) +
                         " record finds has no threat name");
    }
  }
  return std::move(warnings_);
}

}  // namespace vellum::defs
