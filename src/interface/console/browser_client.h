// The client side of the result upload: the request built from a finished
// result document and the addresses read from the service's reply.
#pragma once

#include <string>

namespace veltrix {
class BenchmarkDocument;
}  // namespace veltrix

namespace console {

// Supplies the integrity constant hashed in front of the uploaded text. It
// is a shared tag, not a secret: the service must verify results itself.
class BrowserDelegate {
 public:
  virtual ~BrowserDelegate() = default;
  virtual std::string upload_salt() const = 0;
};

// The delegate of this program: its constant is the build setting
// VELTRIX_UPLOAD_SALT (8 characters).
class VeltrixBrowserDelegate : public BrowserDelegate {
 public:
  // Created on first use, never destroyed.
  static VeltrixBrowserDelegate* instance();
  std::string upload_salt() const override;
};

struct UploadAddresses {
  std::string result_address;
  std::string claim_address;
};

// True for "host", "host:port" and "[IPv6]" / "[IPv6]:port", where host is a
// DNS name or dotted address and port 1..65535. Anything else (user info,
// paths, queries, blanks) could change where an upload and its credentials go.
bool is_valid_result_host(const std::string& host);

// One upload. Fields are set by the console from --browser, --username,
// --password and --use-http / --use-https.
class BrowserClient {
 public:
  explicit BrowserClient(BrowserDelegate* delegate) : delegate_(delegate) {}

  // Posts the document's JSON with its hash to
  // <scheme><host><result path>upload.json. On a 2xx reply the reply's "id"
  // and "key" give the addresses, and the document gains a browser node with
  // its checksum refreshed; a reply that is not such JSON throws
  // std::runtime_error and leaves the document unchanged. Otherwise false
  // with `error` set (possibly empty), the document unchanged; so also for
  // an "id" or "key" outside 0..INT32_MAX. A host that is
  // not valid, and a user name or password without HTTPS, are refused before
  // anything is sent.
  bool upload(veltrix::BenchmarkDocument* document, UploadAddresses& addresses,
              std::string& error);

  std::string host;      // empty: the document's own result host
  std::string username;  // sent only when not empty
  std::string password;  // sent only when not empty; never logged
  bool use_https = true;
  // The certificates the service is verified against; empty for the
  // library's default store.
  std::string ca_file;

 private:
  BrowserDelegate* delegate_;
};

}  // namespace console
