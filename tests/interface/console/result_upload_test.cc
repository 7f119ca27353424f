/*
 * Runs the result upload against a loopback server, from the client that builds the form down to
 * the HTTP post beneath it. A test sets the server's reply or behaviour, uploads a fresh document,
 * then compares the addresses, the error and the document with what it expects. The server also
 * records requests, so the form fields and the hash can be checked as they arrived. Failures come
 * in two forms: a false return with a message, or an exception when the reply lacks a usable id
 * and key. Standard error is captured around calls expected to fail in transport, because those
 * print a libcurl diagnostic there.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/string_table.h"
#include "base/string_util.h"
#include "interface/console/browser_client.h"
#include "interface/console/http_post.h"
#include "loopback_result_service.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "../../veltrix/document/document_builders.h"

namespace console {
namespace {

using test_support::LoopbackResultService;

std::string message(const std::string& key, const std::string& arg = "") {
  return base::StringTable::instance()->get_string(key, arg, "", "", "");
}

// EVP_Digest does the whole hash in one call and sets `length`, 16 bytes for MD5, which gives 32
// hex digits.
std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return base::hex_string(digest, static_cast<int>(length));
}

// A known salt lets a test compute the expected hash itself, as MD5 of "saltsalt" followed by the
// JSON.
class FixedSalt : public BrowserDelegate {
 public:
  std::string upload_salt() const override { return "saltsalt"; }
};

// Gives the document back through release() where unique_ptr would otherwise use delete.
struct DocumentRelease {
  void operator()(veltrix::CPUBenchmarkDocument* document) const { document->release(); }
};
using DocumentPtr = std::unique_ptr<veltrix::CPUBenchmarkDocument, DocumentRelease>;

// The browser is removed first and the checksum updated after it, so the checksum covers the
// document as the test receives it. Tests can then take any browser found later as set by the
// upload.
DocumentPtr fresh_document() {
  DocumentPtr document(veltrix::test_documents::full_cpu_document());
  document->set_browser(nullptr);
  document->update_checksum();
  return document;
}

class ResultUploadTest : public testing::Test {
 protected:
  FixedSalt salt_;
};

TEST_F(ResultUploadTest, PlainHttpPostsDocumentAndHashAndReadsTheAddresses) {
  LoopbackResultService service(false);
  service.reply(200, R"({"id": 4711, "key": 99, "extra": "ignored"})");
  DocumentPtr document = fresh_document();
  // Taken before the upload, which adds the result address to the document and so changes its
  // JSON.
  std::string json = document->to_json();

  BrowserClient client(&salt_);
  client.host = service.host();
  client.use_https = false;
  UploadAddresses addresses;
  std::string error;
  ASSERT_TRUE(client.upload(document.get(), addresses, error)) << error;

  // The result path is joined directly to what follows: the id 4711 for the result,
  // "4711/claim?key=99" for the claim, "upload.json" for the request.
  std::string base = "http://" + service.host() + document->result_path();
  EXPECT_EQ(addresses.result_address, base + "4711");
  EXPECT_EQ(addresses.claim_address, base + "4711/claim?key=99");

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head.substr(0, 5), "POST ");
  EXPECT_EQ(requests[0].target(), document->result_path() + "upload.json");
  // libcurl can add "Expect: 100-continue" to larger posts and then wait for the server's
  // go-ahead; the request must arrive without it.
  EXPECT_EQ(requests[0].header("Expect"), "");
  auto parts = requests[0].form_parts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].first, "document");
  EXPECT_EQ(parts[0].second, json);
  EXPECT_EQ(parts[1].first, "hash");
  EXPECT_EQ(parts[1].second, md5_hex("saltsalt" + json));
  // The expected hash comes from the program's own hex_string, so lower case and length are
  // checked separately from it.
  EXPECT_EQ(parts[1].second.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(parts[1].second.size(), 32u);

  // The document carries the result address and still passes its checksum.
  ASSERT_NE(document->browser(), nullptr);
  EXPECT_EQ(document->browser()->url(), addresses.result_address);
  // Recomputes the checksum over the document with its new address. It holds only if the upload
  // updated the checksum after setting the browser.
  document->verify_checksum();
  EXPECT_TRUE(document->checksum_valid());
  EXPECT_NE(document->to_json().find(addresses.result_address), std::string::npos);
}

TEST_F(ResultUploadTest, HttpsSendsCredentialsInNameOrderAndVerifiesTheServer) {
  LoopbackResultService service(true);
  // Status 201 counts as success just as 200 does.
  service.reply(201, R"({"id": 5, "key": 6})");
  DocumentPtr document = fresh_document();

  BrowserClient client(&salt_);
  client.host = service.host();
  client.username = "user";
  client.password = "secret word";
  // The loopback server's certificate has to be named here for verification to succeed. use_https
  // is left at its default, which the https address below confirms.
  client.ca_file = service.certificate_file();
  UploadAddresses addresses;
  std::string error;
  ASSERT_TRUE(client.upload(document.get(), addresses, error)) << error;
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(addresses.result_address.rfind("https://" + service.host(), 0), 0u);
  auto parts = service.requests().at(0).form_parts();
  // The fields arrive sorted by name: document, hash, password, username.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].first, "document");
  EXPECT_EQ(parts[1].first, "hash");
  EXPECT_EQ(parts[2].first, "password");
  EXPECT_EQ(parts[2].second, "secret word");
  EXPECT_EQ(parts[3].first, "username");

  // Without our certificate in the store the same server is refused.
  DocumentPtr other = fresh_document();
  // The same client and server as before, with only the extra certificate gone, so the refusal can
  // come from nothing but verification.
  client.ca_file.clear();
  EXPECT_FALSE(client.upload(other.get(), addresses, error));
  EXPECT_EQ(error, message("curl_error_peer_failed_verification"));
  EXPECT_EQ(other->browser(), nullptr);
}

TEST_F(ResultUploadTest, FailedRepliesLeaveTheDocumentUnchanged) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    LoopbackResultService::Behaviour behaviour;
    std::string expected;
  };
  const Case cases[] = {
      {"not found", 404, "no", LoopbackResultService::Behaviour::kReply,
       message("curl_error_http", "404")},
      // A redirect is not an accepted upload, even with an empty body.
      {"redirect", 302, "", LoopbackResultService::Behaviour::kReply,
       message("curl_error_http", "302")},
      {"closed", 0, "", LoopbackResultService::Behaviour::kCloseSilently,
       message("curl_error_nothing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackResultService service(false);
    service.reply(c.status, c.body);
    service.set_behaviour(c.behaviour);
    DocumentPtr document = fresh_document();
    // The whole JSON is compared afterwards, so a changed checksum or a half-set browser would
    // show as well as a changed result.
    std::string before = document->to_json();
    BrowserClient client(&salt_);
    client.host = service.host();
    client.use_https = false;
    UploadAddresses addresses;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(client.upload(document.get(), addresses, error));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(document->to_json(), before);
  }
}

TEST_F(ResultUploadTest, ReplyWithoutIdAndKeyThrowsAndLeavesTheDocument) {
  // In turn: no JSON at all, a missing key, an id that is a string, and an array in place of an
  // object. These throw, while a whole number out of range returns false.
  for (const char* body : {"not json", R"({"id": 1})", R"({"id": "1", "key": 2})", "[1, 2]"}) {
    SCOPED_TRACE(body);
    LoopbackResultService service(false);
    service.reply(200, body);
    DocumentPtr document = fresh_document();
    std::string before = document->to_json();
    BrowserClient client(&salt_);
    client.host = service.host();
    client.use_https = false;
    UploadAddresses addresses;
    std::string error;
    EXPECT_THROW(client.upload(document.get(), addresses, error), std::runtime_error);
    EXPECT_EQ(document->to_json(), before);
  }
}

// Identifiers are int: a number outside 0..INT32_MAX is no address of the
// service, so it is refused rather than cut to its low bits.
TEST_F(ResultUploadTest, RefusesIdentifiersOutsideTheirRange) {
  const std::string range_end = std::to_string(INT32_MAX);
  const struct {
    const char* body;
    const char* field;
  } cases[] = {
      {R"({"id": 1099511627776, "key": 4})", "id"},  // 2^40, whose low bits are 0
      {R"({"id": 2147483648, "key": 4})", "id"},
      {R"({"id": -1, "key": 4})", "id"},
      {R"({"id": 7, "key": -5})", "key"},
      {R"({"id": 7, "key": 4294967291})", "key"},  // 2^32 - 5
  };
  // The message names the offending field and the upper end, 2147483647. For the key, 4294967291
  // cut to 32 bits would read as -5, the value of the case before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    LoopbackResultService service(false);
    service.reply(200, c.body);
    DocumentPtr document = fresh_document();
    std::string before = document->to_json();
    BrowserClient client(&salt_);
    client.host = service.host();
    client.use_https = false;
    UploadAddresses addresses;
    std::string error;
    EXPECT_FALSE(client.upload(document.get(), addresses, error));
    EXPECT_EQ(error, base::StringTable::instance()->get_string("upload_error_reply_field",
                                                                c.field, range_end, "", ""));
    // Both sides of the comparison above come from the table, so this shows that the text really
    // includes the limit.
    EXPECT_NE(error.find(range_end), std::string::npos) << error;
    EXPECT_EQ(addresses.result_address, "");
    EXPECT_EQ(document->to_json(), before);
  }

  // The ends of the range are addresses like any other.
  LoopbackResultService service(false);
  service.reply(200, R"({"id": 2147483647, "key": 0})");
  DocumentPtr document = fresh_document();
  BrowserClient client(&salt_);
  client.host = service.host();
  client.use_https = false;
  UploadAddresses addresses;
  std::string error;
  ASSERT_TRUE(client.upload(document.get(), addresses, error)) << error;
  EXPECT_EQ(addresses.claim_address, "http://" + service.host() + document->result_path() +
                                         "2147483647/claim?key=0");
}

TEST_F(ResultUploadTest, RefusesUnsafeTargetsBeforeConnecting) {
  LoopbackResultService service(false);
  DocumentPtr document = fresh_document();
  UploadAddresses addresses;
  std::string error;

  BrowserClient plain(&salt_);
  plain.host = service.host();
  plain.use_https = false;
  // A password alone, with no user name, is enough for plain HTTP to be refused.
  plain.password = "secret word";
  EXPECT_FALSE(plain.upload(document.get(), addresses, error));
  EXPECT_EQ(error, message("upload_error_plain_credentials"));
  EXPECT_EQ(error.find("secret"), std::string::npos);

  BrowserClient redirected(&salt_);
  // In a URL the part before "@" is user information, so this would connect to the loopback server
  // and not to the name shown first. The host check refuses it.
  redirected.host = "evil.example@" + service.host();
  EXPECT_FALSE(redirected.upload(document.get(), addresses, error));
  EXPECT_EQ(error, message("upload_error_host", redirected.host));
  // Covers both clients: neither refusal opened a connection.
  EXPECT_EQ(service.connections(), 0);
}

// Ports run from 1 to 65535, so 0 and 65536 fail, as does a colon with no number. IPv6 addresses
// need brackets, and brackets around a plain name are refused.
TEST(ResultHostTest, AcceptsHostAndPortOnly) {
  for (const char* good : {"results.example.org", "localhost:8080", "127.0.0.1:65535", "a-b.c",
                           "[::1]", "[2001:db8::1]:443"})
    EXPECT_TRUE(is_valid_result_host(good)) << good;
  for (const char* bad : {"", "user@host", "host/path", "host?x", "host#x", "host:0",
                          "host:65536", "host:", "host:80x", "-host", "host-", "a..b", ".host",
                          "[::1", "[::1]x", "[host]", "ho st", "host\n", "[::1]:0"})
    EXPECT_FALSE(is_valid_result_host(bad)) << bad;
}

TEST(HttpPostFormTest, TransportFailuresMapToTheirMessages) {
  // A port nobody listens on: take one from a closed service.
  std::string closed_host;
  { closed_host = LoopbackResultService(false).host(); }
  HttpFormRequest request;
  request.url = "http://" + closed_host + "/upload.json";
  request.fields["a"] = "b";
  testing::internal::CaptureStderr();
  HttpResponse refused = http_post_form(request);
  std::string diagnostic = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, message("curl_error_host_connect"));
  // The diagnostic starts with a newline and libcurl's own number; 7 is its code for a failed
  // connection.
  EXPECT_EQ(diagnostic.rfind("\nlibcurl: (7) ", 0), 0u);

  // A server that takes the request and then says nothing is given up on
  // (the library averages speed over a few seconds, so this takes ~7 s).
  LoopbackResultService stalled(false);
  stalled.set_behaviour(LoopbackResultService::Behaviour::kStall);
  request.url = "http://" + stalled.host() + "/upload.json";
  request.low_speed_seconds = 1;
  testing::internal::CaptureStderr();
  HttpResponse timed_out = http_post_form(request);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(timed_out.ok);
  EXPECT_EQ(timed_out.error, message("curl_error_timeout"));
}

// A reply past the cap is refused as soon as the cap is passed, whatever
// the server claims to send.
TEST(HttpPostFormTest, AReplyLongerThanTheCapIsAFailureNamingIt) {
  // The cap is inclusive: exactly kMaxReplyBytes passes, one byte more fails and the part already
  // received is not handed back.
  const struct {
    size_t length;
    bool ok;
  } cases[] = {{kMaxReplyBytes, true}, {kMaxReplyBytes + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    LoopbackResultService service(false);
    service.reply(200, std::string(c.length, '7'));
    HttpFormRequest request;
    request.url = "http://" + service.host() + "/upload.json";
    request.fields["a"] = "b";
    testing::internal::CaptureStderr();
    HttpResponse response = http_post_form(request);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.ok, c.ok) << response.error;
    if (c.ok) {
      EXPECT_EQ(response.body.size(), c.length);
    } else {
      EXPECT_EQ(response.error, message("upload_error_reply_size", std::to_string(kMaxReplyBytes)));
      EXPECT_EQ(response.body, "");
    }
  }
}

// A server that keeps sending a little is above the low-speed limit but is
// still given up on at the total time-out.
TEST(HttpPostFormTest, ATricklingReplyEndsAtTheTotalTimeOut) {
  LoopbackResultService service(false);
  service.set_behaviour(LoopbackResultService::Behaviour::kTrickle);
  HttpFormRequest request;
  request.url = "http://" + service.host() + "/upload.json";
  request.fields["a"] = "b";
  // Bytes keep arriving, so this one-second limit does not trip; the two-second total below ends
  // the transfer. Code 28 is libcurl's time-out.
  request.low_speed_seconds = 1;
  request.total_timeout_seconds = 2;
  testing::internal::CaptureStderr();
  HttpResponse response = http_post_form(request);
  const std::string diagnostic = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.error, message("curl_error_timeout"));
  EXPECT_EQ(diagnostic.rfind("\nlibcurl: (28) ", 0), 0u) << diagnostic;
}

}  // namespace
}  // namespace console
