// DOOM's WAD files: a 12-byte header ("IWAD" or "PWAD", the lump count, the
// directory's offset), the lumps' data, and a directory of 16-byte entries
// (offset, size, 8-byte name filled up with zero bytes), all little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Lump {
  std::array<char, 8> raw_name{};  // as the directory holds it
  std::string data;

  // The name up to its first zero byte.
  std::string Name() const;
  static Lump Named(std::string_view name, std::string data);
};

struct Wad {
  std::string magic = "PWAD";  // "IWAD" or "PWAD"
  std::vector<Lump> lumps;
};

// Reads a whole WAD file. Throws ToolError, naming file_name, for a file that
// is not a WAD or whose directory points outside it.
Wad ParseWad(std::string_view bytes, std::string_view file_name);

// The canonical layout: header, each lump's data in directory order with
// nothing between, then the directory. Each entry's offset is where its data
// starts, for empty lumps too. Throws ToolError when the result would not fit
// the format's 32-bit offsets.
std::string SerializeWad(const Wad& wad);

// Index of the lump of that name, without regard to letter case; the last one
// when there are several, as DOOM itself takes it.
std::optional<std::size_t> FindLump(const Wad& wad, std::string_view name);

}  // namespace standin
