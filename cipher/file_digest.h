// DigestFileByHandle and DigestFileByStream: the digest text (md5.h) of a
// file's content, read through the platform in chunks of 65536 bytes, so
// memory does not grow with the file. The two differ in what a file that
// cannot be read gives: the handle form yields the digest of empty input, the
// stream form a failure text that IsDigestText rejects.
//
// DigestsOfFile and DigestsOfOpenFile read a file once for any of MD5, SHA-1
// and SHA-256 (digest_set.h), and answer an error code instead of a text.
//
// All may run on any number of threads at once; each call owns its context
// and its buffer.
#ifndef VELLUM_CIPHER_FILE_DIGEST_H_
#define VELLUM_CIPHER_FILE_DIGEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cipher/digest_set.h"
#include "platform/hash_backend.h"
#include "platform/platform.h"

namespace vellum {

inline constexpr size_t kFileDigestChunk = 65536;

// The failure texts. None is a digest text.
inline constexpr std::string_view kDigestOpenFailed = "ERROR_OPEN";
inline constexpr std::string_view kDigestAccessNotAllowed =
    "ERROR_ACCESS_NOT_ALLOWED";
inline constexpr std::string_view kDigestOpenCaught = "*ERROR_CATCH_OPEN";
inline constexpr std::string_view kDigestReadCaught = "CHECKSUM READ CATCH";

// The digest text of the file `path`. A file that cannot be opened gives the
// digest of empty input; a failed read ends the content hashed. An exception
// (from opening, reading or finishing) gives kDigestReadCaught.
std::string DigestFileByHandle(platform::Platform& platform,
                               const std::string& path);

// The digest text of the file `path`, with the number of bytes hashed in
// *byte_count (which may be null; it is 0 unless the file was opened). A
// refused open gives kDigestAccessNotAllowed when access was denied (error 5)
// and kDigestOpenFailed otherwise; an exception while opening gives
// kDigestOpenCaught, one while reading or finishing the empty text. A failed
// read ends the content hashed.
std::string DigestFileByStream(platform::Platform& platform,
                               const std::string& path, uint64_t* byte_count);

// Opens a file for a digest read through `open` (a platform's, a folder's
// or a process's open): "" and *file, or the failure text a digest read
// gives for an open that failed (kDigestAccessNotAllowed for error 5,
// kDigestOpenFailed otherwise) or threw (kDigestOpenCaught).
using DigestOpener = std::function<platform::Error(std::unique_ptr<platform::ReadableFile>*)>;
std::string OpenForDigest(const DigestOpener& open, std::unique_ptr<platform::ReadableFile>* file);

// The digest text of a file already open, read from its position to its
// end, as DigestFileByStream reads it once open: an exception while reading
// or finishing gives the empty text; *byte_count (may be null) receives the
// number of bytes hashed (0 after an exception).
std::string DigestOpenFile(platform::ReadableFile& file, uint64_t* byte_count);

// The digests of `kinds` of a file already open, read from its position to
// its end in chunks of kFileDigestChunk bytes, each chunk fed to every digest
// chosen. kOk, the digests in *digests and the number of bytes hashed in
// *byte_count (may be null; 0 unless kOk). Otherwise *digests is empty and
// the answer is the read's error when a read fails (the digest of part of a
// file is not the file's), the DigestSet's when a hash cannot be opened or
// fails, kNotEnoughMemory when the read buffer cannot be had, and kReadFault
// for any other exception while reading. A hash that cannot be opened reads
// nothing.
platform::Error DigestsOfOpenFile(platform::ReadableFile& file, DigestKinds kinds,
                                  Digests* digests, uint64_t* byte_count,
                                  platform::HashOpener open = platform::OpenHash);

// DigestsOfOpenFile over the file `path`, opened with the platform's open
// for reading: the open's error when it fails, kReadFault when it throws.
platform::Error DigestsOfFile(platform::Platform& platform, const std::string& path,
                              DigestKinds kinds, Digests* digests, uint64_t* byte_count,
                              platform::HashOpener open = platform::OpenHash);

}  // namespace vellum

#endif  // VELLUM_CIPHER_FILE_DIGEST_H_
