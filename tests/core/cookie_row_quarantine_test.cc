// Quarantine and restore of a row of a browser's cookie store, over the
// in-memory platform's stores: the rows are sealed whole behind the rows
// header and deleted in one step, and their restore puts them back into the
// store they came from and nowhere else; a failure at any step leaves the
// rows and no quarantine file; what a quarantine file holds is told by its
// header, never by its content.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cipher/blowfish.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "records/item_record.h"
#include "remedy/cookie_row_actions.h"
#include "remedy/cookie_rows_form.h"
#include "remedy/file_actions.h"
#include "remedy/quarantine_store.h"
#include "remedy/remedy_codes.h"
#include "scan/cookie_scan.h"
#include "scan/scan_launcher.h"
#include "scan/scan_starts.h"

namespace vellum {
namespace {

using platform::CookieRow;
using platform::CookieStore;
using platform::CookieStoreKind;
using platform::CookieValueType;
using platform::WholeCookieRow;
using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

// Writes two rows as a form and reads them back, then feeds the parser forms with a single defect
// each. Quarantine seals such a form and restore parses it, so a value lost here would be lost
// from the user's store.
TEST(CookieRowsForm, EveryColumnAndTypeComesBackAndABrokenFormIsRefused) {
  // The tab inside the profile name is also the form's field separator, so it has to leave as
  // \x09: the name is written Profile\x091 and stays one field.
  const CookieStore store{"chromium", "Profile\t1", CookieStoreKind::kChromium,
                          "/home/u/a b/Cookies", ""};
  // The values hold the bytes that would break a form of lines and tabs: a tab, a newline, a zero
  // byte, a byte above ASCII. The literal text \x41 must come back as four characters, not as A,
  // so the backslash needs escaping too. The second row has no columns and must still count as a
  // row.
  const std::vector<WholeCookieRow> rows = {
      {{"host_key", CookieValueType::kText, ".x.example"},
       {"value", CookieValueType::kText, "a\tb\nc\\x41 \xff"},
       {"encrypted_value", CookieValueType::kBlob, std::string("v10\0\x01\n", 6)},
       {"expires_utc", CookieValueType::kInteger, "-13300000000000000"},
       {"priority", CookieValueType::kReal, "1.5"},
       {"source_port", CookieValueType::kNull, ""}},
      {},
  };
  const std::string form = CookieRowsForm(store, rows);
  // rfind from position 0 matches at the start only, so this is a prefix test. The profile is
  // written after both chromium fields, although it is the second member of the store.
  EXPECT_EQ(form.rfind("VELLUM COOKIE ROWS 1\nstore\tchromium\tchromium\tProfile\\x091\t", 0), 0u)
      << form;
  EXPECT_NE(form.find("\tencrypted_value\tblob\tv10\\x00\\x01\\x0a\t"), std::string::npos);
  CookieStore read_store;
  std::vector<WholeCookieRow> read_rows;
  ASSERT_TRUE(ParseCookieRowsForm(form, &read_store, &read_rows));
  EXPECT_EQ(read_store, store);
  EXPECT_EQ(read_rows, rows);

  // A sound beginning with no rows. The broken rows below are appended to it, so a refusal comes
  // from the row and not from the lines before it.
  const std::string head = "VELLUM COOKIE ROWS 1\nstore\tfirefox\tfirefox\tp\t/c\n";
  // In order: empty, no store line, another form number, an unknown word in the store line, a
  // store line one field short, and a last line without its newline, as a form cut at its end
  // would have.
  const char* broken[] = {
      "",
      "VELLUM COOKIE ROWS 1\n",  // no store line
      "VELLUM COOKIE ROWS 2\nstore\tfirefox\tfirefox\tp\t/c\n",
      "VELLUM COOKIE ROWS 1\nstore\tother\tfirefox\tp\t/c\n",
      "VELLUM COOKIE ROWS 1\nstore\tfirefox\tfirefox\tp\n",
      "VELLUM COOKIE ROWS 1\nstore\tfirefox\tfirefox\tp\t/c",
  };
  for (const char* text : broken) {
    EXPECT_FALSE(ParseCookieRowsForm(text, &read_store, &read_rows)) << text;
  }
  const char* broken_rows[] = {
      "row\thost\ttext\n",          // a column without its value
      "row\thost\tstring\tx\n",     // a type not known
      "row\thost\ttext\ta\\x4\n",   // a short escape
      "row\thost\ttext\ta\\y41\n",  // not an escape
      "column\thost\ttext\tx\n",
  };
  for (const char* row : broken_rows) {
    EXPECT_FALSE(ParseCookieRowsForm(head + row, &read_store, &read_rows)) << row;
  }
  // The same beginning with a good row is accepted, which shows that the refusals above were due
  // to their rows. An escape is read even for a character that needs none: \x41 gives A.
  EXPECT_TRUE(ParseCookieRowsForm(head + "row\thost\ttext\t\\x41\n", &read_store, &read_rows));
  // Exactly one row: the two rows the first parse left in read_rows are replaced, not added to.
  EXPECT_EQ(read_rows, (std::vector<WholeCookieRow>{{{"host", CookieValueType::kText, "A"}}}));
}

const CookieStore kStore{"firefox", "p", CookieStoreKind::kFirefox, "/home/u/p/cookies.sqlite",
                         ""};
// Both cookies are named uid, so a deletion that matched the name without the host would take the
// second row as well.
const std::vector<CookieRow> kRows = {{"tracker.example", "uid", 1700000000},
                                      {"news.example", "uid", 5}};
constexpr char kDestination[] = "/q/C1.qrt";

// The detection of the tracker's row of kStore.
ItemRecord RowDetection() {
  ItemRecord detection;
  // Folder and name together give kStore.path; the folder keeps its closing slash.
  detection.SetLocation("/home/u/p/");
  detection.SetName("cookies.sqlite");
  // The fields, split by bars, are the first two members of kStore, then the host and the cookie
  // name of the first row of kRows.
  detection.SetDataText("firefox|p|tracker.example|uid");
  return detection;
}

std::vector<CookieRow> RowsOf(MemoryPlatform& platform) {
  std::vector<CookieRow> rows;
  std::string reason;
  EXPECT_EQ(platform.ReadCookieStore(kStore, &rows, &reason), platform::kOk);
  return rows;
}

// The same key each time. A QuarantineContext takes a plain pointer to the cipher, so the caller
// must keep the returned object alive as long as the context is used.
std::unique_ptr<BlowfishCipher> QuarantineCipher() {
  auto cipher = std::make_unique<BlowfishCipher>();
  cipher->SetKey("quarantine key");
  return cipher;
}

// Deletes as its target does, but fails after the keep hook has run: the
// store refuses the deletion once the rows were kept.
class FailingDeletion final : public platform::testing::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  platform::Error DeleteCookieRows(const CookieStore& store, const std::string& host,
                                   const std::string& name, const platform::KeepCookieRows& keep,
                                   std::vector<WholeCookieRow>* removed,
                                   std::string* reason) override {
    // The target calls this hook in place of the caller's. The caller's hook runs first and writes
    // the quarantine file; the error returned afterwards makes the target give up the deletion
    // with that file already in place.
    const platform::KeepCookieRows kept_then_failed =
        [&](const std::vector<WholeCookieRow>& rows) -> platform::Error {
      // An error of the real hook passes through unchanged, so the rows count as kept before the
      // write fault is reported.
      if (const platform::Error error = keep(rows); error != platform::kOk) return error;
      return platform::kWriteFault;
    };
    // The base is named explicitly: an unqualified call would come back to this override without
    // end.
    return ForwardingPlatform::DeleteCookieRows(store, host, name, kept_then_failed, removed,
                                                reason);
  }
};

TEST(CookieRowQuarantine, TheSealedCopyBeginsWithTheRowsHeaderAndHidesTheRows) {
  MemoryPlatform memory;
  memory.MakeFolder("/q");
  memory.AddCookieStore(kStore, kRows);
  const std::unique_ptr<BlowfishCipher> key = QuarantineCipher();
  const BlowfishCipher& cipher = *key;
  const QuarantineContext context{memory, &cipher, 8, true};
  ASSERT_EQ(QuarantineCookieRow(context, RowDetection(), kDestination), kActionOk);
  EXPECT_EQ(RowsOf(memory), (std::vector<CookieRow>{{"news.example", "uid", 5}}));
  // The list covers the whole platform, so this also shows that no temporary file of the seal is
  // left behind.
  EXPECT_EQ(memory.Files(), std::vector<std::string>{kDestination});
  const std::optional<std::string> bytes = memory.GetFile(kDestination);
  ASSERT_TRUE(bytes.has_value());
  // The length 8 is needed because the literal begins with a zero byte; without it the string
  // would end there and be empty.
  EXPECT_EQ(bytes->substr(0, 8), std::string("\0\0\0\0ROWS", 8));
  EXPECT_EQ(bytes->find("tracker.example"), std::string::npos);

  // A store that no longer holds the row: 0 and no quarantine file.
  EXPECT_EQ(QuarantineCookieRow(context, RowDetection(), "/q/C2.qrt"), kActionOk);
  EXPECT_FALSE(memory.Exists("/q/C2.qrt"));
}

// A failure of any file step of the seal, or of the deletion after the
// rows were kept, leaves every row and nothing in the quarantine folder.
TEST(CookieRowQuarantine, AFailureAtAnyStepLeavesTheRowsAndNoFile) {
  const std::unique_ptr<BlowfishCipher> key = QuarantineCipher();
  const BlowfishCipher& cipher = *key;
  int failures = 0;
  for (const FaultKind kind : {FaultKind::kOpenWrite, FaultKind::kWrite, FaultKind::kSync,
                               FaultKind::kClose, FaultKind::kMove}) {
    // Fails the first step of a kind, then the second, and so on, until a run makes fewer such
    // steps than nth. With two writes in a seal, nth 1 and 2 fail, and the run with nth 3 succeeds
    // and ends the loop.
    for (int nth = 1; nth < 20; ++nth) {
      // A new platform for each run, so that nothing a failed run left can help or hinder the
      // next.
      MemoryPlatform memory;
      memory.MakeFolder("/q");
      memory.AddCookieStore(kStore, kRows);
      FaultPlatform faults(memory);
      faults.FailAt(kind, nth);
      const QuarantineContext context{faults, &cipher, 8, true};
      const int32_t code = QuarantineCookieRow(context, RowDetection(), kDestination);
      if (faults.Count(kind) < nth) {
        EXPECT_EQ(code, kActionOk) << "the run that no fault of kind "
                                   << static_cast<int>(kind) << " reached";
        break;
      }
      ++failures;
      const std::string what =
          "fault kind " + std::to_string(static_cast<int>(kind)) + " at " + std::to_string(nth);
      // Whichever file step fails, the caller gets this one code. A refused deletion, further
      // down, gives the platform's own error instead.
      EXPECT_EQ(code, kActionSealFailed) << what;
      EXPECT_EQ(RowsOf(memory), kRows) << what;
      EXPECT_TRUE(memory.Files().empty()) << what;
    }
  }
  // Without this the loops would pass even if no fault was ever reached. Five kinds reached once
  // each give five failures.
  EXPECT_GE(failures, 5);

  MemoryPlatform memory;
  memory.MakeFolder("/q");
  memory.AddCookieStore(kStore, kRows);
  FailingDeletion failing(memory);
  const QuarantineContext context{failing, &cipher, 8, true};
  EXPECT_EQ(QuarantineCookieRow(context, RowDetection(), kDestination), platform::kWriteFault);
  EXPECT_EQ(RowsOf(memory), kRows);
  // The hook had already written the sealed file when the deletion failed, so an empty platform
  // means the file was removed again.
  EXPECT_TRUE(memory.Files().empty());
}

TEST(CookieRowQuarantine, RefusalsComeBeforeAnyChange) {
  const std::unique_ptr<BlowfishCipher> key = QuarantineCipher();
  const BlowfishCipher& cipher = *key;
  // Each case departs in one condition from a call that would succeed, so its code can only come
  // from that condition.
  const struct {
    const char* what;
    const char* destination;
    bool running;
    bool with_cipher;
    bool ready;
    int32_t code;
  } cases[] = {
      {"no such folder", "/missing/C1.qrt", false, true, true, kActionSealFailed},
      {"browser running", kDestination, true, true, true, kActionBrowserRunning},
      {"no destination", nullptr, false, true, true, kActionNoPath},
      {"no cipher", kDestination, false, false, true, kActionNoCipher},
      {"not ready", kDestination, false, true, false, kActionNotReady},
  };
  for (const auto& c : cases) {
    MemoryPlatform memory;
    memory.MakeFolder("/q");
    memory.AddCookieStore(kStore, kRows);
    memory.SetBrowserRunning(kStore.path, c.running);
    const QuarantineContext context{memory, c.with_cipher ? &cipher : nullptr, 8, c.ready};
    EXPECT_EQ(QuarantineCookieRow(context, RowDetection(), c.destination), c.code) << c.what;
    EXPECT_EQ(RowsOf(memory), kRows) << c.what;
    EXPECT_TRUE(memory.Files().empty()) << c.what;
  }
}

// Rows whose form a restore would not unseal are never quarantined.
TEST(CookieRowQuarantine, RowsTooLargeToRestoreStay) {
  const std::unique_ptr<BlowfishCipher> key = QuarantineCipher();
  // The host alone is longer than kLargestRowsForm, so the form is too large whatever its header
  // and other columns add.
  const std::string host = std::string(kLargestRowsForm, 'a') + ".tracker.example";
  MemoryPlatform memory;
  memory.MakeFolder("/q");
  const std::vector<CookieRow> rows = {{host, "uid", 1}};
  memory.AddCookieStore(kStore, rows);
  ItemRecord detection = RowDetection();
  // The detection must name this long host. With the usual one no row would match, and the call
  // would return kActionOk with nothing to do.
  detection.SetDataText("firefox|p|" + host + "|uid");
  const QuarantineContext context{memory, key.get(), 8, true};
  EXPECT_EQ(QuarantineCookieRow(context, detection, kDestination), kActionSealFailed);
  EXPECT_EQ(RowsOf(memory), rows);
  EXPECT_TRUE(memory.Files().empty());
}

// The engine's QuarantineCookie and RestoreCookie on the current detection
// of a cookie scan.
class CookieRowRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.OpenDataFolder("data", "key");
    engine_.Tables().ResetTables(DefinitionTableSets::kMainSet);
    // Only tracker.example is listed, so the scan finds one of the two rows and leaves
    // news.example as the row that must not change.
    TableHandlers(engine_.Tables(), engine_.Header())
        .OnIdText(kSectionCookies, kOperationFull, 5, "tracker.example");
    engine_.QuarantineCipherSlot() = QuarantineCipher();
    engine_.SetState(kStateReady);
    platform_.MakeFolder("/q");
    platform_.AddCookieStore(kStore, kRows);
    ASSERT_EQ(StartCookieScan(engine_), kScanStarted);
    // The scan runs beside the test. The wait is at least 20 seconds, 20000 sleeps of 1 ms, before
    // it gives up; the assertion after it tells a finished scan from an expired wait.
    for (int i = 0; i < 20000 && engine_.State() != kStateReady; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(engine_.State(), kStateReady);
    // Makes the first detection the current one, which is what QuarantineCurrentCookie acts on.
    ASSERT_TRUE(engine_.Detections().First());
    ASSERT_EQ(engine_.Detections().Current()->DataText(), "firefox|p|tracker.example|uid");
  }

