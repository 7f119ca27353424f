// The photo filter's techniques by name: the factory the workload builds
// its chains with.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "base/json.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique.h"

namespace veltrix {

enum class TechniqueType : int32_t {
  kHorizontalConvolution = 0,
  kVerticalConvolution = 1,
  kConvolution2D = 2,
  kPixelFilter = 3,
  kBlend = 4,
  kColorHistogramNormalization = 5,
  kManualNormalization = 6,
  kComposite = 7,
};

// Technique name (exact, case-sensitive) -> type. Built on first use.
const std::unordered_map<std::string, TechniqueType>& map_technique_str_to_type();

// The technique named by definition["technique"], constructed from the
// operation object and the definition. A name outside the table fails the
// check "map_technique_str_to_type.find(technique_name) !=
// map_technique_str_to_type.end()" (veltrix::CheckException). Errors of
// the technique itself pass through.
std::unique_ptr<FilterTechnique> create_filter_technique(
    const json::Value& operation, const json::Value& definition, int width, int height,
    thorium::BufferManager* buffers, thorium::ImageBuffer<unsigned char>* source,
    thorium::ImageBuffer<unsigned char>* destination);

}  // namespace veltrix
