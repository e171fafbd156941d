// The two CSV formats of published indicators, read a record at a time
// from a FeedStream into an IndicatorSet:
//  - the malware repositories' export: "#" comment lines, one of which
//    names the columns (first_seen_utc, sha256_hash, md5_hash, sha1_hash,
//    reporter, file_name, file_type_guess, mime_type, signature, ...; that
//    order when none does), then one quoted row per file. Each of the row's
//    three digests is an indicator; the threat is the signature (unless
//    "n/a" or empty), else the file's name.
//  - MISP's attribute export: a header row (uuid, event_id, category, type,
//    value, comment, to_ids, date, ...; that order when the first row is no
//    header), one attribute a row, turned into indicators by
//    misp_attributes.h; to_ids must be 1; an event_info column, when there
//    is one, names the threat.
// A record that cannot be read (too long, a quote left open, fewer fields
// than the columns it needs) is refused with its line.
#ifndef VELLUM_TOOLS_DEFS_FEED_CSV_FORMATS_H_
#define VELLUM_TOOLS_DEFS_FEED_CSV_FORMATS_H_

#include "tools/defs/feed_indicators.h"
#include "tools/defs/feed_text.h"

namespace vellum::defs {

void ImportSamplesCsv(FeedStream& stream, IndicatorSet& set);
void ImportMispCsv(FeedStream& stream, IndicatorSet& set);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_FEED_CSV_FORMATS_H_
