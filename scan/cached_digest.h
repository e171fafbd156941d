// DigestThroughCache and DigestsThroughCache: the one place where a scan
// asks the digest cache (records/digest_cache.h) for a file's digests
// instead of reading the file.
//
// The cache keeps, for each file, whichever digests were made of it. A file
// is not read when its entry holds every digest asked; otherwise it is read
// once for the digests asked that the entry lacks, and those join the entry
// (the same stamp is the same content).
//
// The stamp is asked of the open handle before anything is read: a stamp
// the cache knows gives its digest, and the file is not read. Otherwise the
// file is read and digested as DigestOpenFile does, and the digest is kept
// only when the handle's stamp is the same after the read, the bytes hashed
// are as many as the stamp's size, the file last changed a while before
// (DigestCache::Settled) and its stamp still follows its content: a file
// that changed while it was read, could not be read to its end, changed too
// recently to tell a later change by its times, or was held for writing
// after the read, is never stored.
//
// A file whose stamp does not follow its content (ReadableFile::
// StampFollowsContent: on tmpfs, or held open for writing or mapped for
// writing by any handle) is read every time. One without a writer before
// and after the read, on a file system that moves the times at the first
// write to each clean mapped page, cannot change later without moving its
// stamp, so its entry stands for its content. A file that cannot tell its
// stamp is read every time. The text given is always the one
// DigestOpenFile would give for the content read.
#ifndef VELLUM_SCAN_CACHED_DIGEST_H_
#define VELLUM_SCAN_CACHED_DIGEST_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "cipher/digest_set.h"
#include "platform/platform.h"

namespace vellum {

class DigestCache;

// The digest text of `file`, read from its start, through `cache` (null: no
// cache, DigestOpenFile itself). The bytes read are added to `*bytes_read`
// when it is given (nothing for a digest the cache gave).
std::string DigestThroughCache(platform::ReadableFile& file, DigestCache* cache,
                               std::atomic<uint64_t>* bytes_read = nullptr);

// The digests of `kinds` of `file`, read from its start as
// DigestsOfOpenFile reads (file_digest.h), through `cache` (null: no cache):
// kOk and at least those digests in *digests, or the read's error. The
// bytes read are added to `*bytes_read` when it is given.
platform::Error DigestsThroughCache(platform::ReadableFile& file, DigestKinds kinds,
                                    DigestCache* cache, Digests* digests,
                                    std::atomic<uint64_t>* bytes_read = nullptr);

// The digests `cache` holds for a file with `stamp` (taken by name) when
// they include every one of `kinds`; nothing otherwise.
std::optional<Digests> KnownDigests(DigestCache& cache, const platform::FileStamp& stamp,
                                    DigestKinds kinds);

// The digest text `cache` holds for a file with `stamp` (one taken by name,
// FolderHandle::StampOf), or nothing: the file is then opened and read
// through DigestThroughCache, which stores what it reads.
std::optional<std::string> KnownDigest(DigestCache& cache, const platform::FileStamp& stamp);

}  // namespace vellum

#endif  // VELLUM_SCAN_CACHED_DIGEST_H_