  // The files under /q: the quarantine file and anything left beside it.
  std::vector<std::string> QuarantineFiles() {
    // Files outside /q are left out, such as the engine's own or a file restored to its old place,
    // so the tests can compare the quarantine folder alone.
    std::vector<std::string> files;
    for (const std::string& file : platform_.Files()) {
      if (file.rfind("/q/", 0) == 0) files.push_back(file);
    }
    return files;
  }

  // Declared before engine_, which is built on it: members are built in this order and destroyed
  // in reverse, so the platform outlives the engine.
  MemoryPlatform platform_;
  ScanEngine engine_{platform_, 3, 0};
};

TEST_F(CookieRowRestoreTest, QuarantineThenRestoreGivesTheRowsBackIntoTheirStoreAlone) {
  ASSERT_EQ(QuarantineCurrentCookie(engine_, kDestination), kActionOk);
  EXPECT_EQ(RowsOf(platform_), (std::vector<CookieRow>{{"news.example", "uid", 5}}));
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{kDestination});

  // Any restore path but the store's is refused, and nothing is written.
  for (const char* elsewhere : {"/q/restored", "/home/u/p/cookies.sqlite.ase", "/home/u/p/"}) {
    // The path must be equal as a whole: one that merely begins with the store's path, or is the
    // folder holding the store, is refused like an unrelated one.
    EXPECT_EQ(RestoreQuarantinedFile(engine_, kDestination, elsewhere), kActionNotTheRowsStore)
        << elsewhere;
    EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{kDestination}) << elsewhere;
    EXPECT_FALSE(platform_.Exists(elsewhere)) << elsewhere;
  }
  EXPECT_EQ(RowsOf(platform_), (std::vector<CookieRow>{{"news.example", "uid", 5}}));

  ASSERT_EQ(RestoreQuarantinedFile(engine_, kDestination, kStore.path.c_str()), kActionOk);
  // The restored row comes after the one that stayed, so the order differs from kRows. Its expiry,
  // 1700000000, comes back with it.
  EXPECT_EQ(RowsOf(platform_), (std::vector<CookieRow>{{"news.example", "uid", 5},
                                                       {"tracker.example", "uid", 1700000000}}));
  EXPECT_TRUE(QuarantineFiles().empty());
}

