/*
 * Builds a complete GIF byte stream in one string: header, palette, image descriptor, coded
 * pixels, trailer. Pixels pass through BitPacker as fixed 3-bit codes, and the packed bytes are
 * then cut into length-prefixed blocks. Clear codes come often enough that the code width never
 * changes.
 */
#include "gif_image.h"

namespace demo {

namespace {

void PutWord(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Codes packed least significant bit first, as GIF wants them.
class BitPacker {
 public:
  // Fewer than 8 bits stay in acc_ between calls. The 3-bit codes 4, 1, 2 make 4 + 8 + 128 = 140,
  // so one byte 0x8C leaves and one bit waits.
  void Put(unsigned code, int width) {
    acc_ |= static_cast<std::uint32_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      bytes_.push_back(static_cast<char>(acc_ & 0xFF));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  // The last partial byte is padded with zero bits at its high end.
  std::string Finish() {
    if (bits_ > 0) bytes_.push_back(static_cast<char>(acc_ & 0xFF));
    acc_ = 0;
    bits_ = 0;
    return bytes_;
  }

 private:
  std::string bytes_;
  std::uint32_t acc_ = 0;
  int bits_ = 0;
};

}  // namespace

std::string EncodeGif(int width, int height, const std::array<Rgb, 4>& palette,
                      const std::vector<std::uint8_t>& pixels) {
  constexpr int kMinCodeSize = 2;
  constexpr unsigned kClear = 1u << kMinCodeSize, kEnd = kClear + 1;
  constexpr int kCodeWidth = kMinCodeSize + 1;
  // Each literal after the first adds a table entry; clearing after this many
  // keeps every code at kCodeWidth bits.
  constexpr int kLiteralsPerClear = (1 << kMinCodeSize) - 2;

  std::string out = "GIF89a";
  PutWord(out, width);
  PutWord(out, height);
  out.push_back(static_cast<char>(0x80 | (1 << 4) | 1));  // 4-colour global palette
  out.push_back('\0');                                    // background colour
  out.push_back('\0');                                    // pixel ratio
  for (const Rgb& c : palette) {
    out.push_back(static_cast<char>(c.r));
    out.push_back(static_cast<char>(c.g));
    out.push_back(static_cast<char>(c.b));
  }
  out.push_back(',');
  PutWord(out, 0);
  PutWord(out, 0);
  PutWord(out, width);
  PutWord(out, height);
  out.push_back('\0');
  out.push_back(static_cast<char>(kMinCodeSize));

  BitPacker codes;
  // Starting at the limit puts a clear code before the first pixel.
  int since_clear = kLiteralsPerClear;
  for (std::uint8_t pixel : pixels) {
    if (since_clear == kLiteralsPerClear) {
      codes.Put(kClear, kCodeWidth);
      since_clear = 0;
    }
    // The mask keeps a pixel from becoming the clear or end code.
    codes.Put(pixel & 3u, kCodeWidth);
    ++since_clear;
  }
  codes.Put(kEnd, kCodeWidth);
  std::string data = codes.Finish();
  // A block's length is one byte: 600 bytes go out as 255, 255 and 90.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    std::string block = data.substr(at, 255);
    out.push_back(static_cast<char>(block.size()));
    out += block;
  }
  out.push_back('\0');
  out.push_back(';');
  return out;
}

}  // namespace demo
