// Where an uploaded result can be seen.
#pragma once

#include <string>
#include <vector>

#include "base/document/node.h"

namespace base {

// Node "browser": one element, url (text, required, in the checksum). The
// claim address is no element: it is neither encoded nor checksummed, and a
// decoded node has none.
class BrowserNode : public Node {
 public:
  // Both addresses empty.
  BrowserNode() = default;

  const std::vector<ElementDescriptor>& elements() const override;
  std::string name() const override;

  // The address of the uploaded result.
  virtual std::string url() const;
  // The address at which the user claims the result; url() when none is set.
  virtual std::string claim_url() const;

  void set_url(const std::string& url) { url_ = url; }
  void set_claim_url(const std::string& claim_url) { claim_url_ = claim_url; }

 private:
  std::string url_;
  std::string claim_url_;
};

}  // namespace base
