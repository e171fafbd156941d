// The digest step of an item record: fills the record's key text with the
// digest text of what its type selects.
//   type 1: the bytes of its name;
//   type 2: the file its name names, read as a stream (the byte count is
//           reported);
//   type 3: the file its name names, read through a file handle;
//   other:  the file at its location followed directly by its name, read
//           through a file handle.
#ifndef VELLUM_DEFINITIONS_RECORD_DIGEST_H_
#define VELLUM_DEFINITIONS_RECORD_DIGEST_H_

#include <cstdint>

#include "platform/platform.h"
#include "records/item_record.h"

namespace vellum {

// False, and the record unchanged, when a text it needs is absent (the name
// always; the location too for types other than 1, 2 and 3). For types 2 and
// 3 a failure text instead of a digest leaves an empty key text, digest
// state -1 and false. Otherwise the key text holds the digest text, the
// digest state is 1 and the result true. *byte_count (may be null) receives
// the bytes hashed for type 2 and is left alone otherwise.
bool ComputeDigest(ItemRecord& record, platform::Platform& platform,
                   uint64_t* byte_count);

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_RECORD_DIGEST_H_
