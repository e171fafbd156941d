// What one mirror offers `vellum update` (tools/vellum/host/release_mirror.h),
// over a Fetcher of the test's own that answers from a table of addresses
// and keeps the requests: the files chosen (the delta chain or the full
// file), the conditional request of an unchanged mirror, a 429's
// Retry-After kept, and each fetch that is refused.
#include "tools/vellum/host/release_mirror.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <string>
#include <vector>

#include "tools/release/minisign_signature.h"
#include "tools/release/release_index.h"

namespace vellum::cli {
namespace {

using release::IndexFile;
using release::ReleaseIndex;

// The clock each Updater here is given, so expiry and retry times come out the same on each run.
// PublishRelease dates its index from it: published 60 seconds before, expiring 86400 seconds
// after.
constexpr int64_t kNow = 1800000000;
// Ends in a slash because Serve and the tests append a file name to it directly to form the
// table's key.
constexpr char kMirror[] = "http://mirror.test/repo/";

class TableFetcher : public Fetcher {
 public:
  // The request is recorded before the lookup, so `requests` also holds the ones that end in a
  // 404. The table's entry is copied, which leaves it whole for the next request.
  FetchResult Get(const FetchRequest& request) override {
    requests.push_back(request);
    const auto found = answers.find(request.url);
    // An address without an entry answers 404, so erasing an entry is how a test takes a file off
    // the mirror.
    if (found == answers.end()) {
      FetchResult missing;
      missing.outcome = FetchResult::Outcome::kHttpStatus;
      missing.status = 404;
      return missing;
    }
    FetchResult result = found->second;
    // Stands in for the cap a real fetch applies. With a cap of 100, a body of 101 bytes comes
    // back as its first 100 and kTooLong, before its digest could be looked at.
    if (result.outcome == FetchResult::Outcome::kBody &&
        result.body.size() > request.max_bytes) {
      result.outcome = FetchResult::Outcome::kTooLong;
      result.body.resize(request.max_bytes);
    }
    // A kNotModified entry holds only for a request that sends the same etag. Other requests get
    // the answer from answers_when_changed; at() throws when there is none, so a test that serves
    // a 304 has to fill both maps.
    if (result.outcome == FetchResult::Outcome::kNotModified &&
        request.if_none_match != result.etag) {
      result = answers_when_changed.at(request.url);
    }
    return result;
  }

  void Serve(const std::string& name, const std::string& body,
             const std::string& etag = "") {
    FetchResult result;
    result.outcome = FetchResult::Outcome::kBody;
    result.status = 200;
    result.body = body;
    result.etag = etag;
    answers[std::string(kMirror) + name] = result;
  }

  std::map<std::string, FetchResult> answers;
  std::map<std::string, FetchResult> answers_when_changed;
  std::vector<FetchRequest> requests;
};

struct Publisher {
  release::SecretKey secret;
  TrustedKey trusted;

  // StartSodium comes before the key is drawn. The id is set before PublicOf, which takes both the
  // key and its id from the secret half, so the local public_key is not needed afterwards.
  Publisher() {
    EXPECT_TRUE(release::StartSodium());
    uint8_t public_key[32];
    crypto_sign_keypair(public_key, secret.key.data());
    secret.id.fill(7);
    trusted.key = release::PublicOf(secret);
  }
};

// Length and digest come from the body itself, so the entry is true until a test spoils the served
// copy. The caller still fills in the versions and the delta flag.
IndexFile FileOf(const std::string& name, const std::string& body) {
  IndexFile file;
  file.name = name;
  file.length = body.size();
  file.sha256 = release::Sha256Of(body);
  return file;
}

// Release 0003 with its full file, and deltas 0002 to 0003 and 0001 to 0002
// of `delta_bytes` each, served by `fetcher`.
void PublishRelease(const Publisher& publisher, TableFetcher* fetcher, size_t delta_bytes,
                    const std::string& etag = "\"one\"") {
  ReleaseIndex index;
  index.version = "2026.01.0003";
  index.published = kNow - 60;
  index.expires = kNow + 86400;
  index.signed_by = publisher.secret.id;
  // 1000 bytes is the size the chain has to beat: two deltas of 100 bytes make 200 and win, two of
  // 600 make 1200 and lose.
  const std::string full_body(1000, 'F');
  IndexFile full = FileOf("Vod-2026.01.0003.DAT", full_body);
  full.to = index.version;
  index.files.push_back(full);
  fetcher->Serve(full.name, full_body);
  // The index lists the delta to the release first.
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"2026.01.0002", "2026.01.0003"},
        {"2026.01.0001", "2026.01.0002"}}) {
    // Filled with the last digit of the starting version, '2' or '1', so the two deltas differ in
    // content and digest although they are equally long.
    const std::string body(delta_bytes, from.back());
    IndexFile delta = FileOf("Vod-" + from + "-to-" + to + ".delta", body);
    delta.delta = true;
    delta.from = from;
    delta.to = to;
    index.files.push_back(delta);
    fetcher->Serve(delta.name, body);
  }
  // The signature is made over exactly the text that is served. A test that changes the index
  // afterwards therefore breaks the signature as well.
  const std::string text = release::FormatReleaseIndex(index);
  fetcher->Serve(release::kIndexName, text, etag);
  fetcher->Serve(release::kIndexSignatureName,
                 release::SignMessage(publisher.secret, text, "test"));
}