TEST_F(CookieRowRestoreTest, ARestoreTheStoreRefusesKeepsTheQuarantineFile) {
  ASSERT_EQ(QuarantineCurrentCookie(engine_, kDestination), kActionOk);
  std::string reason;
  // The site has set its cookie again since the quarantine: same host and name, expiry 9 instead
  // of 1700000000. The quarantined row now collides with it.
  ASSERT_EQ(platform_.InsertCookieRows(kStore,
                                       {{{"host", CookieValueType::kText, "tracker.example"},
                                         {"name", CookieValueType::kText, "uid"},
                                         {"expiry", CookieValueType::kInteger, "9"}}},
                                       false, &reason),
            platform::kOk);
  const std::vector<CookieRow> before = RowsOf(platform_);
  EXPECT_EQ(RestoreQuarantinedFile(engine_, kDestination, kStore.path.c_str()),
            platform::kFileExists);
  // The newer row keeps its expiry of 9; a restore does not overwrite it.
  EXPECT_EQ(RowsOf(platform_), before);
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{kDestination});

  // The colliding row is still there, yet the code is now the browser's: a running browser is
  // noticed before the collision.
  platform_.SetBrowserRunning(kStore.path, true);
  EXPECT_EQ(RestoreQuarantinedFile(engine_, kDestination, kStore.path.c_str()),
            kActionBrowserRunning);
  platform_.SetBrowserRunning(kStore.path, false);
  platform_.RefuseCookieStore(kStore.path, 13, "is not an SQLite database");
  // The store's own error number reaches the caller unchanged.
  EXPECT_EQ(RestoreQuarantinedFile(engine_, kDestination, kStore.path.c_str()), 13);
  // Lifted before the rows are read back, because RowsOf expects the read to succeed.
  platform_.RefuseCookieStore(kStore.path, platform::kOk, "");
  EXPECT_EQ(RowsOf(platform_), before);
  // After three refusals the quarantine file is still there, so the user can try the restore
  // again.
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{kDestination});
}

