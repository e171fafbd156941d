/*
 * Filters definition records by threat id, so that the handlers get only the ids of one range.
 * InIdRange decides for a single id; KeepIds replaces each filled id-bearing slot with a lambda
 * that owns the original and calls it for the ids that pass.
 */
#include "definitions/id_ranges.h"

#include <string_view>
#include <utility>

namespace vellum {

bool InIdRange(IdRange range, int32_t id) {
  // Both ends are included: 49152 and 65535 are local, 49151 is not, and 65536 is in neither
  // range.
  if (range == IdRange::kLocal) return id >= kFirstLocalId && id <= kLastLocalId;
  return id < kFirstLocalId;
}

DefinitionsHandlers KeepIds(DefinitionsHandlers handlers, IdRange range) {
  // An empty slot fails this test and gets no wrapper, which would make it look filled.
  if (auto slot = std::move(handlers.on_spyware_info)) {
    // The lambda takes the slot and the range by value, so it stays valid after KeepIds returns.
    handlers.on_spyware_info = [slot = std::move(slot), range](
                                   int32_t operation, int32_t id, std::string_view name,
                                   std::string_view data, int32_t code, std::string_view info) {
      if (InIdRange(range, id)) slot(operation, id, name, data, code, info);
    };
  }
  if (auto slot = std::move(handlers.on_id_text)) {
    handlers.on_id_text = [slot = std::move(slot), range](int32_t section, int32_t operation,
                                                         int32_t id, std::string_view text) {
      // The id is the third argument here, after the section. With kLocal, id 50000 passes and id
      // 120 is dropped.
      if (InIdRange(range, id)) slot(section, operation, id, text);
    };
  }
  if (auto slot = std::move(handlers.on_inclusion)) {
    handlers.on_inclusion = [slot = std::move(slot), range](
                                int32_t operation, int32_t id, std::string_view file_name,
                                std::string_view sizes, std::string_view folder) {
      if (InIdRange(range, id)) slot(operation, id, file_name, sizes, folder);
    };
  }
  if (auto slot = std::move(handlers.on_registry)) {
    handlers.on_registry = [slot = std::move(slot), range](
                               int32_t operation, int32_t id, uint32_t root_handle,
                               std::string_view key, std::string_view value) {
      if (InIdRange(range, id)) slot(operation, id, root_handle, key, value);
    };
  }
  if (auto slot = std::move(handlers.on_file_digest)) {
    handlers.on_file_digest = [slot = std::move(slot), range](
                                  int32_t section, int32_t operation, int32_t id,
                                  std::string_view digest, bool any_size, uint32_t size) {
      if (InIdRange(range, id)) slot(section, operation, id, digest, any_size, size);
    };
  }
  return handlers;
}

}  // namespace vellum
