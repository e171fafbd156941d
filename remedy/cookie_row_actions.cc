#include "remedy/cookie_row_actions.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/cookie_row_text.h"
#include "records/item_record.h"
#include "remedy/cookie_rows_form.h"
#include "remedy/remedy_codes.h"
#include "remedy/quarantine_store.h"
#include "remedy/sealed_copy.h"

namespace vellum {

namespace {

using platform::Error;
using platform::kOk;

// The store and the row's host and name of a row detection; false when a
// text is missing or the data text is not a row's.
bool RowOf(const ItemRecord& detection, platform::CookieStore* store, CookieRowParts* parts) {
  const auto location = detection.Location();
  const auto name = detection.Name();
  const auto text = detection.DataText();
  if (!location || !name || !text || !SplitCookieRowText(*text, parts)) return false;
  store->browser = parts->browser;
  store->profile = parts->profile;
  store->kind = parts->browser == "firefox" ? platform::CookieStoreKind::kFirefox
                                            : platform::CookieStoreKind::kChromium;
  store->path = std::string(*location) + std::string(*name);
  return true;
}

// Seals `text` as cookie rows into destination + ".ase" and renames it to
// `destination`, whose folder is then synced. On a failure neither is left.
Error SealRowsAt(const QuarantineContext& context, const std::string& text,
                 const std::string& destination) {
  platform::Platform& platform = context.platform;
  const std::string sealed = destination + ".ase";
  Error error = SealCookieRows(platform, *context.cipher, text, sealed);
  if (error == kOk) error = platform.MoveFile(sealed, destination, MoveModeOf(context.os_kind));
  if (error == kOk) error = platform.SyncFolder(FolderToSync(destination));
  if (error != kOk) {
    platform.DeleteFile(sealed);
    platform.DeleteFile(destination);
  }
  return error;
}

}  // namespace

int32_t RemoveCookieRow(platform::Platform& platform, const ItemRecord& detection) {
  platform::CookieStore store;
  CookieRowParts parts;
  if (!RowOf(detection, &store, &parts)) return kActionNoItem;
  std::vector<platform::WholeCookieRow> removed;
  std::string reason;
  return static_cast<int32_t>(
      platform.DeleteCookieRows(store, parts.host, parts.name, {}, &removed, &reason));
}

int32_t QuarantineCookieRow(const QuarantineContext& context, const ItemRecord& detection,
                            const char* destination) {
  if (!context.ready) return kActionNotReady;
  if (destination == nullptr) return kActionNoPath;
  if (context.cipher == nullptr) return kActionNoCipher;
  platform::CookieStore store;
  CookieRowParts parts;
  if (!RowOf(detection, &store, &parts)) return kActionNoItem;
  const std::string to = destination;
  bool sealed = false;
  const platform::KeepCookieRows keep = [&](const std::vector<platform::WholeCookieRow>& rows) {
    if (rows.empty()) return kOk;
    // A form its restore would not unseal is never written.
    const std::string form = CookieRowsForm(store, rows);
    if (form.size() > kLargestRowsForm || SealRowsAt(context, form, to) != kOk) {
      return static_cast<Error>(kActionSealFailed);
    }
    sealed = true;
    return kOk;
  };
  std::vector<platform::WholeCookieRow> removed;
  std::string reason;
  const Error error =
      context.platform.DeleteCookieRows(store, parts.host, parts.name, keep, &removed, &reason);
  if (error != kOk && sealed) context.platform.DeleteFile(to);
  return static_cast<int32_t>(error);
}

int32_t PutBackCookieRows(const QuarantineContext& context, platform::ReadableFile& sealed,
                          const std::string& store_path) {
  std::string text;
  if (UnsealText(*context.cipher, sealed, kLargestRowsForm, &text) != kOk) {
    return kActionUnsealFailed;
  }
  platform::CookieStore store;
  std::vector<platform::WholeCookieRow> rows;
  if (!ParseCookieRowsForm(text, &store, &rows)) return kActionUnsealFailed;
  if (store.path != store_path) return kActionNotTheRowsStore;
  std::string reason;
  return static_cast<int32_t>(context.platform.InsertCookieRows(store, rows, false, &reason));
}

}  // namespace vellum
