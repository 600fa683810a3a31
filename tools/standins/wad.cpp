/*
 * Converts between the bytes of a WAD file and a Wad in memory, and finds lumps in it by name.
 * ParseWad checks every offset and length against the file size and copies each lump's data, so
 * the Wad does not depend on the input buffer. SerializeWad keeps the order and raw names of the
 * lumps but computes new offsets; gaps in the old file vanish, and lumps that shared data get a
 * copy each.
 */
#include "wad.h"

#include <cstring>

#include "ascii.h"
#include "standin_files.h"

namespace standin {

namespace {

// Starts at the highest byte: 2C 01 00 00 gives 0x12C, or 300. The cast to int32_t makes FF FF FF
// FF -1, which ParseWad refuses as negative. The caller must make sure that four bytes exist at
// this place.
std::int64_t Int32At(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int32_t>(v);
}

void PutInt32(std::string& out, std::int64_t value) {
  std::uint32_t v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string Lump::Name() const {
  std::size_t n = 0;
  while (n < raw_name.size() && raw_name[n] != '\0') ++n;
  return std::string(raw_name.data(), n);
}

Lump Lump::Named(std::string_view name, std::string data) {
  Lump lump;
  // A longer name is cut to eight bytes; a shorter one keeps the zero bytes raw_name starts with.
  std::memcpy(lump.raw_name.data(), name.data(), std::min<std::size_t>(name.size(), 8));
  lump.data = std::move(data);
  return lump;
}

Wad ParseWad(std::string_view bytes, std::string_view file_name) {
  std::string name(file_name);
  if (bytes.size() < 12 || (bytes.substr(0, 4) != "IWAD" && bytes.substr(0, 4) != "PWAD"))
    throw ToolError(name + " is not a WAD file (no IWAD or PWAD header)");
  std::int64_t count = Int32At(bytes, 4), dir = Int32At(bytes, 8);
  std::int64_t size = static_cast<std::int64_t>(bytes.size());
  // The sum is taken in 64 bits, so a huge count cannot wrap round. Passing this test also bounds
  // count by the file size before reserve uses it.
  if (count < 0 || dir < 0 || dir + 16 * count > size)
    throw ToolError(name + " is damaged: its directory lies outside the file");
  Wad wad;
  wad.magic = std::string(bytes.substr(0, 4));
  wad.lumps.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    std::size_t entry = static_cast<std::size_t>(dir + 16 * i);
    std::int64_t offset = Int32At(bytes, entry), length = Int32At(bytes, entry + 4);
    Lump lump;
    std::memcpy(lump.raw_name.data(), bytes.data() + entry + 8, 8);
    if (offset < 0 || length < 0 || offset + length > size)
      throw ToolError(name + " is damaged: the data of lump " + lump.Name() +
                      " lies outside the file");
    lump.data = std::string(
        bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    wad.lumps.push_back(std::move(lump));
  }
  return wad;
}

// Lumps of 5 and 0 bytes give a directory at 17, entry offsets 12 and 17, and a total of 12 + 5 +
// 32 = 49 bytes.
std::string SerializeWad(const Wad& wad) {
  std::int64_t data_size = 0;
  for (const Lump& lump : wad.lumps) data_size += static_cast<std::int64_t>(lump.data.size());
  std::int64_t total = 12 + data_size + 16 * static_cast<std::int64_t>(wad.lumps.size());
  // Count, sizes and offsets are all no larger than total, so this one test covers every PutInt32
  // below.
  if (total > INT32_MAX) throw ToolError("the WAD would be too large for its format");
  std::string out;
  out.reserve(static_cast<std::size_t>(total));
  out += wad.magic;
  PutInt32(out, static_cast<std::int64_t>(wad.lumps.size()));
  PutInt32(out, 12 + data_size);
  for (const Lump& lump : wad.lumps) out += lump.data;
  std::int64_t offset = 12;
  for (const Lump& lump : wad.lumps) {
    PutInt32(out, offset);
    PutInt32(out, static_cast<std::int64_t>(lump.data.size()));
    out.append(lump.raw_name.data(), lump.raw_name.size());
    offset += static_cast<std::int64_t>(lump.data.size());
  }
  return out;
}

std::optional<std::size_t> FindLump(const Wad& wad, std::string_view name) {
  std::string wanted = dos::UpperAscii(name);
  // The test compares before it decrements, so three lumps are visited as 2, 1, 0 and an empty
  // list is skipped without the unsigned index wrapping in the body.
  for (std::size_t i = wad.lumps.size(); i-- > 0;)
    if (dos::UpperAscii(wad.lumps[i].Name()) == wanted) return i;
  return std::nullopt;
}

}  // namespace standin
