// AddTrust, RemoveTrust, RemoveAllTrusts and the trusted-threat walk.
//
// A threat is trusted by its name in the loaded threat-name table; with no
// definitions loaded no name can be found (AddTrust and RemoveTrust give 1).
// Every export here works in any engine state and holds the engine lock
// while it reads or changes the trust list, so that a change never meets a
// walk of another host thread.
#include <cstring>
#include <mutex>

#include "exports/engine_pointer.h"
#include "text/caller_text.h"
#include "trust/trust_list.h"

using vellum::Shielded;
using vellum::TheEngine;
using vellum::TrustList;

namespace {

TrustList TrustOf(vellum::ScanEngine& engine) {
  return TrustList(engine.Platform(), engine.DataFolder(), &engine.TrustListSlot());
}

// Copies the name of `trusted`, cut to the documented buffer size, into the
// caller's buffer (the first name length + 1 bytes cleared, then the name)
// and its length through `length`.
vellum_long GiveName(const vellum::ItemRecord* trusted, vellum_long* length,
                     char* buffer) {
  if (trusted == nullptr) return VELLUM_QUERY_NONE;
  const std::string_view name = vellum::CutText(trusted->Name().value_or(std::string_view()));
  std::memset(buffer, 0, name.size() + 1);
  std::memcpy(buffer, name.data(), name.size());
  *length = static_cast<vellum_long>(name.size());
  return VELLUM_QUERY_OK;
}

}  // namespace

extern "C" {

vellum_long VELLUM_CALL AddTrust(const char* threat) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_TRUST_NO_ENGINE;
  return Shielded(VELLUM_TRUST_UNKNOWN, [&]() -> vellum_long {
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    return TrustOf(*engine).AddTrust(threat, engine->SpywareNames());
  });
}

vellum_long VELLUM_CALL RemoveTrust(const char* threat) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_TRUST_NO_ENGINE;
  return Shielded(VELLUM_TRUST_UNKNOWN, [&]() -> vellum_long {
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    int32_t error_word = engine->GetError();
    const int32_t result =
        TrustOf(*engine).RemoveTrust(threat, engine->SpywareNames(), &error_word);
    // The reload of the list reports through the error word (-1 read, 0 not
    // opened); only a successful removal reloads.
    if (result == TrustList::kOk) engine->SetErrorWord(error_word);
    return result;
  });
}

vellum_long VELLUM_CALL RemoveAllTrusts(void) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_TRUST_NO_ENGINE;
  return Shielded(VELLUM_TRUST_OK, [&]() -> vellum_long {
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    return TrustOf(*engine).RemoveAllTrusts();
  });
}

vellum_long VELLUM_CALL GetTrustedFirst(vellum_long* length, char* buffer) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || length == nullptr || buffer == nullptr) {
    return VELLUM_QUERY_NONE;
  }
  return Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    return GiveName(TrustOf(*engine).FirstTrusted(), length, buffer);
  });
}

vellum_long VELLUM_CALL GetTrustedNext(vellum_long* length, char* buffer) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr || length == nullptr || buffer == nullptr) {
    return VELLUM_QUERY_NONE;
  }
  return Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    std::lock_guard<std::recursive_mutex> guard(engine->Lock());
    return GiveName(TrustOf(*engine).NextTrusted(), length, buffer);
  });
}

}  // extern "C"
