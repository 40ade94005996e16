#pragma once
// The image operations the drawings share: quarter-turn rotation and Catmull-Rom scaling.
#include "pdf/raster/image.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::raster {

// Turns the image by a multiple of 90 degrees, positive angles clockwise as seen (y pointing
// down). Other angles fail with "image can only be rotated by 90 degree increments"; a whole
// turn gives the image unchanged; a quarter turn swaps width and height.
Result<Image> RotateImage(const Image& image, double angle);

// Resamples the image with the Catmull-Rom kernel to ⌊w × f⌋ × ⌊h × f⌋ pixels, f = width / w.
// A factor that gives an empty or oversized image fails.
Result<Image> ScaleImage(const Image& image, double width);

// ScaleImage by the smaller of max_width / w and max_height / h (small images are enlarged).
Result<Image> ScaleImageToFit(const Image& image, double max_width, double max_height);

}  // namespace norvanta::pdf::raster
