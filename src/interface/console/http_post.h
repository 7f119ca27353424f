// One multipart form POST over HTTP or HTTPS (libcurl), with transport
// failures turned into the texts of message keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace console {

// A form to post: one part per field, in ascending field-name order, each
// carrying only its name and its text.
struct HttpFormRequest {
  std::string url;
  std::map<std::string, std::string> fields;
  // An unreachable server is given up after this many seconds, and a
  // transfer that moves less than one byte a second for low_speed_seconds is
  // aborted, so a dead service never hangs a finished run.
  long connect_timeout_seconds = 30;
  long low_speed_seconds = 60;
  // A transfer still running after this many seconds is aborted, however
  // fast it moves: a service trickling bytes would otherwise keep a
  // finished run waiting without end.
  long total_timeout_seconds = 300;
  // The certificates to verify the server against; empty for the library's
  // default store. Verification is never switched off.
  std::string ca_file;
};

// The longest reply body read. The service answers with a few dozen bytes
// of JSON; anything past this is not its reply and must not fill memory.
constexpr size_t kMaxReplyBytes = 4u << 20;

struct HttpResponse {
  bool ok = false;
  int64_t status = 0;  // the HTTP status, 0 when none arrived
  std::string body;
  std::string error;   // the message text of a failure; may be empty
};

// A response with the initial values: not ok, status 0, no body, no error.
HttpResponse http_response_init();

// Posts the form. ok only for a complete transfer answered with a 2xx status.
// A transport failure writes "\nlibcurl: (<code>) <text>" to standard error
// and sets `error` to the text of its "curl_error_*" key; any other status
// gives "curl_error_http" with the status. A body longer than
// kMaxReplyBytes ends the transfer, not ok, with "upload_error_reply_size". A handle that cannot be made gives
// not ok with an empty error.
HttpResponse http_post_form(const HttpFormRequest& request);

}  // namespace console
