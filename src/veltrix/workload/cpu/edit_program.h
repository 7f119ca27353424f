// Edit programs of the photo editor: one JSON object naming a source picture
// and the operations to apply to it, and the executor that runs one program
// into one output picture.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/image/filter.h"
#include "base/image/image.h"
#include "base/json.h"

namespace veltrix {

// Source pictures and overlays by file name; only read while programs run.
using ImageTable = std::map<std::string, base::Image<unsigned char>>;

// The colour matrix a preset look filters with: the product of its steps in
// single precision, leftmost factor acting last. Empty for "kelvin" (which
// only blends) and for a name that is no preset.
std::optional<base::FilterMatrix> preset_matrix(std::string_view preset);

// The 5x5 product a x b in single precision, sums taken in index order.
base::FilterMatrix multiply(const base::FilterMatrix& a, const base::FilterMatrix& b);

// Runs `program` ({"filename": key, "operations": [...]}) into `output`: the
// first operation starts from the table's picture, every later one from
// `output`; the table is never changed. An empty operation list leaves
// `output` as it was. Failures are exceptions and leave `output` as the
// failing operation found it:
// - a name that is no key of the table: std::runtime_error
//   "Unknown picture \"<name>\"" (also for a "composite" overlay);
// - an unknown "type": an ERROR record with the type, then
//   veltrix::CheckException "false check failed";
// - a "blend" "mode" or "color-mode" outside its table: the same check;
// - a "scale" whose width or height comes out below one pixel:
//   std::runtime_error;
// - missing members or wrong JSON types: json::Value's errors;
// - operations the picture does not fit (colour operations after
//   "grayscale"): the image library's errors.
// Safe to run concurrently on distinct outputs over one table.
void apply_program(const json::Value& program, const ImageTable& table,
                   base::Image<unsigned char>& output);

}  // namespace veltrix
