// Result templates: the input (after a first byte choosing plain or HTML
// escaping) is parsed as a template and rendered over a small context that
// has every kind of value the documents give their templates: strings,
// numbers, a list of records, an empty list and a nested record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/document/mustache.h"
#include "fuzz_support.h"

namespace {

const mustache::HashMap& context() {
  static const mustache::HashMap* map = [] {
    auto* root = new mustache::HashMap();
    root->set("name", new mustache::Value<std::string>("<b>&\"'"));
    root->set("score", new mustache::Value<int>(1234));
    root->set("zero", new mustache::Value<int>(0));
    root->set("ratio", new mustache::Value<double>(0.25));
    auto* rows = new mustache::Array();
    for (int i = 0; i < 3; ++i) {
      auto* row = new mustache::HashMap();
      row->set("name", new mustache::Value<std::string>("row" + std::to_string(i)));
      row->set("value", new mustache::Value<long>(i * 1000L));
      rows->append(row);
    }
    rows->append(nullptr);
    root->set("rows", rows);
    root->set("empty", new mustache::Array());
    auto* nested = new mustache::HashMap();
    nested->set("title", new mustache::Value<std::string>("inner"));
    nested->set("rows", new mustache::Array());
    root->set("nested", nested);
    return root;
  }();
  return *map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const mustache::Escaping escaping =
      data[0] % 2 == 0 ? mustache::Escaping::kNone : mustache::Escaping::kHtml;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::refusing([&] {
    try {
      mustache::render(text, &context(), escaping);
    } catch (const std::length_error&) {
      // An open tag without its close, as parse() documents.
    }
  });
  return 0;
}