// A quarantined file whose content is a row form naming the store is a
// file all the same: restored as one, and the store does not change.
TEST_F(CookieRowRestoreTest, AFileThatLooksLikeRowsIsRestoredAsAFile) {
  // Were this taken for rows, the restore would try to put evil.example into the store or refuse
  // the path as not the store's.
  const std::string content =
      CookieRowsForm(kStore, {{{"host", CookieValueType::kText, "evil.example"},
                               {"name", CookieValueType::kText, "uid"},
                               {"expiry", CookieValueType::kInteger, "1"}}});
  // Also a content that begins as the header would, after the seal.
  for (const std::string& bytes : {content, std::string("\0\0\0\0ROWS", 8) + content}) {
    platform_.PutFile("/home/u/notes.txt", bytes);
    const QuarantineContext context = QuarantineContextOf(engine_, false);
    // Goes in as a file, not through QuarantineCurrentCookie; that route decides how the restore
    // treats it, even when the content starts with the same eight bytes as the rows header.
    ASSERT_EQ(MoveIntoQuarantine(context, "/home/u/notes.txt", "/q/F1.qrt"), kActionOk);
    ASSERT_EQ(RestoreQuarantinedFile(engine_, "/q/F1.qrt", "/home/u/notes.txt"), kActionOk);
    EXPECT_EQ(platform_.GetFile("/home/u/notes.txt"), bytes);
    EXPECT_EQ(RowsOf(platform_), kRows);
    EXPECT_TRUE(QuarantineFiles().empty());
  }
}

}  // namespace
}  // namespace vellum
