// JSON values: parse, visit every node with every accessor (mismatches
// throw their fixed texts), then write the document and check that reading
// it back writes the same text.
#include <string>
#include <vector>

#include "base/json.h"
#include "fuzz_support.h"

namespace {

template <typename T>
void get_quietly(const json::Value& value) {
  try {
    value.get<T>();
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::refusing([&] {
    const json::Value document = json::parse(data, size);
    // Nesting comes from the input: an explicit stack, not recursion.
    std::vector<json::Value> stack{document};
    while (!stack.empty()) {
      const json::Value value = stack.back();
      stack.pop_back();
      switch (value.type()) {
        case JSON_OBJECT:
          for (const std::string& key : value.keys()) stack.push_back(value[key]);
          break;
        case JSON_ARRAY:
          for (size_t i = 0; i < value.size(); ++i) stack.push_back(value[i]);
          if (!value[value.size()].empty()) __builtin_trap();
          break;
        default:
          get_quietly<std::string>(value);
          get_quietly<bool>(value);
          get_quietly<int>(value);
          get_quietly<long>(value);
          get_quietly<unsigned long>(value);
          get_quietly<float>(value);
          get_quietly<double>(value);
          break;
      }
    }
    const std::string text = document.dump();
    if (json::parse(text).dump() != text) __builtin_trap();
  });
  return 0;
}
