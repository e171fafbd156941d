/*
 * Turns one attribute into a call on the IndicatorSet: a digest or cookie site added, a skip
 * counted, or a refusal under `where`. The type picks the section first, then to_ids decides, and
 * the value is read last. A "filename|" type reuses the lookup of bare digest types.
 */
#include "tools/defs/misp_attributes.h"

#include "definitions/section_codes.h"

namespace vellum::defs {

namespace {

constexpr std::string_view kFileNamePrefix = "filename|";

}  // namespace

int32_t MispDigestSection(std::string_view type) {
  if (type == "md5") return kSectionFileMd5;
  if (type == "sha1") return kSectionFileSha1;
  if (type == "sha256") return kSectionFileSha256;
  return kSectionNone;
}

void ImportMispAttribute(const std::string& where, const MispAttribute& attribute,
                         IndicatorSet& set) {
  const std::string_view type = attribute.type;
  const bool named = type.substr(0, kFileNamePrefix.size()) == kFileNamePrefix;
  const bool sample = type == "malware-sample";
  // "filename|sha1" is looked up as "sha1"; an unknown digest after the prefix gives kSectionNone
  // and is skipped below.
  const int32_t section = sample   ? kSectionFileMd5
                          : named ? MispDigestSection(type.substr(kFileNamePrefix.size()))
                                  : MispDigestSection(type);
  const bool domain = type == "domain";
  if (section == kSectionNone && !domain) {
    set.Skip(type);
    return;
  }
  // Tested after the type, so an unsupported attribute is counted by its type whatever its to_ids
  // says.
  if (!attribute.to_ids) {
    set.Skip(std::string(type) + " not for detection (to_ids)");
    return;
  }
  if (domain) {
    set.AddCookieSite(where, attribute.value, attribute.event_name);
    return;
  }
  if (named || sample) {
    // "name|digest": the digest after the last "|".
    const size_t bar = attribute.value.rfind('|');
    if (bar == std::string_view::npos) {
      set.Refuse(where, "the " + std::string(type) +
                            " value holds no \"|\" between the file's name and its digest");
      return;
    }
    // "a|b.exe|DIGEST" gives the name "a|b.exe"; attribute.file_name is not consulted here.
    set.AddFileDigest(where, section, attribute.value.substr(bar + 1), attribute.size,
                      attribute.event_name, attribute.value.substr(0, bar));
    return;
  }
  set.AddFileDigest(where, section, attribute.value, attribute.size, attribute.event_name,
                    attribute.file_name);
}

}  // namespace vellum::defs
