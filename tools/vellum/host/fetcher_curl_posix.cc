// The Fetcher over libcurl: http and https only (redirects too, at most
// three), the server's certificate and name verified, the body capped at
// the request's figure, a transfer slower than kSlowestBytesPerSecond for
// the request's silent time ended.
#include <curl/curl.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "tools/vellum/host/fetcher.h"

namespace vellum::cli {

namespace {

// The context both callbacks get. It points at the request and result of the running Get, so it is
// valid only during that call.
struct Transfer {
  const FetchRequest* request = nullptr;
  FetchResult* result = nullptr;
  bool too_long = false;
};

// libcurl hands over the body in pieces. One that would pass max_bytes is cut to what still fits:
// with a limit of 10 and 8 bytes held, a piece of 5 adds 2. Returning less than the full length
// makes libcurl stop with a write error, and too_long lets Get tell that from a real failure.
size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const size_t length = size * count;
  std::string& body = transfer->result->body;
  if (body.size() + length > transfer->request->max_bytes) {
    body.append(data, transfer->request->max_bytes - body.size());
    transfer->too_long = true;
    return 0;  // ends the transfer
  }
  body.append(data, length);
  return length;
}

// Header lines arrive with their line end still on; it goes here along with the blanks. The view
// returned points into the caller's text.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return text;
}

// Runs for each header line, those of redirects included. It returns the full length even for
// lines it ignores, since another count would end the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // A new status line (after a redirect) starts the headers over.
  if (line.rfind("HTTP/", 0) == 0) {
    // Otherwise a redirect's validators could be taken for those of the final answer.
    transfer->result->etag.clear();
    transfer->result->last_modified.clear();
    transfer->result->retry_after_seconds = -1;
    return length;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string name(line.substr(0, colon));
  // Header names are case-insensitive, so "ETag" and "etag" have to compare equal.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::string_view value = Trimmed(line.substr(colon + 1));
  if (name == "etag") {
    transfer->result->etag = std::string(value.substr(0, 256));
  } else if (name == "last-modified") {
    transfer->result->last_modified = std::string(value.substr(0, 256));
  } else if (name == "retry-after") {
    int64_t seconds = 0;
    bool digits = !value.empty() && value.size() <= 9;
    for (char c : value) {
      if (c < '0' || c > '9')
        digits = false;
      else
        seconds = seconds * 10 + (c - '0');
    }
    // An HTTP date counts as a minute: the machine's clock may be off.
    transfer->result->retry_after_seconds = digits ? seconds : 60;
  }
  return length;
}

// Each object stands for one successful curl_global_init in OverHttp, which its destructor undoes.
class CurlFetcher : public Fetcher {
 public:
  explicit CurlFetcher(std::string ca_file) : ca_file_(std::move(ca_file)) {}
  ~CurlFetcher() override { curl_global_cleanup(); }

  // Runs one blocking GET on a handle of its own, so no option carries over from one request to
  // the next.
  FetchResult Get(const FetchRequest& request) override {
    FetchResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      result.error = "libcurl cannot start";
      return result;
    }
    Transfer transfer{&request, &result};
    // libcurl writes here during the transfer; it starts empty so that a failure without a text of
    // its own can be told below.
    char error_text[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    if (!request.if_none_match.empty()) {
      // curl_slist_append copies the text, so the temporary string may go after the statement.
      headers =
          curl_slist_append(headers, ("If-None-Match: " + request.if_none_match).c_str());
    }
    if (!request.if_modified_since.empty()) {
      headers = curl_slist_append(
          headers, ("If-Modified-Since: " + request.if_modified_since).c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to a list of their own, apart from the one for the first address.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(request.silent_seconds));
    // Works with the time below: at 20 silent seconds, a server sending 500 bytes a second is cut
    // after about 20 seconds.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kSlowestBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.silent_seconds));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate match the host's name; VERIFYPEER checks only its
    // chain.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);  // not the system's folder either
    }
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "vellum-update");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode code = curl_easy_perform(curl);
    // Must be read before the cleanup frees the handle; the status is 0 when no answer came.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // libcurl uses the list without copying it, so it has to live until the transfer is over.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Tested first, because the cut also leaves an error in code. The part of the body that fitted
    // stays in the result.
    if (transfer.too_long) {
      result.outcome = FetchResult::Outcome::kTooLong;
    } else if (code != CURLE_OK) {
      result.outcome = FetchResult::Outcome::kFailed;
      result.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
      result.body.clear();
    } else if (result.status == 200) {
      result.outcome = FetchResult::Outcome::kBody;
    } else if (result.status == 304) {
      result.outcome = FetchResult::Outcome::kNotModified;
      result.body.clear();
    } else {
      // An error status is no failure to libcurl here: a 404 comes with CURLE_OK and is sorted by
      // its number.
      result.outcome = FetchResult::Outcome::kHttpStatus;
      result.body.clear();
    }
    return result;
  }

 private:
  std::string ca_file_;
};

}  // namespace

// When the global start fails no object is made, so no cleanup runs for it.
std::unique_ptr<Fetcher> Fetcher::OverHttp(const std::string& ca_file) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return std::make_unique<CurlFetcher>(ca_file);
}

}  // namespace vellum::cli
