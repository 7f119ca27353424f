// Stored results as --load reads them: the first input byte picks the JSON
// form (even) or the binary form (odd), the rest is the file. A document
// that decodes has its checksum tested and is written the ways a loaded
// result is shown and saved; every form it writes must decode again.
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
    const std::string json = document->to_json();
    Document again(veltrix::document_from_json(json));
    if (!again || again->to_json() != json) __builtin_trap();
    const std::string pickle = document->to_pickle();
    Document from_pickle(veltrix::document_from_pickle(pickle));
    if (!from_pickle || from_pickle->to_pickle() != pickle) __builtin_trap();
  });
  return 0;
}
