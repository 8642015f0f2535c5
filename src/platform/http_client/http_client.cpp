/*
 * Runs blocking HTTP exchanges on libcurl, with a new handle per call, and builds the addresses,
 * encoded text and status texts around them. perform collects the body into a Response, while
 * perform_stream passes the head and the body's pieces to the caller's callbacks. Both call
 * initialize first and prepare the request through set_request. Their callbacks stop a transfer by
 * return value and set a flag, which is read before libcurl's own result code. Calls share only
 * the one-time libcurl start and, in perform, the send observer, which a mutex guards.
 */
#include "http_client/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "foundation/worker_group.h"

namespace torvex::http_client {

using foundation::Error;
using foundation::Result;

namespace {

// These texts also classify errors: is_too_large and is_setup_failure compare messages with them,
// so an error built without them is no longer recognised.
constexpr std::string_view kTooLarge = "the answer is larger than ";
constexpr std::string_view kNoHandle = "cannot create a libcurl handle";
constexpr std::string_view kNoHeaders = "cannot build the request's headers";

// Borrows the response's body, which must outlive the transfer. The overflow flag tells a stop at
// the cap from other write failures.
struct Sink {
  std::string* body;
  std::size_t max;
  bool overflow = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // The piece is refused whole: with a cap of 10 and 8 bytes held, 2 more fit, but a piece of 3
  // makes 11 and ends the transfer with none of it added.
  if (sink->body->size() + n > sink->max) {
    sink->overflow = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The method, body and header lines of a request on its handle; false when
// the header list cannot be built. The list must outlive the transfer.
bool set_request(CURL* c, const std::string& method, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& lines,
                 std::unique_ptr<curl_slist, SlistDeleter>& headers, std::initializer_list<const char*> more = {}) {
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body must stay alive and unchanged until
    // the transfer ends. The explicit size below lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (method != "GET") {
    // This replaces only the method's name in the request; the body is handed over for "POST"
    // alone.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  auto append = [&](const char* line) {
    // On failure libcurl returns null and leaves the old list as it was, still owned by headers,
    // so it is freed normally.
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (grown == nullptr) return false;
    (void)headers.release();
    // After the first line the grown list has the same first node as before. Without the release
    // above, reset would free the very list it is about to keep.
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : lines)
    if (!append((name + ": " + value).c_str())) return false;
  for (const char* line : more)
    if (!append(line)) return false;
  // libcurl stores just the pointer, which is why the caller owns the list and keeps it through
  // the transfer.
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  return true;
}

// Takes the host alone, without scheme or port. The IPv6 address is accepted with brackets, as
// libcurl's URL parser returns it, and without.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

// Matches the start only, because the limit follows it: the default cap gives "the answer is
// larger than 52428800 bytes".
bool is_too_large(const foundation::Error& error) { return error.message().rfind(kTooLarge, 0) == 0; }

bool is_setup_failure(const foundation::Error& error) {
  return error.message() == kNoHandle || error.message() == kNoHeaders;
}

void initialize() {
  static std::once_flag once;
  // call_once makes threads that arrive during the first call wait until it has finished, so none
  // goes on to create a handle before that.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {
std::mutex send_observer_mutex;
std::function<void(const std::string&)> send_observer;

void observe_send(const std::string& url) {
  // The observer is copied under the lock and called after its release, so it may itself call
  // set_send_observer without a deadlock, and a slow one does not hold up other threads.
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(send_observer_mutex);
    observer = send_observer;
  }
  if (observer) observer(url);
}
}  // namespace

void test_hooks::set_send_observer(std::function<void(const std::string& url)> observer) {
  std::lock_guard lock(send_observer_mutex);
  send_observer = std::move(observer);
}

namespace {
// A group worker's transfer ends, as failed, once the worker is asked to
// stop (the process exits): libcurl asks this about once a second while
// nothing arrives, and at every piece that does.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero answer makes libcurl end the transfer with an error, which perform returns like
  // other failures.
  return foundation::current_thread_stopping() ? 1 : 0;
}
}  // namespace

Result<Response> perform(const Request& request) {
  initialize();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error(std::string(kNoHandle));
  CURL* c = curl.get();
  Response response;
  Sink sink{&response.body, request.max_body};
  char error_text[CURL_ERROR_SIZE] = {};
  const char* protocols = request.allow_http ? "http,https" : "https";

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // This matters only when max_redirects is above 0, since redirects are not followed otherwise.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_https_only ? "https" : "http,https");
  // Keeps libcurl from using signals for its time-outs, which would not suit a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // libcurl takes 0 as no time limit at all.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Lets libcurl refuse an answer whose declared length is over the cap before its body is read.
  // on_data still counts the bytes, for answers that declare no length.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  if (request.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  }
  if (foundation::current_thread_in_worker_group()) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    // libcurl calls the progress function only when this option is 0; it is 1 by default.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // Built before observe_send, so a request that fails here is never reported as sent.
  if (!set_request(c, request.method, request.body, request.headers, headers)) return Error(std::string(kNoHeaders));

  observe_send(request.url);
  const CURLcode rc = curl_easy_perform(c);
  // Checked before the general failure: a stop in on_data reaches here as a plain write error, and
  // only the flag tells that the cap was the cause.
  if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
    return Error(fmt::format("{}{} bytes", kTooLarge, request.max_body));
  }
  if (rc != CURLE_OK) {
    // The buffer holds the more detailed text but can be empty, in which case the code's general
    // text is used.
    const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return Error(detail);
  }
  // An HTTP error status is not a failure here: a 404 returns a Response with status 404 and its
  // body, and the caller must look at the status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

namespace {

// The state of one streamed transfer, shared with libcurl's callbacks.
struct Stream {
  // The pointers borrow perform_stream's arguments and handle. They stay valid because the
  // transfer blocks inside that call.
  CURL* curl = nullptr;
  const std::function<void(const StreamHead&)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;
  std::size_t max_body = 0;
  const std::function<bool()>* keep_going = nullptr;
  std::size_t received = 0;
  bool head_sent = false;
  bool aborted = false;
  bool overflow = false;

