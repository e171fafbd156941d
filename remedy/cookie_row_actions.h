// Removal, quarantine and restore of a detection that is a row of a
// browser's cookie store (records/cookie_row_text.h): the store is the
// detection's file (location followed by name), its browser and profile and
// the row's host and name come from the data text, and the platform deletes
// the rows of that host and name (Platform::DeleteCookieRows) or puts them
// back (Platform::InsertCookieRows). Nothing else of the store changes.
#ifndef VELLUM_REMEDY_COOKIE_ROW_ACTIONS_H_
#define VELLUM_REMEDY_COOKIE_ROW_ACTIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "remedy/quarantine_context.h"

namespace vellum {

class ItemRecord;
namespace platform {
class Platform;
class ReadableFile;
}

// 0 the rows are gone (also when the store held none any more); 2 a text
// missing or a data text that is not a row's; else the platform's code and
// nothing changed: 170 the browser runs on the profile, 32 the store is
// locked by another program, 13 not a cookie store or a schema this code
// does not know, 5 a link, a FIFO or not writable, 2 the store is gone.
int32_t RemoveCookieRow(platform::Platform& platform, const ItemRecord& detection);

// The largest row form a quarantine writes and a restore unseals (the rows
// of one host and name).
inline constexpr size_t kLargestRowsForm = 16u << 20;

// Deletes the rows as RemoveCookieRow does, having first sealed them whole
// (remedy/cookie_rows_form.h, behind the rows header of
// remedy/sealed_copy.h) into `destination`, from inside the deletion's
// transaction: 4 not ready, 3 a null destination, 5 no cipher, 2 as
// RemoveCookieRow; 12 the sealed copy could not be written, or the form
// would be larger than kLargestRowsForm (nothing is left at the
// destination and the rows stay); else RemoveCookieRow's codes, and
// on a failure the destination is deleted again and the rows stay. 0 with
// no file at the destination when the store held no such row any more.
int32_t QuarantineCookieRow(const QuarantineContext& context, const ItemRecord& detection,
                            const char* destination);

// Puts the rows that `sealed` holds (a sealed copy of cookie rows read on
// past its header, see OpenSealedCopy) back into the store they came from,
// when `store_path` names it exactly (Platform::InsertCookieRows, never
// replacing a row): 0; 13 a sealed copy that cannot be unsealed or a form
// that cannot be read; 87 (kActionNotTheRowsStore) `store_path` is not the
// store the form names; else the platform's code (80 a row with the same
// key is in the store, 170 its browser runs, 13 not a cookie store this
// code knows, 5 a link or a FIFO, 2 gone). Nothing is added on a failure.
int32_t PutBackCookieRows(const QuarantineContext& context, platform::ReadableFile& sealed,
                          const std::string& store_path);

}  // namespace vellum

#endif  // VELLUM_REMEDY_COOKIE_ROW_ACTIONS_H_
