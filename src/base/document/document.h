// The root of a result document: its header, the machine's metrics, the
// platform and browser children, and the checksum that tells a genuine
// result from an edited one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/document/browser_node.h"
#include "base/document/node.h"
#include "base/document/platform_node.h"
#include "base/document/system_metric_node.h"

namespace base {

// Base of the concrete documents, which supply the name, the checksum key
// and usually a fuller element list.
//
// The checksum is the SHA-1 of checksum_key() followed by checksum_text().
// A finished document is changed only in the order validate(), the change,
// refresh_checksum(): a document that failed its test then never receives
// a fresh valid checksum.
class Document : public Node {
 public:
  // `document_type` (0 CPU, 1 GPU, 7 endurance), `document_version`; the
  // checksum is valid and empty, the texts empty, build 0, a fresh uuid
  // (generate_uuid), no metrics, no browser, and make_platform_node() as
  // the platform.
  Document(int32_t document_type, int32_t document_version);
  // Releases the metrics, the browser and the platform.
  ~Document() override;

  // document_type, document_version, checksum (excluded from the checksum),
  // version, build, branch, commit, uuid; none optional.
  const std::vector<ElementDescriptor>& elements() const override;

  int32_t document_type() const { return document_type_; }
  int32_t document_version() const { return document_version_; }
  // The outcome of the last checksum test; true for a new document.
  bool checksum_valid() const { return checksum_valid_; }
  // The stored checksum: 40 lower-case hexadecimal digits, or "".
  const std::string& checksum() const { return checksum_; }
  const std::string& version() const { return version_; }
  int32_t build() const { return build_; }
  const std::string& system_uuid() const { return system_uuid_; }
  void set_system_uuid(const std::string& system_uuid) { system_uuid_ = system_uuid; }

  // The SystemMetricNode list itself, for appending (the document takes
  // over the caller's reference).
  NodeList& metrics() { return metrics_; }
  // The first metric with `id` in list order; null when none has it.
  SystemMetricNode* metric(int32_t id) const;

  // The child, or null. A setter releases the child held before and takes
  // over the caller's reference to the new one (which may be null).
  BrowserNode* browser() const { return static_cast<BrowserNode*>(browser_); }
  void set_browser(BrowserNode* browser);
  PlatformNode* platform() const { return static_cast<PlatformNode*>(platform_); }
  void set_platform(PlatformNode* platform);

  // The fixed text put ahead of the checksum text.
  virtual std::string checksum_key() const = 0;
  // SHA-1 of checksum_key() + checksum_text(), 40 lower-case hex digits.
  virtual std::string compute_checksum() const;
  // Sets checksum_valid to whether the stored checksum equals
  // compute_checksum() byte for byte; an empty one never does.
  virtual void verify_checksum();
  // Stores compute_checksum(); checksum_valid is left as it is.
  virtual void update_checksum();
  // The same as verify_checksum.
  virtual void validate();
  // update_checksum() when checksum_valid, otherwise nothing.
  virtual void refresh_checksum();

  // The binary record (BinaryEncoder::encode); throws std::length_error
  // for a document of 4 GiB or more.
  virtual std::string to_pickle() const;
  // JSON text, two-space indentation, keys in element order, no final
  // newline (JSONEncoder::encode).
  virtual std::string to_json() const;
  // XML text after the "<?xml version=\"1.0\"?>" line (XMLEncoder).
  virtual std::string to_xml() const;

 protected:
  int32_t document_type_;
  int32_t document_version_;
  bool checksum_valid_ = true;
  std::string checksum_;
  std::string version_;
  int32_t build_ = 0;
  std::string branch_;
  std::string commit_;
  std::string uuid_;
  std::string system_uuid_;
  NodeList metrics_;         // SystemMetricNode
  Node* browser_ = nullptr;  // BrowserNode
  Node* platform_ = nullptr; // PlatformNode
};

// A new, empty document of a stored document_type (one reference, the
// caller's), or null for a type that names no document class. The decoders
// take one, so that they need not know the concrete classes.
using DocumentFactory = Document* (*)(int32_t document_type);

}  // namespace base
