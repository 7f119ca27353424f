/*
 * Turns the technique name of a definition into a constructed filter step. The name is looked up
 * in a fixed table, the resulting enum value selects the class, and the class's constructor then
 * reads the operation. The returned step is owned by the caller, but the source, destination and
 * buffer manager are passed on as raw pointers and must outlive its use. Nothing is recorded on a
 * queue here; that waits for the step's apply().
 */
#include "veltrix/workload/gpu/photo-filter/filter_technique_factory.h"

#include "base/logging.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/photo-filter/blend.h"
#include "veltrix/workload/gpu/photo-filter/color_histogram_normalization.h"
#include "veltrix/workload/gpu/photo-filter/composite.h"
#include "veltrix/workload/gpu/photo-filter/convolution_1d.h"
#include "veltrix/workload/gpu/photo-filter/convolution_2d.h"
#include "veltrix/workload/gpu/photo-filter/manual_normalization.h"
#include "veltrix/workload/gpu/photo-filter/pixel_filter.h"

namespace veltrix {

const std::unordered_map<std::string, TechniqueType>& map_technique_str_to_type() {
  // A function-local static is initialised once, even with concurrent first calls, and lives until
  // the program ends, so the returned reference stays valid.
  static const std::unordered_map<std::string, TechniqueType> table = {
      {"horizontal convolution", TechniqueType::kHorizontalConvolution},
      {"vertical convolution", TechniqueType::kVerticalConvolution},
      {"2D convolution", TechniqueType::kConvolution2D},
      {"pixel filter", TechniqueType::kPixelFilter},
      {"blend", TechniqueType::kBlend},
      {"color histogram normalization", TechniqueType::kColorHistogramNormalization},
      {"manual normalization", TechniqueType::kManualNormalization},
      {"composite", TechniqueType::kComposite},
  };
  return table;
}

std::unique_ptr<FilterTechnique> create_filter_technique(
    const json::Value& operation, const json::Value& definition, int width, int height,
    thorium::BufferManager* buffers, thorium::ImageBuffer<unsigned char>* source,
    thorium::ImageBuffer<unsigned char>* destination) {
  const std::string technique_name = definition["technique"].get<std::string>();
  const auto& table = map_technique_str_to_type();
  // The iterator may be end() here, so it must not be dereferenced until the check below has
  // passed.
  const auto found = table.find(technique_name);
  {
    // Spelled as the check reads in the log.
    const auto& map_technique_str_to_type = table;
    // The lookup is repeated under a local name that hides the function, because the check's text
    // is taken from the expression as written.
    VELTRIX_CHECK(map_technique_str_to_type.find(technique_name) !=
                  map_technique_str_to_type.end());
  }
  // The technique picks the class but does not vouch for the operation: "2D convolution" with type
  // "gaussian blur" gets as far as the Convolution2D constructor and fails there. Without a
  // default label, compilers can warn when a new enumerator has no case.
  switch (found->second) {
    case TechniqueType::kHorizontalConvolution:
      // The constructors take the buffer manager last, after source and destination, whereas this
      // function takes it before them.
      return std::make_unique<HorizontalConvolution>(operation, definition, width, height, source,
                                                     destination, buffers);
    case TechniqueType::kVerticalConvolution:
      return std::make_unique<VerticalConvolution>(operation, definition, width, height, source,
                                                   destination, buffers);
    case TechniqueType::kConvolution2D:
      return std::make_unique<Convolution2D>(operation, definition, width, height, source,
                                             destination, buffers);
    case TechniqueType::kPixelFilter:
      return std::make_unique<PixelFilter>(operation, definition, width, height, source,
                                           destination, buffers);
    case TechniqueType::kBlend:
      return std::make_unique<Blend>(operation, definition, width, height, source, destination,
                                     buffers);
    case TechniqueType::kColorHistogramNormalization:
      return std::make_unique<ColorHistogramNormalization>(operation, definition, width, height,
                                                           source, destination, buffers);
    case TechniqueType::kManualNormalization:
      return std::make_unique<ManualNormalization>(operation, definition, width, height, source,
                                                   destination, buffers);
    case TechniqueType::kComposite:
      return std::make_unique<Composite>(operation, definition, width, height, source,
                                         destination, buffers);
  }
  // Reached only if the table holds a value that has no case above.
  VELTRIX_CHECK(false);
  return nullptr;
}

}  // namespace veltrix
