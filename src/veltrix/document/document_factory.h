// Empty documents by stored type, and the entries that turn stored bytes
// into a benchmark document.
#pragma once

#include <cstdint>
#include <string>

#include "veltrix/document/benchmark_document.h"

namespace veltrix {

// A new, empty document (one reference, the caller's): CPUBenchmarkDocument
// for 0, GPUBenchmarkDocument for 1, EnduranceBenchmarkDocument for 7;
// null for any other type.
BenchmarkDocument* make_document(int32_t document_type);

// JSONEncoder::decode of `text` with make_document: a new document whose
// checksum was tested, or null (with an ERROR line).
BenchmarkDocument* document_from_json(const std::string& text);
// BinaryEncoder::decode of `bytes` with make_document, likewise.
BenchmarkDocument* document_from_pickle(const std::string& bytes);
// document_from_json of every byte of the file at `path`; a file that
// cannot be opened or read reads as the empty text, which is no JSON.
BenchmarkDocument* document_from_file(const std::string& path);

}  // namespace veltrix
