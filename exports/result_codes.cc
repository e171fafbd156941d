// The codes of vellum.h are the engine's own: each family the engine
// answers is tied here, at compile time, to the constants the engine's
// rooms return, so that neither side can change alone. (The codes only the
// export shims answer, such as the no-engine codes, VELLUM_CALLED_FROM_WORKER
// and the SetScanThreads, SetDigestCache, query and filter answers, are
// written in the shims with the public names themselves.)
#include "engine/engine_state.h"
#include "engine/scommand.h"
#include "records/object_kinds.h"
#include "remedy/remedy_codes.h"
#include "scan/file_check.h"
#include "scan/scan_launcher.h"
#include "trust/trust_list.h"
#include "vellum/vellum.h"

namespace vellum {

// The engine's states.
static_assert(VELLUM_STATE_CREATED == kStateCreated);
static_assert(VELLUM_STATE_FOLDER_SET == kStateFolderSet);
static_assert(VELLUM_STATE_BUSY == kStateBusy);
static_assert(VELLUM_STATE_READY == kStateReady);
static_assert(VELLUM_STATE_DELTA_FAILED == kStateDeltaFailed);

// Status events.
static_assert(VELLUM_STATUS_ENDED == kStatusEnded);
static_assert(VELLUM_STATUS_LOAD_STARTED == kStatusLoadStarted);

// Discovery codes and the object kinds of detections.
static_assert(VELLUM_FOUND_FILE_BY_DIGEST == kObjectFileByDigest);
static_assert(VELLUM_FOUND_FILE_BY_RULE == kObjectFileByRule);
static_assert(VELLUM_FOUND_PROCESS == kObjectProcessModule);
static_assert(VELLUM_FOUND_STARTUP_VALUE == kObjectStartupValue);
static_assert(VELLUM_FOUND_REGISTRY_KEY == kObjectRegistryKey);
static_assert(VELLUM_FOUND_CLASS_KEY == kObjectClassKey);
static_assert(VELLUM_FOUND_UNINSTALL_ENTRY == kObjectUninstallEntry);
static_assert(VELLUM_FOUND_COOKIE == kObjectCookie);
static_assert(VELLUM_FOUND_REGISTRY_VALUE == kObjectRegistryValue);

// LoadDat.
static_assert(VELLUM_OK == kLoadStarted);
static_assert(VELLUM_LOAD_REFUSED == kLoadRefused);
static_assert(VELLUM_LOAD_NO_THREAD == kLoadNoThread);

// Scans.
static_assert(VELLUM_SCAN_STARTED == kScanStarted);
static_assert(VELLUM_SCAN_NO_ENGINE == kScanNoEngine);
static_assert(VELLUM_SCAN_NOT_READY == kScanNotReady);
static_assert(VELLUM_SCAN_NO_THREAD == kScanNoThread);

// Checks.
static_assert(VELLUM_CHECK_FOUND == kCheckFound);
static_assert(VELLUM_CHECK_NOT_FOUND == kCheckNotFound);
static_assert(VELLUM_CHECK_NO_DIGEST == kCheckNoDigest);
static_assert(VELLUM_CHECK_NULL == kCheckNullPath);
static_assert(VELLUM_CHECK_NOT_READY == kCheckNotReady);

// Remediation.
static_assert(VELLUM_ACTION_OK == kActionOk);
static_assert(VELLUM_ACTION_NO_ITEM == kActionNoItem);
static_assert(VELLUM_ACTION_NO_ENGINE == kActionNoPath);
static_assert(VELLUM_ACTION_NOT_READY == kActionNotReady);
static_assert(VELLUM_ACTION_NO_CIPHER == kActionNoCipher);
static_assert(VELLUM_ACTION_NO_QUARANTINE_FILE == kActionNoQuarantineFile);
static_assert(VELLUM_ACTION_MOVED_BACK == kActionMovedBack);
static_assert(VELLUM_ACTION_NOT_UNREGISTERED == kActionNotUnregistered);
static_assert(VELLUM_ACTION_SEAL_FAILED == kActionSealFailed);
static_assert(VELLUM_ACTION_UNSEAL_FAILED == kActionUnsealFailed);
static_assert(VELLUM_ACTION_COOKIE_ROW == kActionCookieRow);
static_assert(VELLUM_ACTION_BROWSER_RUNNING == kActionBrowserRunning);
static_assert(VELLUM_ACTION_NOT_THE_ROWS_STORE == kActionNotTheRowsStore);

// Trust.
static_assert(VELLUM_TRUST_OK == TrustList::kOk);
static_assert(VELLUM_TRUST_UNKNOWN == TrustList::kUnknownOrUnsaved);
static_assert(VELLUM_TRUST_NONE == TrustList::kNoneTrusted);

// Control and the load's error word.
static_assert(VELLUM_IDLE == kIdle);
static_assert(VELLUM_NOT_IDLE == kNotIdle);
static_assert(VELLUM_OK == kControlDone);
static_assert(VELLUM_CONTROL_REFUSED == kControlRefused);
static_assert(VELLUM_OK == kLoadErrorNone);
static_assert(VELLUM_LOAD_ERROR_CIPHER == kLoadErrorCipher);
static_assert(VELLUM_LOAD_ERROR_READ == kLoadErrorRead);

// SCommand.
static_assert(VELLUM_COMMAND_UNKNOWN == kCommandUnknown);
static_assert(VELLUM_COMMAND_NO_ENGINE == kCommandNoEngine);

}  // namespace vellum
