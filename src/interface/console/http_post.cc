/*
 * Posts one multipart form through a libcurl easy handle and sorts the outcome into a single
 * HttpResponse. The reply streams through append_body into a ReplyBody local to http_post_form.
 * After the transfer the outcome is tested in a fixed order: oversized body, transport error, HTTP
 * status. A failure returns early with ok still false, so ok is set only once all three tests have
 * passed.
 */
#include "interface/console/http_post.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "base/string_table.h"

namespace console {
namespace {

// Read and written without a lock: the first post must have finished its set-up before another
// thread posts.
bool library_initialized = false;

struct ReplyBody {
  std::string text;
  bool too_long = false;
};

// Returning less than it was given makes the library abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<ReplyBody*>(user);
  const size_t length = size * count;
  // The subtraction cannot wrap, because stored text has already passed this test and never
  // exceeds the limit of 4194304. With 4194000 bytes held, 304 more fit and 305 abort the
  // transfer.
  if (length > kMaxReplyBytes - body->text.size()) {
    body->too_long = true;
    return 0;
  }
  body->text.append(data, length);
  return length;
}

std::string message(const std::string& key, const std::string& arg = "") {
  return base::StringTable::instance()->get_string(key, arg, "", "", "");
}

std::string transport_error(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return message("curl_error_host_resolve");
    case CURLE_COULDNT_CONNECT:
      return message("curl_error_host_connect");
    case CURLE_OPERATION_TIMEDOUT:
      return message("curl_error_timeout");
    case CURLE_TOO_MANY_REDIRECTS:
      return message("curl_error_redirect");
    case CURLE_GOT_NOTHING:
      return message("curl_error_nothing");
    case CURLE_SEND_ERROR:
      return message("curl_error_send");
    case CURLE_RECV_ERROR:
      return message("curl_error_recv");
    case CURLE_PEER_FAILED_VERIFICATION:
      return message("curl_error_peer_failed_verification");
    default:
      return message("curl_error_unknown", std::to_string(code));
  }
}

// One deleter serves all three libcurl types; the pointer type picks the overload.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_mime* form) const { curl_mime_free(form); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpResponse http_response_init() { return HttpResponse{}; }

HttpResponse http_post_form(const HttpFormRequest& request) {
  if (!library_initialized) {
    curl_global_init(CURL_GLOBAL_ALL);
    library_initialized = true;
  }
  HttpResponse response = http_response_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return response;

  std::unique_ptr<curl_mime, CurlDeleter> form(curl_mime_init(handle.get()));
  for (const auto& [name, value] : request.fields) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, name.c_str());
    // The explicit length lets a value contain zero bytes; libcurl copies the data.
    curl_mime_data(part, value.data(), value.size());
  }
  // An empty "Expect:" keeps the library from waiting for 100-continue.
  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  char error_buffer[CURL_ERROR_SIZE];
  // Emptied first, so that a text found here after the transfer is known to come from libcurl.
  error_buffer[0] = '\0';

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // libcurl keeps this pointer and that of the header list, not copies, so both objects must
  // outlive curl_easy_perform.
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  ReplyBody body;
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.total_timeout_seconds);
  // Stops libcurl from using signals for its timeouts, which could disturb other threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;

  // Tested before the transfer code: the abort also makes curl_easy_perform fail, and
  // transport_error would report that only as unknown.
  if (body.too_long) {
    response.error = message("upload_error_reply_size", std::to_string(kMaxReplyBytes));
    return response;
  }
  // Moved before the remaining tests, so a failed response still carries whatever text arrived,
  // such as a 404 page.
  response.body = std::move(body.text);
  if (code != CURLE_OK) {
    std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    if (text.empty() || text.back() != '\n') text += '\n';
    std::fprintf(stderr, "\nlibcurl: (%d) %s", static_cast<int>(code), text.c_str());
    // A partial body is a failure too: it would be parsed as a whole reply.
    response.error = transport_error(code);
    return response;
  }
  // Redirects are not followed, so a 301 ends here as an error with "301".
  if (status < 200 || status >= 300) {
    response.error = message("curl_error_http", std::to_string(status));
    return response;
  }
  response.ok = true;
  return response;
}

}  // namespace console
