/*
 * Implements what result documents share: a header element list, owned children, a checksum and
 * three output forms. The checksum methods rest on compute_checksum(), which hashes the concrete
 * class's key ahead of the element text. One flag carries the outcome from verify_checksum() to
 * refresh_checksum().
 */
#include "base/document/document.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>

#include "base/document/binary_encoder.h"
#include "base/document/json_encoder.h"
#include "base/document/xml_encoder.h"
#include "base/sha.h"
#include "base/uuid.h"

namespace base {

Document::Document(int32_t document_type, int32_t document_version)
    : document_type_(document_type),
      document_version_(document_version),
      uuid_(generate_uuid()),
      platform_(make_platform_node()) {}

Document::~Document() {
  release_nodes(&metrics_);
  release_node(browser_);
  release_node(platform_);
}

const std::vector<ElementDescriptor>& Document::elements() const {
  // The order fixes the binary tags. Metrics, browser and platform are not listed, so a derived
  // class that wants them encoded must list them itself.
  static const std::vector<ElementDescriptor> kElements = {
      make_element("document_type", &Document::document_type_),
      make_element("document_version", &Document::document_version_),
      make_element("checksum", &Document::checksum_, kElementExcludedFromChecksum),
      make_element("version", &Document::version_),
      make_element("build", &Document::build_),
      make_element("branch", &Document::branch_),
      make_element("commit", &Document::commit_),
      make_element("uuid", &Document::uuid_),
  };
  return kElements;
}

SystemMetricNode* Document::metric(int32_t id) const {
  for (Node* node : metrics_) {
    auto* metric = static_cast<SystemMetricNode*>(node);
    if (metric->id() == id) return metric;
  }
  return nullptr;
}

void Document::set_browser(BrowserNode* browser) { replace_child(&browser_, browser); }

void Document::set_platform(PlatformNode* platform) { replace_child(&platform_, platform); }

std::string Document::compute_checksum() const {
  return crypto::sha1_hex(checksum_key() + checksum_text());
}

void Document::verify_checksum() {
  // A computed checksum is never empty, so an empty stored one fails.
  checksum_valid_ = checksum_ == compute_checksum();
}

// The checksum element is excluded from the checksum text, so storing the result does not alter
// what the next computation gives.
void Document::update_checksum() { checksum_ = compute_checksum(); }

void Document::validate() { verify_checksum(); }

void Document::refresh_checksum() {
  if (checksum_valid_) update_checksum();
}

std::string Document::to_pickle() const { return BinaryEncoder::encode(*this); }

std::string Document::to_json() const {
  json_t* root = JSONEncoder::encode(*this);
  // Two-space indentation, keys in element order.
  char* text = json_dumps(root, JSON_INDENT(2) | JSON_PRESERVE_ORDER);
  // The tree is released before the null test, so it is freed on both outcomes.
  json_decref(root);
  if (text == nullptr) throw std::bad_alloc();
  // Constructing the string can throw, and this owner then still frees the C buffer.
  const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  return std::string(text);
}

std::string Document::to_xml() const {
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n";
  XMLEncoder::encode(*this, out);
  return out.str();
}

}  // namespace base
