// Texts bound for a host's buffers. The interface passes no buffer sizes, so
// the engine writes no more than it documents: every text a query copies
// into a caller buffer fits kCallerTextSize bytes with its terminating zero.
//  - CutText shortens a text to a number of bytes, never inside a UTF-8
//    sequence (a single-byte code page loses at most three bytes more).
//  - CutNameList shortens a list of names joined with "," to whole names:
//    it ends before the first name that no longer fits, without the ",".
// Threat names are cut to kCallerTextSize - 1 bytes when definitions load,
// so a name a host reads back is the name the engine holds.
#ifndef VELLUM_TEXT_CALLER_TEXT_H_
#define VELLUM_TEXT_CALLER_TEXT_H_

#include <cstddef>
#include <string_view>

namespace vellum {

// The largest text a query writes into one caller buffer, with its zero.
inline constexpr size_t kCallerTextSize = 4096;
inline constexpr size_t kCallerTextMax = kCallerTextSize - 1;

// The first at most `limit` bytes of `text`, not ending inside a UTF-8
// sequence.
std::string_view CutText(std::string_view text, size_t limit = kCallerTextMax);

// The longest run of whole names of `list` ("a,b,c") that fits `limit`
// bytes; a first name longer than the limit is itself cut with CutText.
std::string_view CutNameList(std::string_view list, size_t limit = kCallerTextMax);

// The length of the text in a caller buffer, reading no further than the
// buffer's documented size: 0 for a null buffer, at most kCallerTextMax.
size_t CallerTextLength(const char* buffer);

}  // namespace vellum

#endif  // VELLUM_TEXT_CALLER_TEXT_H_