// Keeps the order of the answer, so comparing the names also checks the order in which the deltas
// are to be applied.
std::vector<std::string> Names(const MirrorAnswer& answer) {
  std::vector<std::string> names;
  for (const IndexFile* file : answer.files) names.push_back(file->name);
  return names;
}

TEST(ReleaseMirror, TheDeltaChainIsTakenWhenShorterElseTheFullFile) {
  struct Case {
    const char* installed;
    size_t delta_bytes;
    std::vector<std::string> expected;
  };
  // The first row expects the delta from 0001 before the one from 0002, the reverse of their order
  // in the index, so the chain has to be put in order by its versions.
  const Case cases[] = {
      {"2026.01.0001",
       100,
       {"Vod-2026.01.0001-to-2026.01.0002.delta",
        "Vod-2026.01.0002-to-2026.01.0003.delta"}},
      {"2026.01.0002", 100, {"Vod-2026.01.0002-to-2026.01.0003.delta"}},
      {"2026.01.0001", 600, {"Vod-2026.01.0003.DAT"}},  // 1200 bytes of deltas
      {"2025.12.0007", 100, {"Vod-2026.01.0003.DAT"}},  // no chain from there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    Publisher publisher;
    TableFetcher fetcher;
    PublishRelease(publisher, &fetcher, c.delta_bytes);
    UpdateState state;
    Updater updater({publisher.trusted}, fetcher, state, c.installed, kNow, 5);
    const MirrorAnswer answer = updater.Ask(kMirror, true);
    ASSERT_EQ(answer.kind, MirrorAnswer::Kind::kNew) << answer.problem;
    EXPECT_EQ(Names(answer), c.expected);
    // An assertion rather than an expectation, since the loop below reads contents[i] for each
    // file and would run past the end of a shorter list.
    ASSERT_EQ(answer.contents.size(), c.expected.size());
    for (size_t i = 0; i < answer.files.size(); ++i) {
      EXPECT_EQ(answer.contents[i].size(), answer.files[i]->length);
    }
    // Each file was asked for with its length as the cap.
    for (const FetchRequest& request : fetcher.requests) {
      // Requests for the index and its signature match no file here, so for those only the silence
      // limit, the 5 given to the Updater, is checked.
      for (const IndexFile* file : answer.files) {
        if (request.url == FileUrl(kMirror, file->name)) {
          EXPECT_EQ(request.max_bytes, file->length);
        }
      }
      EXPECT_EQ(request.silent_seconds, 5);
    }
  }
}

TEST(ReleaseMirror, AnUnchangedMirrorIsOneConditionalRequest) {
  Publisher publisher;
  TableFetcher fetcher;
  PublishRelease(publisher, &fetcher, 100);
  // Copied before the entry is replaced by the 304 below. In the other order the fallback would
  // itself be a 304, and a request without the etag would not get the real index.
  fetcher.answers_when_changed[std::string(kMirror) + release::kIndexName] =
      fetcher.answers[std::string(kMirror) + release::kIndexName];
  FetchResult not_modified;
  not_modified.outcome = FetchResult::Outcome::kNotModified;
  not_modified.status = 304;
  not_modified.etag = "\"one\"";
  fetcher.answers[std::string(kMirror) + release::kIndexName] = not_modified;
  UpdateState state;
  state.version = "2026.01.0003";
  state.mirror = kMirror;
  state.etag = "\"one\"";
  state.expires = kNow + 3600;
  Updater updater({publisher.trusted}, fetcher, state, "2026.01.0003", kNow, 5);
  EXPECT_EQ(updater.Ask(kMirror, true).kind, MirrorAnswer::Kind::kCurrent);
  // One request in all: with the etag confirmed, neither the signature nor a file is fetched
  // again.
  ASSERT_EQ(fetcher.requests.size(), 1u);
  EXPECT_EQ(fetcher.requests[0].if_none_match, "\"one\"");

  // The same answer after the index it stands for expired is refused.
  state.expires = kNow - 1;
  // The same Updater is asked again, so it has to read the caller's state as it is now. With a
  // copy made at construction it would still see an expiry an hour ahead.
  const MirrorAnswer expired = updater.Ask(kMirror, true);
  EXPECT_EQ(expired.kind, MirrorAnswer::Kind::kRefused);
  EXPECT_NE(expired.problem.find("expired"), std::string::npos) << expired.problem;
}

