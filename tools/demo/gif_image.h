// Small GIF89a images with a four-colour palette, for the demo's graphics.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct Rgb {
  std::uint8_t r, g, b;
};

// A whole GIF file: one image of width x height pixels, each pixel an index
// 0..3 into palette, stored row by row. The picture data is LZW-coded without
// compression (a clear code before the code table would grow), which every
// decoder reads.
std::string EncodeGif(int width, int height, const std::array<Rgb, 4>& palette,
                      const std::vector<std::uint8_t>& pixels);

}  // namespace demo
