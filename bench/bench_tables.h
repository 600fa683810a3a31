// The tables and executables the benchmarks apply, made the same way on every
// system: pseudo-random bytes, a stand-in for the DOOM 1.2 executable and the
// shapes of table measured against the limit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "doom_versions.h"

namespace bench {

// n pseudo-random bytes, the same for the same seed.
inline std::string Bytes(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 32);
  }
  return s;
}

struct Record {
  std::int64_t position;  // 1-based
  std::string data;
};

// The string table file of records.
inline std::string TableOf(const std::vector<Record>& records) {
  std::string file = "Kelpo Ver1.0 String Table\r\n" + std::to_string(records.size()) + "\r\n";
  for (const Record& r : records) {
    file += "##," + std::to_string(r.position) + "," + std::to_string(r.data.size()) + "\r\n";
    file += r.data + "\r\n";
  }
  return file;
}

// A stand-in for the DOOM 1.2 executable of `size` bytes: pseudo-random bytes
// (seed) with the text kelpo looks for at its place.
inline std::string StandInExe(std::size_t size, std::uint64_t seed) {
  std::string exe = Bytes(size, seed);
  std::memcpy(exe.data() + doom::AnchorPosition - 1, doom::AnchorText.data(),
              doom::AnchorText.size());
  return exe;
}

// The size of the usual stand-in, and the first position after its anchor,
// where records that lengthen it start.
constexpr std::size_t kExeSize = 720000;
constexpr std::int64_t kFirstFree =
    doom::AnchorPosition + static_cast<std::int64_t>(doom::AnchorText.size());

// The common table: 300 strings of 10-60 bytes spread over the executable.
inline std::vector<Record> CommonTable() {
  std::vector<Record> r;
  std::uint64_t x = 7;
  for (int k = 0; k < 300; ++k) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    std::size_t len = 10 + (x >> 33) % 51;
    r.push_back({1 + static_cast<std::int64_t>(k) * 1500, Bytes(len, 100 + k)});
  }
  return r;
}

// 32767 one-byte records at every 20th position, in a shuffled order.
inline std::vector<Record> ScatteredOneByte() {
  std::vector<Record> r;
  std::string b = Bytes(32767, 3);
  for (std::size_t k = 0; k < 32767; ++k)
    r.push_back({static_cast<std::int64_t>(1 + 20 * ((k * 7919) % 32767)), b.substr(k, 1)});
  return r;
}

// 32767 records of 100 bytes, consecutive from the first free position.
inline std::vector<Record> HundredByteRecords() {
  std::vector<Record> r;
  std::string b = Bytes(32767 * 100, 4);
  for (std::size_t k = 0; k < 32767; ++k)
    r.push_back({kFirstFree + static_cast<std::int64_t>(k * 100), b.substr(k * 100, 100)});
  return r;
}

// The data of 2048 records of 32767 bytes (64 MiB), and the records.
inline std::string LargeRecordData() {
  return Bytes(2048 * 32767, 2);
}
inline std::vector<Record> LargeRecords(const std::string& data) {
  std::vector<Record> r;
  for (std::size_t k = 0; k < 2048; ++k)
    r.push_back({kFirstFree + static_cast<std::int64_t>(k * 32767), data.substr(k * 32767, 32767)});
  return r;
}

// 32767 one-byte records past the end of the usual stand-in, at every 20th
// position, in a shuffled order: the file grows by 655 KB.
inline std::vector<Record> PastTheEnd() {
  std::vector<Record> r;
  std::string b = Bytes(32767, 8);
  for (std::size_t k = 0; k < 32767; ++k)
    r.push_back(
        {static_cast<std::int64_t>(kExeSize + 1 + 20 * ((k * 7919) % 32767)), b.substr(k, 1)});
  return r;
}

// A stand-in that the large records (LargeRecords) fit inside: they overwrite
// it in place.
inline std::size_t InPlaceExeSize() {
  return static_cast<std::size_t>(kFirstFree) + 2048 * 32767 + 4096;
}

}  // namespace bench