TEST(ReleaseMirror, ARetryAfterIsKeptForThatMirror) {
  Publisher publisher;
  TableFetcher fetcher;
  FetchResult busy;
  busy.outcome = FetchResult::Outcome::kHttpStatus;
  busy.status = 429;
  busy.retry_after_seconds = 90;
  fetcher.answers[std::string(kMirror) + release::kIndexName] = busy;
  UpdateState state;
  Updater updater({publisher.trusted}, fetcher, state, "2026.01.0001", kNow, 5);
  const MirrorAnswer answer = updater.Ask(kMirror, true);
  EXPECT_EQ(answer.kind, MirrorAnswer::Kind::kRefused);
  EXPECT_NE(answer.problem.find("HTTP status 429"), std::string::npos) << answer.problem;
  // The wait is kept as a point in time and not as a duration: 1800000000 + 90 = 1800000090,
  // stored in the caller's state under the mirror's address.
  EXPECT_EQ(state.retry_after[kMirror], kNow + 90);
}

TEST(ReleaseMirror, EachBadAnswerIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    void (*spoil)(TableFetcher*);
    const char* reason;
  };
  const Case cases[] = {
      {"a changed byte in a file",
       [](TableFetcher* f) {
         // Turns a '2' into a '3' and leaves the length at 100, so the digest alone can tell.
         f->answers[std::string(kMirror) + "Vod-2026.01.0002-to-2026.01.0003.delta"]
             .body[3] ^= 1;
       },
       "SHA-256"},
      {"a file longer than its length",
       [](TableFetcher* f) {
         f->answers[std::string(kMirror) + "Vod-2026.01.0002-to-2026.01.0003.delta"]
             .body += "x";
       },
       "more than 100 bytes"},
      {"a changed byte in the index",
       [](TableFetcher* f) {
         // Byte 40 lies in the version line: 2026.01.0003 becomes 2026.01.0103, which still reads
         // as a version, so the refusal has to come from the signature.
         f->answers[std::string(kMirror) + release::kIndexName].body[40] ^= 1;
       },
       "signature"},
      {"a missing signature",
       [](TableFetcher* f) {
         f->answers.erase(std::string(kMirror) + release::kIndexSignatureName);
       },
       "HTTP status 404"},
      {"a missing file",
       [](TableFetcher* f) {
         f->answers.erase(std::string(kMirror) +
                          "Vod-2026.01.0002-to-2026.01.0003.delta");
       },
       "HTTP status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Publisher publisher;
    TableFetcher fetcher;
    PublishRelease(publisher, &fetcher, 100);
    c.spoil(&fetcher);
    UpdateState state;
    // Installed at 0002, so the delta from 0002 to 0003 is the one file chosen, and it is the file
    // the cases spoil.
    Updater updater({publisher.trusted}, fetcher, state, "2026.01.0002", kNow, 5);
    const MirrorAnswer answer = updater.Ask(kMirror, true);
    EXPECT_EQ(answer.kind, MirrorAnswer::Kind::kRefused);
    EXPECT_NE(answer.problem.find(c.reason), std::string::npos) << answer.problem;
  }
}

TEST(ReleaseMirror, AnIndexOfAnUnknownKeyOrAnOlderReleaseIsRefused) {
  Publisher publisher, stranger;
  TableFetcher fetcher;
  PublishRelease(publisher, &fetcher, 100);
  UpdateState state;
  Updater strangers(std::vector<TrustedKey>{stranger.trusted}, fetcher, state,
                    "2026.01.0002", kNow, 5);
  // Both keys have id 7: the signature is checked, not the id alone.
  EXPECT_EQ(strangers.Ask(kMirror, true).kind, MirrorAnswer::Kind::kRefused);
  // The key is the right one this time and the index is whole, so the refusal rests on the version
  // alone: 0003 is offered to a machine at 0004.
  Updater newer({publisher.trusted}, fetcher, state, "2026.01.0004", kNow, 5);
  const MirrorAnswer older = newer.Ask(kMirror, true);
  EXPECT_EQ(older.kind, MirrorAnswer::Kind::kRefused);
  EXPECT_NE(older.problem.find("older than the installed 2026.01.0004"),
            std::string::npos);
}

}  // namespace
}  // namespace vellum::cli