  void send_head() {
    // The header callback, the data callback and the end of perform_stream all call this; the flag
    // lets the first one through, so on_head runs once at most.
    if (head_sent) return;
    head_sent = true;
    StreamHead head;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) {
      // Copied because the text belongs to the handle.
      head.content_type = type;
      for (char ch : head.content_type) {
        const auto b = static_cast<unsigned char>(ch);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) {
          // One byte outside the range drops the whole value, not just that byte.
          head.content_type.clear();
          break;
        }
      }
    }
    (*on_head)(head);
  }
};

std::size_t on_stream_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* stream = static_cast<Stream*>(user);
  const std::size_t n = size * count;
  // The blank line that ends a head; an interim (1xx) head is passed over.
  if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
    // libcurl passes header lines one at a time, so this is reached at the end of every head. With
    // a 103 followed by a 200, the first blank line does nothing and the second delivers status
    // 200.
    long status = 0;
    curl_easy_getinfo(stream->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) stream->send_head();
  }
  return n;
}

std::size_t on_stream_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* stream = static_cast<Stream*>(user);
  const std::size_t n = size * count;
  // Ensures that the head reaches the caller before the first chunk, even if the header callback
  // has not sent it.
  stream->send_head();
  // A piece that would pass the cap is withheld whole, but pieces before it have already been
  // handed over, so a caller can hold part of a body that then fails.
  if (stream->received + n > stream->max_body) {
    stream->overflow = true;
    return 0;
  }
  stream->received += n;
  if (!(*stream->on_chunk)(std::string_view(data, n))) {
    // Returning 0 looks the same to libcurl here and at the cap; the two flags let perform_stream
    // report one as an end and the other as a failure.
    stream->aborted = true;
    return 0;
  }
  return n;
}

// libcurl calls it often while a transfer moves and about once a second
// while it waits.
int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* stream = static_cast<Stream*>(user);
  // An empty keep_going counts as yes, so a worker's transfer without one is stopped only by the
  // worker's own stop request.
  const bool keep_going = !*stream->keep_going || (*stream->keep_going)();
  if (keep_going && !foundation::current_thread_stopping()) return 0;
  // A stopping worker is therefore reported as an aborted end, whereas perform returns a failure
  // for it.
  stream->aborted = true;
  return 1;
}

}  // namespace

