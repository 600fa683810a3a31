/*
 * Converts between patch text and a list of positions with bytes. ParsePatch splits the text into
 * lines, checks the two header lines and decodes the rest, stopping with a ToolError at the first
 * bad line. It does not check positions against a patchable region, so that is left to the caller.
 * SavePatch goes the other way, cutting the region into lines and handing them to FormatPatch.
 */
#include "deh_patch.h"

#include "standin_files.h"

namespace standin {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  // The lines are views into text, which must outlive them. A line end at the very end adds no
  // empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Has to come before the removal below: npos + 1 wraps to 0, which would remove nothing and
    // loop forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

Patch ParsePatch(std::string_view text, std::string_view file_name) {
  std::string name(file_name);
  std::vector<std::string_view> lines = SplitLines(text);
  if (lines.empty() || lines[0] != kPatchMagic)
    throw ToolError(name + " is not a DeHackEd stand-in patch (its first line is not \"" +
                    std::string(kPatchMagic) + "\")");
  Patch patch;
  constexpr std::string_view kVersionLine = "Doom version ";
  // A missing second line, a wrong prefix and an unknown release all leave kUnknown, so one error
  // covers them.
  if (lines.size() >= 2 && lines[1].substr(0, kVersionLine.size()) == kVersionLine)
    patch.release = ReleaseNamed(lines[1].substr(kVersionLine.size()));
  if (patch.release == DoomRelease::kUnknown)
    throw ToolError(name + " line 2: expected " +
                    KnownReleaseNames("\"" + std::string(kVersionLine), "\""));
  for (std::size_t n = 2; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    if (line.empty() || line[0] == '#') continue;
    auto bad = [&] {
      return ToolError(name + " line " + std::to_string(n + 1) +
                       ": expected a position, one blank and pairs of hexadecimal digits");
    };
    std::size_t blank = line.find(' ');
    // At most ten digits are allowed, so the largest value, 9999999999, fits easily in 64 bits and
    // the sum below cannot overflow.
    if (blank == 0 || blank == std::string_view::npos || blank > 10) throw bad();
    PatchLine entry;
    for (char c : line.substr(0, blank)) {
      if (c < '0' || c > '9') throw bad();
      entry.position = entry.position * 10 + (c - '0');
    }
    std::string_view hex = line.substr(blank + 1);
    if (hex.empty() || hex.size() % 2 != 0 || entry.position < 1) throw bad();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
      if (hi < 0 || lo < 0) throw bad();
      // The first digit is the high half: "0A" gives 0 * 16 + 10 = 10.
      entry.bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    patch.lines.push_back(std::move(entry));
  }
  return patch;
}

std::string FormatPatch(const Patch& patch) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(kPatchMagic);
  out += "\r\nDoom version ";
  out += ReleaseName(patch.release);
  out += "\r\n";
  for (const PatchLine& line : patch.lines) {
    out += std::to_string(line.position);
    out += ' ';
    for (char c : line.bytes) {
      // A plain char may be negative and would then index outside kDigits. As unsigned, 0xC3
      // splits into 12 and 3 and is written "C3".
      unsigned char u = static_cast<unsigned char>(c);
      out += kDigits[u >> 4];
      out += kDigits[u & 15];
    }
    out += "\r\n";
  }
  return out;
}

std::string SavePatch(std::string_view exe, DoomRelease release) {
  Region region = PatchableRegion(release);
  Patch patch;
  patch.release = release;
  for (std::int64_t at = region.first; at <= region.last; at += 32) {
    // The last line may be shorter. A region from 560001 to 610000 has 50000 bytes: 1562 full
    // lines, then 16 bytes from position 609985.
    std::int64_t count = std::min<std::int64_t>(32, region.last - at + 1);
    patch.lines.push_back({at, std::string(exe.substr(static_cast<std::size_t>(at - 1),
                                                      static_cast<std::size_t>(count)))});
  }
  return FormatPatch(patch);
}

}  // namespace standin
