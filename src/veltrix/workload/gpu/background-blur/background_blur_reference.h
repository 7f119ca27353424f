// The CPU side of the background blur: the segmentation mask of a
// photograph from a network on the CPU back end, and the blurred-background
// picture the GPU pipeline has to reproduce.
#pragma once

#include <memory>
#include <vector>

#include "base/image/image.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"

namespace veltrix {

// 255 where the first largest of the C class scores (a later class wins
// only with a strictly larger score) is class 0's, else 0; every sample 255
// for C < 2. `scores` is the network's 1 x H x W x C output; fails the
// checks "tensor_shape.size() == 4" and "tensor_shape[0] == 1".
base::Image<unsigned char> background_mask(const ml::Tensor& scores);

// The background mask of the RGBA `photo` at its own size: the photograph
// as RGB resized to the network's input (bilinear), imported at -1..1,
// run on `interpreter` (prepared, over `network`), the mask of output 0
// resized back (bilinear).
base::Image<unsigned char> photo_background_mask(ml::Network& network,
                                                 ml::Interpreter& interpreter,
                                                 const base::Image<unsigned char>& photo);

// The RGBA `photo` with its background replaced: the photo blurred with
// the separable `weights`, given `alpha` (one channel, the photo's size) as
// alpha and composited over the photo. Fails "channels == 4",
// "alpha.width() == width", "alpha.height() == height" and
// "alpha.channels() == 1".
base::Image<unsigned char> blur_background(const base::Image<unsigned char>& photo,
                                           const base::Image<unsigned char>& alpha,
                                           const std::vector<float>& weights);

}  // namespace veltrix
