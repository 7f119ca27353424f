/*
 * Maps a stored type number to a new, empty document and lets the JSON and binary decoders use
 * that mapping to rebuild a document from bytes. The file entry reads the bytes and passes them to
 * the JSON one.
 */
#include "veltrix/document/document_factory.h"

#include <fstream>
#include <iterator>

#include "base/document/binary_encoder.h"
#include "base/document/json_encoder.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "veltrix/document/endurance_benchmark_document.h"
#include "veltrix/document/gpu_benchmark_document.h"

namespace veltrix {

namespace {

// Every document the decoders can make is a benchmark document.
base::Document* make_any_document(int32_t document_type) { return make_document(document_type); }

}  // namespace

BenchmarkDocument* make_document(int32_t document_type) {
  switch (document_type) {
    case 0: return new CPUBenchmarkDocument();
    case 1: return new GPUBenchmarkDocument();
    case 7: return new EnduranceBenchmarkDocument();
    default: return nullptr;
  }
}

BenchmarkDocument* document_from_json(const std::string& text) {
  // The cast down holds because make_any_document, the decoder's source of documents, returns
  // nothing but benchmark documents or null.
  return static_cast<BenchmarkDocument*>(base::JSONEncoder::decode(text, &make_any_document));
}

BenchmarkDocument* document_from_pickle(const std::string& bytes) {
  return static_cast<BenchmarkDocument*>(
      base::BinaryEncoder::decode(bytes, &make_any_document));
}

BenchmarkDocument* document_from_file(const std::string& path) {
  std::string text;
  // Binary mode keeps the bytes as stored, without line-end translation. A file that does not open
  // leaves the text empty.
  std::ifstream in(path, std::ios::binary);
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A read that failed part way is no whole document either.
  if (in.bad()) text.clear();
  return document_from_json(text);
}

}  // namespace veltrix
