// Stored results as --load reads them: the first input byte picks the JSON
// form (even) or the binary form (odd), the rest is the file. A document
// that decodes has its checksum tested and is written the ways a loaded
// result is shown and saved, and what it writes must read back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/document_factory.h"

namespace {

struct Unref {
  void operator()(veltrix::BenchmarkDocument* document) const { document->release(); }
};
using Document = std::unique_ptr<veltrix::BenchmarkDocument, Unref>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool binary = data[0] % 2 == 1;
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::refusing([&] {
    Document document(binary ? veltrix::document_from_pickle(file)
                             : veltrix::document_from_json(file));
    if (!document) return;
    document->checksum_valid();
    document->to_text(false, false);
    document->to_text(true, true);
    document->to_csv();
    // The JSON writer leaves out strings that are not UTF-8, which only the
    // binary form can hold, so only the JSON of a JSON file must read back;
    // once read, writing it again must give the same text.
    Document again(veltrix::document_from_json(document->to_json()));
    if (!again) {
      if (!binary) __builtin_trap();
    } else {
      const std::string json = again->to_json();
      Document third(veltrix::document_from_json(json));
      if (!third || third->to_json() != json) __builtin_trap();
    }
    // A binary record that reads writes itself back; JSON may hold versions
    // the binary form does not take.
    const std::string pickle = document->to_pickle();
    Document from_pickle(veltrix::document_from_pickle(pickle));
    if (binary && (!from_pickle || from_pickle->to_pickle() != pickle)) __builtin_trap();
  });
  return 0;
}
