// The result service's reply to an upload, as BrowserClient::upload handles
// it: this target stands in for the transport (its own http_post_form
// answers 200 with the input as body), so the real client reads the reply,
// builds the result and claim addresses and stores them in the document.
// A reply it refuses must come with a message; one it accepts must leave a
// document whose JSON decodes again with a valid checksum and holds
// addresses below the upload's own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "interface/console/browser_client.h"
#include "interface/console/http_post.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/document_factory.h"

namespace {

std::string g_reply;

class FixedSalt : public console::BrowserDelegate {
 public:
  std::string upload_salt() const override { return "fuzzsalt"; }
};

}  // namespace

namespace console {

// Replaces the libcurl transport of http_post.cc for this program.
HttpResponse http_post_form(const HttpFormRequest& request) {
  if (request.fields.count("document") != 1 || request.fields.count("hash") != 1)
    __builtin_trap();
  HttpResponse response;
  response.ok = true;
  response.status = 200;
  response.body = g_reply;
  return response;
}

}  // namespace console

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_reply.assign(reinterpret_cast<const char*>(data), size);
  FixedSalt salt;
  console::BrowserClient client(&salt);
  client.host = "127.0.0.1:8080";
  client.use_https = false;
  // A finished result: its stored checksum is valid.
  veltrix::BenchmarkDocument* document = veltrix::make_document(0);
  document->update_checksum();
  fuzz::refusing([&] {
    console::UploadAddresses addresses;
    std::string error;
    // A 200 reply may still be refused (a body over the cap, an id or key
    // outside its range), but never without saying why.
    if (!client.upload(document, addresses, error)) {
      if (error.empty()) __builtin_trap();
      return;
    }
    const std::string base = "http://127.0.0.1:8080" + document->result_path();
    if (addresses.result_address.compare(0, base.size(), base) != 0 ||
        addresses.claim_address.compare(0, addresses.result_address.size(),
                                        addresses.result_address) != 0)
      __builtin_trap();
    veltrix::BenchmarkDocument* again = veltrix::document_from_json(document->to_json());
    if (again == nullptr || !again->checksum_valid()) __builtin_trap();
    again->release();
  });
  document->release();
  return 0;
}
