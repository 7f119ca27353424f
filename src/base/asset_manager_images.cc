// AssetManager's decoded-image members. find() alone takes the manager's
// lock, so decodes of different assets overlap.
#include "base/asset_manager.h"
#include "base/image/image_asset.h"
#include "base/string_util.h"

namespace base {

Image<unsigned char> AssetManager::find_image(const AssetPath& path,
                                              ImageFormat format,
                                              int alignment) {
  const std::shared_ptr<Asset> asset = find(path);
  return decode_image_asset(*asset, path.extension(), format, alignment);
}

RawImage<unsigned short> AssetManager::find_raw_image(const AssetPath& path,
                                                      ImageFormat format,
                                                      int alignment) {
  const std::shared_ptr<Asset> asset = find(path);
  return decode_raw_image_asset(*asset, downcase(path.extension()), alignment);
}

}  // namespace base