Result<StreamEnd, StreamFailure> perform_stream(const StreamRequest& request,
                                                const std::function<void(const StreamHead&)>& on_head,
                                                const std::function<bool(std::string_view)>& on_chunk) {
  initialize();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return StreamFailure{false, std::string(kNoHandle)};
  CURL* c = curl.get();
  Stream stream{c, &on_head, &on_chunk, request.max_body, &request.keep_going};
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.allow_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Unlike the overall limit below, 0 here selects libcurl's default connect time-out, not an
  // unlimited one.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Every request opens a connection of its own and leaves none behind.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_stream_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &stream);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_stream_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &stream);
  // Outside a worker group and without keep_going there is nothing to ask, so the progress
  // function stays off.
  if (request.keep_going || foundation::current_thread_in_worker_group()) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_stream_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stream);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  // No "Expect: 100-continue" for a long body: an endpoint that ignores it
  // would hold the request a second.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (!set_request(c, request.method, request.body, request.headers, headers, {"Expect:"}))
    return StreamFailure{false, std::string(kNoHeaders)};

  const CURLcode rc = curl_easy_perform(c);
  // The flags come before the result code, since a stop by a callback also makes libcurl return an
  // error.
  if (stream.aborted) return StreamEnd{true};
  // The head has been delivered by then, as on_stream_data sends it before it checks the cap, so
  // after_head is true.
  if (stream.overflow) return StreamFailure{true, fmt::format("{}{} bytes", kTooLarge, request.max_body)};
  if (rc != CURLE_OK) {
    const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return StreamFailure{stream.head_sent, detail};
  }
  // A body-less answer ends without a chunk: its head still counts.
  stream.send_head();
  return StreamEnd{false};
}

bool loopback_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // libcurl needs a zero-terminated string, which a string_view does not promise.
  const std::string text(url);
  // Without a flag to guess the scheme, text such as "localhost/x" does not parse and gives false.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  // The pointer stays null when the part cannot be read, and the empty text then matches no
  // loopback host.
  const std::string host_text = host ? host : "";
  curl_free(host);
  return is_loopback_host(host_text);
}

std::string status_text(long status) {
  const auto phrase = reason_phrase(status);
  return phrase.empty() ? fmt::format("{} <unknown status code>", status) : fmt::format("{} {}", status, phrase);
}

std::string_view reason_phrase(long status) {
  // libcurl gives the status number only: the phrases of RFC 9110 and the
  // common extensions.
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {511, "Network Authentication Required"},
  };
  // An unlisted status such as 599 runs through to the empty text. The views point to static
  // storage, so callers may keep them.
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return "";
}

std::string status_line(long status) {
  const auto phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

// The product goes in as given, so its version must already be part of it.
std::string user_agent(std::string_view product) { return fmt::format("{} ({})", product, TORVEX_UA_CONTACT); }

// The checked address is returned as text with its trailing slashes removed, so callers add paths
// that begin with "/".
Result<BaseUrl> base_url(const std::optional<std::string>& explicit_url, const char* environment_variable,
                         std::string_view default_url) {
  std::string url;
  // An explicit address wins even when it is empty, while an environment variable that is set but
  // empty counts as unset and leaves the default in place.
  if (explicit_url) {
    url = *explicit_url;
  } else if (const char* value = environment_variable ? std::getenv(environment_variable) : nullptr;
             value != nullptr && *value != '\0') {
    url = value;
  } else {
    url = std::string(default_url);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return Error(fmt::format("invalid service address: {}", url));
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  const std::string scheme_text = scheme ? scheme : "";
  const std::string host_text = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (scheme_text == "https") return BaseUrl{url, false};
  if (scheme_text == "http" && is_loopback_host(host_text)) return BaseUrl{url, true};
  return Error(fmt::format("service address must be https (or http on a loopback host): {}", url));
}

namespace {

// Appends text percent-encoded: ASCII letters and digits and the bytes of
// `keep` as they are, a blank as "+" when `blank_as_plus`, every other byte
// as "%XX".
void append_encoded(std::string& out, std::string_view text, std::string_view keep, bool blank_as_plus) {
  for (const char ch : text) {
    // Plain char may be signed; the cast keeps bytes from 0x80 up positive, so the two bytes of a
    // UTF-8 "é" become "%C3%A9".
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
        keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (b == ' ' && blank_as_plus) {
      // A literal "+" is in neither caller's keep list and becomes "%2B", so it cannot be confused
      // with an encoded blank.
      out += '+';
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // "/" is encoded too, so "a b/c" becomes "a%20b%2Fc". Pass single path segments or query values,
  // not a whole URL.
  append_encoded(out, text, "-._~", false);
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // The separators are added outside the encoder, so "&" and "=" inside a field stay distinct
    // from them: the fields q="a b" and r="c&d" give "q=a+b&r=c%26d".
    if (!out.empty()) out += '&';
    append_encoded(out, name, "-._*", true);
    out += '=';
    append_encoded(out, value, "-._*", true);
  }
  return out;
}

}  // namespace torvex::http_client
