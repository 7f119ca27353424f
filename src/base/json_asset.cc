// json::parse over an asset, kept apart from json.cc so the JSON values do
// not depend on the archive reader.
#include <memory>

#include "base/asset.h"
#include "base/json.h"

namespace json {

Value parse(std::shared_ptr<base::Asset> asset) { return parse(asset->data, asset->length); }

}  // namespace json
