// Fetcher: what `vellum update` asks of the network, one GET at a time.
// A request names the address, the most bytes the answer may hold (more is
// cut there and the answer is refused as too long), how long a server may
// stay silent or slow (under kSlowestBytesPerSecond), and the validators of
// a conditional request. An https server's certificate is always verified,
// against the system's certificate authorities or those of one file. The
// answer says what came: the body, a 304 (not modified), an HTTP error
// status with its Retry-After, or a failure of the transfer in one line.
// fetcher_curl_posix.cc is the one over libcurl; tests may use their own.
#ifndef VELLUM_TOOLS_VELLUM_FETCHER_H_
#define VELLUM_TOOLS_VELLUM_FETCHER_H_

#include <cstdint>
#include <memory>
#include <string>

namespace vellum::cli {

// A transfer that moves fewer bytes a second than this for the request's
// silent_seconds is ended: a server that trickles is cut as a silent one is,
// and no transfer outlasts silent_seconds + max_bytes / this by much.
inline constexpr long kSlowestBytesPerSecond = 1024;

struct FetchRequest {
  std::string url;  // http:// or https:// only
  uint64_t max_bytes = 0;
  int silent_seconds = 20;        // this long slower than kSlowestBytesPerSecond ends it
  std::string if_none_match;      // an ETag, or ""
  std::string if_modified_since;  // a Last-Modified text, or ""
};

struct FetchResult {
  enum class Outcome {
    kBody,         // a 200 and its whole body, within max_bytes
    kNotModified,  // a 304 to a conditional request
    kTooLong,      // more than max_bytes came: cut there, refused
    kHttpStatus,   // another status (404, 403, 429, 500...)
    kFailed,       // no answer: refused connection, timeout, bad address...
  };
  Outcome outcome = Outcome::kFailed;
  long status = 0;
  std::string body;
  std::string etag;
  std::string last_modified;
  int64_t retry_after_seconds = -1;  // a 429's or 503's Retry-After in seconds, else -1
  std::string error;                 // for kFailed: what went wrong
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual FetchResult Get(const FetchRequest& request) = 0;

  // The fetcher over libcurl; nullptr when libcurl cannot start. With a
  // `ca_file` (PEM certificates), https servers are verified against the
  // certificate authorities of that file alone, instead of the system's.
  static std::unique_ptr<Fetcher> OverHttp(const std::string& ca_file = "");
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_FETCHER_H_
