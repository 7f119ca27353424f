/*
 * Sends a finished result document to the result service and turns the reply into addresses. An
 * upload settles and checks the host first, then serialises the document, posts that text with its
 * hash and reads two numbers back. The document gains its browser node only after both numbers
 * have passed. Refusals and failed posts return false with an error text, while a reply that is
 * not a JSON object throws.
 */
#include "interface/console/browser_client.h"

#include <openssl/evp.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>

#include "base/document/browser_node.h"
#include "base/json.h"
#include "base/string_table.h"
#include "base/string_util.h"
#include "interface/console/http_post.h"
#include "veltrix/document/benchmark_document.h"

namespace console {
namespace {

std::string message(const std::string& key, const std::string& arg = "") {
  return base::StringTable::instance()->get_string(key, arg, "", "", "");
}

std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 digest failed");
  return base::hex_string(digest, static_cast<int>(length));
}

bool is_valid_port(const std::string& port) {
  // The five-character cap keeps std::stol in range, and the digit test below keeps signs and
  // blanks from it. Leading zeros pass: "00080" is read as 80.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  long value = std::stol(port);
  return value >= 1 && value <= 65535;
}

// Labels of letters, digits and inner hyphens, separated by single dots.
bool is_valid_host_name(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  // Runs one step past the end so that the last label is checked like one closed by a dot. "ab."
  // fails at i = 3, where label is 0.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      // The empty-label test must come first: at i = 0 it stops the expression before name[i - 1]
      // could index ahead of the string.
      if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-') return false;
      label = 0;
    } else if (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '-') {
      ++label;
    } else {
      return false;
    }
  }
  return true;
}

// Tests length and character set only, without parsing groups; slashes, "@" and "%" zone suffixes
// are refused.
bool is_valid_ipv6_literal(const std::string& address) {
  if (address.size() < 2 || address.size() > 45) return false;
  bool colon = false;
  for (char c : address) {
    if (c == ':') colon = true;
    else if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  return colon;
}

}  // namespace

VeltrixBrowserDelegate* VeltrixBrowserDelegate::instance() {
  // Left allocated on purpose, so a client's delegate pointer stays valid even while static
  // objects are destroyed at exit.
  static VeltrixBrowserDelegate* delegate = new VeltrixBrowserDelegate();
  return delegate;
}

std::string VeltrixBrowserDelegate::upload_salt() const { return VELTRIX_UPLOAD_SALT; }

bool is_valid_result_host(const std::string& host) {
  std::string name = host;
  std::string port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    std::string rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':' || !is_valid_port(rest.substr(1))) return false;
    }
    return is_valid_ipv6_literal(host.substr(1, close - 1));
  }
  // Splits at the first colon, so a second one lands in the port and fails its digit test; an IPv6
  // address without brackets is refused this way.
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (!is_valid_port(port)) return false;
  }
  return is_valid_host_name(name);
}

bool BrowserClient::upload(veltrix::BenchmarkDocument* document, UploadAddresses& addresses,
                           std::string& error) {
  std::string target = host.empty() ? document->result_host() : host;
  if (!is_valid_result_host(target)) {
    error = message("upload_error_host", target);
    return false;
  }
  if (!use_https && (!username.empty() || !password.empty())) {
    error = message("upload_error_plain_credentials");
    return false;
  }

  // Serialised once, because the hash must cover exactly the text that is posted.
  std::string json = document->to_json();
  std::string scheme = use_https ? "https://" : "http://";
  std::string base_address = scheme + target + document->result_path();

  HttpFormRequest request;
  request.url = base_address + "upload.json";
  request.ca_file = ca_file;
  request.fields["document"] = json;
  request.fields["hash"] = md5_hex(delegate_->upload_salt() + json);
  if (!username.empty()) request.fields["username"] = username;
  if (!password.empty()) request.fields["password"] = password;

  HttpResponse response = http_post_form(request);
  if (!response.ok) {
    error = response.error;
    return false;
  }

  json::Value reply = json::parse(response.body);
  if (reply.type() != JSON_OBJECT) throw std::runtime_error("JSON value is not an object");
  // Read whole and checked, so a number past int is refused rather than
  // cut to its low bits (2^40 would read as 0).
  int32_t id = 0;
  int32_t key = 0;
  // Both numbers go to locals first, so a good "id" followed by a bad "key" leaves `addresses`
  // untouched.
  for (auto [name, field] : {std::pair{"id", &id}, std::pair{"key", &key}}) {
    const long value = reply[name].get<long>();
    if (value < 0 || value > INT32_MAX) {
      error = base::StringTable::instance()->get_string("upload_error_reply_field", name,
                                                        std::to_string(INT32_MAX), "", "");
      return false;
    }
    *field = static_cast<int32_t>(value);
  }
  // An id of 12 and a key of 34 append "12" and "12/claim?key=34" to the base address.
  addresses.result_address = base_address + std::to_string(id);
  addresses.claim_address = addresses.result_address + "/claim?key=" + std::to_string(key);

  auto* node = new base::BrowserNode();
  node->set_url(addresses.result_address);
  node->set_claim_url(addresses.claim_address);
  document->validate();
  document->set_browser(node);
  document->refresh_checksum();
  return true;
}

}  // namespace console
