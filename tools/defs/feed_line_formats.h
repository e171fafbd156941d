// The two line formats of published digests, read a line at a time from a
// FeedStream into an IndicatorSet:
//  - hash signatures: "HASH:SIZE:NAME", the digest MD5, SHA-1 or SHA-256
//    by its length, the size decimal or "*" (any), the threat's name after
//    the second ":" (it may hold ":" itself);
//  - hash lists: one digest a line, optionally followed by blanks and the
//    file's name (as checksum tools print it; a leading "*" of theirs is
//    dropped) or by blanks and a "#" comment.
// In both, empty lines and lines starting with "#" are skipped; a line
// longer than the limit is refused, read past without being held.
#ifndef VELLUM_TOOLS_DEFS_FEED_LINE_FORMATS_H_
#define VELLUM_TOOLS_DEFS_FEED_LINE_FORMATS_H_

#include "tools/defs/feed_indicators.h"
#include "tools/defs/feed_text.h"

namespace vellum::defs {

void ImportHashSignatures(FeedStream& stream, IndicatorSet& set);
void ImportHashList(FeedStream& stream, IndicatorSet& set);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_FEED_LINE_FORMATS_H_
