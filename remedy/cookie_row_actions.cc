#include "remedy/cookie_row_actions.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/cookie_row_text.h"
#include "records/item_record.h"
#include "remedy/remedy_codes.h"

namespace vellum {

int32_t RemoveCookieRow(platform::Platform& platform, const ItemRecord& detection) {
  const auto location = detection.Location();
  const auto name = detection.Name();
  const auto text = detection.DataText();
  CookieRowParts parts;
  if (!location || !name || !text || !SplitCookieRowText(*text, &parts)) return kActionNoItem;
  platform::CookieStore store;
  store.browser = parts.browser;
  store.profile = parts.profile;
  store.kind = parts.browser == "firefox" ? platform::CookieStoreKind::kFirefox
                                          : platform::CookieStoreKind::kChromium;
  store.path = std::string(*location) + std::string(*name);
  std::vector<platform::WholeCookieRow> removed;
  std::string reason;
  return static_cast<int32_t>(
      platform.DeleteCookieRows(store, parts.host, parts.name, {}, &removed, &reason));
}

}  // namespace vellum
