/*
 * Gives the browser node its one-entry element list, built on first use, and lets an empty claim
 * address fall back to the url.
 */
#include "base/document/browser_node.h"

namespace base {

const std::vector<ElementDescriptor>& BrowserNode::elements() const {
  static const std::vector<ElementDescriptor> kElements = {
      make_element("url", &BrowserNode::url_),
  };
  return kElements;
}

std::string BrowserNode::name() const { return "browser"; }

std::string BrowserNode::url() const { return url_; }

std::string BrowserNode::claim_url() const { return claim_url_.empty() ? url_ : claim_url_; }

}  // namespace base
