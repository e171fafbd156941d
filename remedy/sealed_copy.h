// Sealing and unsealing of quarantined files: the sealed copy is the
// cipher-record form of cipher/cipher_records.h (records of 4096 plain
// bytes and a shorter last one; a file of 0 bytes gives 0 bytes), so that
// CipherRecords::DecipherFile reads what SealFile writes and UnsealFile
// reads what EncipherFile writes.
//
// Unlike CipherRecords, every read and write is checked and the output is
// synced before it is reported complete: a sealed or unsealed file that
// these functions report as written holds the whole content durably. The
// output is always a temporary (the quarantine's ".ase" names): it is
// created new by platform::CreateTemporaryFile, so whatever held its name,
// a link too, is deleted first and never written through.
#ifndef VELLUM_REMEDY_SEALED_COPY_H_
#define VELLUM_REMEDY_SEALED_COPY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cipher/blowfish.h"
#include "platform/platform.h"

namespace vellum {

// The error a damaged sealed copy gives (ERROR_INVALID_DATA).
inline constexpr platform::Error kDamagedSealedCopy = 13;

// Enciphers the file `plain_path` into `sealed_path` (created new), synced
// and closed. Returns 0, or the error of the open, read, write, sync
// or close that failed; `sealed_path` may then hold part of the records.
platform::Error SealFile(platform::Platform& platform, const BlowfishCipher& cipher,
                         const std::string& plain_path, const std::string& sealed_path);

// The plain length of the empty record that begins a sealed copy of cookie
// rows: the bytes "ROWS".
inline constexpr uint32_t kCookieRowsHeaderWord = 0x53574F52;

// What a sealed copy holds, told by its first bytes alone.
enum class SealedContent { kFile, kCookieRows };

// Writes the rows header and then `text` as records into `sealed_path`
// (created new), synced and closed: 0 or the error of the step that failed.
platform::Error SealCookieRows(platform::Platform& platform, const BlowfishCipher& cipher,
                               std::string_view text, const std::string& sealed_path);

// Reads the first bytes of the sealed copy `*file` (opened, not read yet):
// kCookieRows when they are the rows header, and `*file` reads on from its
// first record; otherwise kFile, and `*file` reads the copy from its first
// byte again. 0, or the error of the read.
platform::Error TellSealedContent(std::unique_ptr<platform::ReadableFile>* file,
                                  SealedContent* content);

// Deciphers the records read from `sealed` into `*text`, as UnsealFile
// does; kDamagedSealedCopy also when they hold more than `limit` bytes.
platform::Error UnsealText(const BlowfishCipher& cipher, platform::ReadableFile& sealed,
                           size_t limit, std::string* text);

// Deciphers the records read from `sealed` into `plain_path` (created new),
// synced and closed, up to the end of the file or a record with a
// padded length of 0. Returns 0, the error of the read, open, write, sync or
// close that failed, or kDamagedSealedCopy for a record whose lengths are
// broken (padded length not a multiple of 8, plain length above it, padded
// length above 4096) or that the file cuts short. `plain_path` may then hold
// part of the content.
platform::Error UnsealFile(platform::Platform& platform, const BlowfishCipher& cipher,
                           platform::ReadableFile& sealed, const std::string& plain_path);

}  // namespace vellum

#endif  // VELLUM_REMEDY_SEALED_COPY_H_
