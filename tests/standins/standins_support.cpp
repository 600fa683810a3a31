/*
 * Runs mkdemo, compares directories as text, and reads and builds WAD files byte by byte for the
 * tests. A test usually makes a demo directory, takes a snapshot, runs tools and turns the
 * difference from a second snapshot into lines it can compare with an expected string. The WAD
 * reader and builder share two little-endian helpers and keep no state between calls. The reader
 * reports damage through an incomplete or empty result, not through a test failure, so callers
 * have to check what they get.
 */
#include "standins_support.h"

#include "dos_names.h"
#include "gtest/gtest.h"

namespace standins_test {

void MakeDemo(const fs::path& dir, const std::string& doom_version) {
  // The parent serves as working directory, so it must exist already; dir itself need not.
  RunResult r =
      testsupport::Run("mkdemo", {dir.string(), "--doom", doom_version}, dir.parent_path());
  // ASSERT leaves only this function, so the calling test runs on after a failure.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

Snapshot TakeSnapshot(const fs::path& dir) {
  Snapshot snap;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Subdirectories are not entered, so a change inside one does not show.
    snap[name] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  }
  return snap;
}

// Removed and changed names come first in byte order, then the added ones; tests compare the whole
// text, so this order matters. A renamed file shows as one removed and one added.
std::string DescribeChanges(const Snapshot& before, const Snapshot& after) {
  std::string changes;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      changes += "removed " + name + "\n";
    } else if (it->second != bytes) {
      changes += "changed " + name + "\n";
    }
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) changes += "added " + name + "\n";
  return changes;
}

fs::path FindDosFile(const fs::path& dir, const std::string& dos_name) {
  auto entry = dos::FindHostEntry(dir.string(), dos_name);
  return entry ? dir / *entry : fs::path();
}

namespace {

// Low byte first: 10 01 00 00 in hex is 272. Without the casts to unsigned char, a byte from 0x80
// up could be sign-extended and spoil the higher bits.
std::uint32_t U32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void PutU32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

}  // namespace

WadContents ReadWad(std::string_view b) {
  WadContents wad;
  // Too short for the header: even magic stays empty.
  if (b.size() < 12) return wad;
  wad.magic = std::string(b.substr(0, 4));
  std::uint32_t count = U32(b, 4), dir = U32(b, 8);
  // The sum is done in 64 bits; in 32 bits a count of 0x10000000 times 16 would wrap to 0 and
  // pass. On failure magic is kept, but there are no lumps.
  if (dir + 16ull * count > b.size()) return wad;
  std::uint64_t expected = 12;
  wad.canonical = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t e = dir + 16u * i;
    std::uint32_t offset = U32(b, e), size = U32(b, e + 4);
    std::string name(b.substr(e + 8, 8));
    // A name of all 8 characters has no NUL; find then gives npos and the whole name is kept.
    name = name.substr(0, name.find('\0'));
    if (offset + static_cast<std::uint64_t>(size) > b.size()) return {};
    wad.lumps.push_back({name, std::string(b.substr(offset, size))});
    // Lumps of 4 and 6 bytes must lie at 12 and 16, with the directory at 22 and the file ending
    // at 54. Empty lumps must carry the running offset too.
    if (offset != expected) wad.canonical = false;
    expected += size;
  }
  if (dir != expected || b.size() != dir + 16ull * count) wad.canonical = false;
  return wad;
}

// Takes the first lump of that name, even if there are several.
std::string LumpData(const WadContents& wad, const std::string& name) {
  for (const WadLump& lump : wad.lumps)
    if (lump.name == name) return lump.data;
  ADD_FAILURE() << "no lump " << name;
  return {};
}

std::string BuildWad(const std::string& magic, const std::vector<PlacedLump>& lumps,
                     std::uint32_t dir_offset) {
  // The file reaches to the end of the directory or of the furthest lump, whichever is later.
  std::size_t size = dir_offset + 16 * lumps.size();
  for (const PlacedLump& lump : lumps) size = std::max(size, lump.offset + lump.data.size());
  std::string out(size, '\xEE');
  out.replace(0, 4, magic);
  PutU32(out, 4, static_cast<std::uint32_t>(lumps.size()));
  PutU32(out, 8, dir_offset);
  for (std::size_t i = 0; i < lumps.size(); ++i) {
    out.replace(lumps[i].offset, lumps[i].data.size(), lumps[i].data);
    std::size_t e = dir_offset + 16 * i;
    PutU32(out, e, lumps[i].offset);
    PutU32(out, e + 4, static_cast<std::uint32_t>(lumps[i].data.size()));
    std::string name = lumps[i].name;
    // Pads short names with NUL and cuts long ones, so the directory entry stays 16 bytes.
    name.resize(8, '\0');
    out.replace(e + 8, 8, name);
  }
  return out;
}

}  // namespace standins_test
