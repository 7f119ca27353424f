// The detection reference file of one photograph: "<name>-reference.json"
// in the current directory, {"<name>": [{"x1", "y1", "x2", "y2", "class",
// "score"}, ...]} in list order, two-space indentation, no final newline.
#pragma once

#include <string>
#include <vector>

#include "veltrix/workload/cpu/ssd_postprocessing.h"

namespace veltrix {

// Creates or truncates the file and writes the document in one write. A file
// that cannot be opened is skipped without a message. Writes of one name
// from several threads are serialised, so the file always ends up as one
// complete document. JSON errors propagate.
void write_detection_reference(std::vector<DetectedObject> objects, const std::string& name);

// The document the file holds.
std::string detection_reference_text(const std::vector<DetectedObject>& objects,
                                     const std::string& name);

}  // namespace veltrix
