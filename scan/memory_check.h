// FileCheckMem's check: whether a block of bytes has a known MD5 digest, or
// a digest of a file digest record (FileMD5, FileSHA1, FileSHA256).
#ifndef VELLUM_SCAN_MEMORY_CHECK_H_
#define VELLUM_SCAN_MEMORY_CHECK_H_

#include <cstdint>

namespace vellum {

class ScanEngine;

// kCheckNotReady (4) unless the state is 3 (also while a scan runs);
// kCheckNullPath (3) for null bytes; kCheckFound (0) when the digest of the
// `length` bytes (0: the digest of empty input) is in the digest table, or
// when a digest of the bytes is held by a file digest record that takes
// `length` bytes (any size, or that size); kCheckNotFound (1) otherwise.
// The bytes are hashed once, for MD5 and the kinds whose records take their
// length. No digest window, extension, trust check or event; nothing
// recorded. A negative length counts as 0. A SHA-1 or SHA-256 that cannot
// be made leaves the MD5 table's answer.
int32_t CheckMemory(const ScanEngine& engine, const void* bytes, int32_t length);

}  // namespace vellum

#endif  // VELLUM_SCAN_MEMORY_CHECK_H_
