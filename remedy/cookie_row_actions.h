// Removal of a detection that is a row of a browser's cookie store
// (records/cookie_row_text.h): the store is the detection's file (location
// followed by name), its browser and profile and the row's host and name
// come from the data text, and the platform deletes the rows of that host
// and name (Platform::DeleteCookieRows). Nothing else of the store changes.
#ifndef VELLUM_REMEDY_COOKIE_ROW_ACTIONS_H_
#define VELLUM_REMEDY_COOKIE_ROW_ACTIONS_H_

#include <cstdint>

namespace vellum {

class ItemRecord;
namespace platform {
class Platform;
}

// 0 the rows are gone (also when the store held none any more); 2 a text
// missing or a data text that is not a row's; else the platform's code and
// nothing changed: 170 the browser runs on the profile, 32 the store is
// locked by another program, 13 not a cookie store or a schema this code
// does not know, 5 a link, a FIFO or not writable, 2 the store is gone.
int32_t RemoveCookieRow(platform::Platform& platform, const ItemRecord& detection);

}  // namespace vellum

#endif  // VELLUM_REMEDY_COOKIE_ROW_ACTIONS_H_
