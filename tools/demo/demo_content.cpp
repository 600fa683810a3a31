#include "demo_content.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ascii.h"
#include "conversion.h"
#include "deh_patch.h"
#include "gif_image.h"
#include "table_writer.h"
#include "wad.h"

namespace demo {

using standin::DoomRelease;

namespace {

// A reproducible stream of filler bytes.
class Filler {
 public:
  explicit Filler(std::uint32_t seed) : state_(seed ? seed : 1) {}
  std::uint8_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<std::uint8_t>(state_ >> 24);
  }
  std::string Bytes(std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(Next());
    return out;
  }

 private:
  std::uint32_t state_;
};

void PutInt(std::string& s, std::size_t at, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i)
    s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

std::string Int32Bytes(std::uint32_t v) {
  std::string s(4, '\0');
  PutInt(s, 0, v, 4);
  return s;
}

void Place(std::string& exe, std::int64_t position, std::string_view bytes) {
  exe.replace(static_cast<std::size_t>(position - 1), bytes.size(), bytes);
}

// ---- DOOM.EXE ----------------------------------------------------------------

// The game's message texts that the conversion's string tables replace and put
// back. Each lies in a slot of its own, zero-filled to a multiple of 4 bytes,
// large enough for either text.
struct GameText {
  std::string_view original;
  std::string_view conversion;
};

constexpr std::array<GameText, 8> kGameTexts{{
    {"Picked up the armor.", "You strap on the Voskar hide."},
    {"Picked up the MegaArmor!", "Picked up the deep shell!"},
    {"Picked up a stimpack.", "You chew a kelp root."},
    {"You got the shotgun!", "You got the harpoon gun!"},
    {"are you sure you want to\nquit this great game?",
     "leave Voskar to the deep ones?\n\n(press y to quit)"},
    {"E1M1: Hangar", "K1M1: The Drowned Gate"},
    {"E1M2: Nuclear Plant", "K1M2: Kelp Halls"},
    {"You need a blue key to open this door", "The blue shell-key opens this gate"},
}};

struct TextSlot {
  std::int64_t position;
  std::size_t size;
};

// The slots from the start of the release's message texts on.
std::vector<TextSlot> TextSlots(DoomRelease release) {
  const doom::Release& known = *doom::FindRelease(static_cast<std::int16_t>(release));
  std::vector<TextSlot> slots;
  std::int64_t at = known.texts_first;
  for (const GameText& text : kGameTexts) {
    std::size_t size = (std::max(text.original.size(), text.conversion.size()) + 1 + 3) / 4 * 4;
    slots.push_back({at, size});
    at += static_cast<std::int64_t>(size);
  }
  if (at - 1 > known.texts_last)
    throw std::logic_error("the demo's message texts do not fit the release's texts");
  return slots;
}

std::string Padded(std::string_view text, std::size_t size) {
  std::string out(text);
  out.resize(size, '\0');
  return out;
}

// The thing table at the start of the patchable region: one record of 23
// 32-bit numbers per kind of thing.
constexpr std::size_t kThingRecord = 23 * 4;
constexpr int kThingKinds = 137;
constexpr int kHitPointsField = 2;

std::uint32_t ThingField(int kind, int field, DoomRelease release) {
  std::uint32_t salt = release == DoomRelease::kDoom12 ? 7 : 11;
  if (field == kHitPointsField) return 20 + static_cast<std::uint32_t>(kind % 40) * 25;
  return (static_cast<std::uint32_t>(kind) * 131 + static_cast<std::uint32_t>(field) * 17 + salt) %
         4096;
}

// What the demo's DOOM says when DOS runs it, before the command tail it was
// given (" -file kq-3.wad ..." from DOOM.BAT) or kNoArguments.
constexpr std::string_view kDoomSays = "DOOM demo stand-in (not the game), started with";
constexpr std::string_view kNoArguments = " no arguments";

// A DOS program (MZ executable) that prints kDoomSays and its command tail on
// standard output and ends with exit status 0. Its load image is the header
// and the few bytes after it; DOS loads no more, and the rest of the file is
// free for the texts and tables the tools look for.
std::string DosProgram() {
  constexpr std::size_t kHeader = 512;
  // The code, 8086, at offset 0 of the image: CS = the image, DS = ES = the
  // program segment prefix, whose byte 80h is the tail's length and 81h on
  // its text. The three message offsets are filled in below.
  std::string code = {
      '\x0E', '\x1F',                          // push cs; pop ds
      '\xBA', 0,      0,                       // mov dx, says          (offset 3)
      '\xB4', '\x09', '\xCD', '\x21',          // mov ah, 9; int 21h
      '\xBA', 0,      0,                       // mov dx, none          (offset 10)
      '\x26', '\x8A', '\x0E', '\x80', '\x00',  // mov cl, es:[80h]
      '\x32', '\xED',                          // xor ch, ch
      '\xE3', '\x11',                          // jcxz show (+17)
      '\x06', '\x1F',                          // push es; pop ds
      '\xBA', '\x81', '\x00',                  // mov dx, 81h
      '\xBB', '\x01', '\x00',                  // mov bx, 1 (standard output)
      '\xB4', '\x40', '\xCD', '\x21',          // mov ah, 40h; int 21h: the tail
      '\x0E', '\x1F',                          // push cs; pop ds
      '\xBA', 0,      0,                       // mov dx, line_end      (offset 36)
      '\xB4', '\x09', '\xCD', '\x21',          // show: mov ah, 9; int 21h
      '\xB8', '\x00', '\x4C', '\xCD', '\x21',  // mov ax, 4C00h; int 21h: exit 0
  };
  const std::size_t says = code.size();
  code += std::string(kDoomSays) + "$";
  const std::size_t none = code.size();
  code += std::string(kNoArguments) + "\r\n$";
  const std::size_t line_end = code.size();
  code += "\r\n$";
  PutInt(code, 3, static_cast<std::uint32_t>(says), 2);
  PutInt(code, 10, static_cast<std::uint32_t>(none), 2);
  PutInt(code, 36, static_cast<std::uint32_t>(line_end), 2);

  const std::size_t image = kHeader + code.size();
  const std::uint32_t paragraphs = static_cast<std::uint32_t>((code.size() + 15) / 16);
  std::string h(kHeader, '\0');
  h[0] = 'M';
  h[1] = 'Z';
  PutInt(h, 2, static_cast<std::uint32_t>(image % 512), 2);          // bytes in the last page
  PutInt(h, 4, static_cast<std::uint32_t>((image + 511) / 512), 2);  // pages
  PutInt(h, 6, 0, 2);                                                // relocations
  PutInt(h, 8, kHeader / 16, 2);                                     // header paragraphs
  PutInt(h, 10, 0x40, 2);        // paragraphs wanted beyond the image: the stack
  PutInt(h, 12, 0xFFFF, 2);      // paragraphs at most
  PutInt(h, 14, paragraphs, 2);  // SS, right after the code
  PutInt(h, 16, 0x0400, 2);      // SP
  PutInt(h, 20, 0, 2);           // IP
  PutInt(h, 22, 0, 2);           // CS
  PutInt(h, 24, 0x1C, 2);        // relocation table
  return h + code;
}

std::string MakeExe(DoomRelease release) {
  Filler filler(release == DoomRelease::kDoom12 ? 0x1994D00Du : 0x1995A666u);
  std::string exe = DosProgram();
  exe += filler.Bytes(kExeSize - exe.size());
  Place(exe, doom::kCommonProbe.position, std::string_view("floating point error\0", 21));
  std::string floating = std::string(doom::kFloatingText) + "\r\n";
  floating.push_back('\0');
  Place(exe, standin::ProbePosition(release), floating);

  std::vector<TextSlot> slots = TextSlots(release);
  for (std::size_t i = 0; i < slots.size(); ++i)
    Place(exe, slots[i].position, Padded(kGameTexts[i].original, slots[i].size));

  standin::Region region = standin::PatchableRegion(release);
  std::string table(static_cast<std::size_t>(region.Size()), '\0');
  for (int kind = 0; kind < kThingKinds; ++kind)
    for (int field = 0; field < 23; ++field)
      PutInt(table,
             static_cast<std::size_t>(kind) * kThingRecord + static_cast<std::size_t>(field) * 4,
             ThingField(kind, field, release), 4);
  Place(exe, region.first, table);

  if (standin::IdentifyDoom(exe) != release)
    throw std::logic_error("generated DOOM.EXE does not identify as its release");
  return exe;
}

// The conversion's DeHackEd patch: tougher monsters and a changed frame table.
std::string MakeConversionPatch(DoomRelease release) {
  standin::Region region = standin::PatchableRegion(release);
  standin::Patch patch;
  patch.release = release;
  for (int kind = 1; kind < kThingKinds; kind += 9) {
    std::uint32_t hit_points = ThingField(kind, kHitPointsField, release) * 2 + 50;
    patch.lines.push_back(
        {region.first + static_cast<std::int64_t>(kind * kThingRecord) + kHitPointsField * 4,
         Int32Bytes(hit_points)});
  }
  std::string frames;
  for (int i = 0; i < 24; ++i) frames += Int32Bytes(static_cast<std::uint32_t>(900 + i * 3));
  patch.lines.push_back(
      {region.first + static_cast<std::int64_t>(kThingKinds * kThingRecord), frames});
  std::string text = standin::FormatPatch(patch);
  std::size_t after_header = text.find("\r\n", text.find("\r\n") + 2) + 2;
  text.insert(after_header, "# Voskar TC: monster hit points and frame table\r\n");
  return text;
}

// ---- string tables ---------------------------------------------------------------

// The tables are made as `kelpotab make` makes them, from the release's
// executable and the same executable with the conversion's texts in place:
// the table in turns the first into the second, the table out turns it back.
std::string StringTable(DoomRelease release, bool conversion) {
  const std::string original = MakeExe(release);
  std::string converted = original;
  std::vector<TextSlot> slots = TextSlots(release);
  for (std::size_t i = 0; i < slots.size(); ++i)
    Place(converted, slots[i].position, Padded(kGameTexts[i].conversion, slots[i].size));
  const std::string& from = conversion ? original : converted;
  const std::string& to = conversion ? converted : original;
  return kelpotab::FormatTable(kelpotab::RecordsOf(kelpotab::ChangedSpans(from, to), to));
}

// ---- WADs ------------------------------------------------------------------------

std::string Flat(std::uint32_t seed) {
  Filler filler(seed);
  std::string flat(64 * 64, '\0');
  std::uint8_t base = filler.Next();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      flat[static_cast<std::size_t>(y * 64 + x)] =
          static_cast<char>(base + ((x ^ y) & 15) + (filler.Next() & 3));
  return flat;
}

std::string MakeDoomWad() {
  standin::Wad wad;
  wad.magic = "IWAD";
  std::string playpal(768, '\0');
  for (int i = 0; i < 256; ++i) {
    playpal[static_cast<std::size_t>(i * 3)] = static_cast<char>(i);
    playpal[static_cast<std::size_t>(i * 3 + 1)] = static_cast<char>((i * 3) & 0xFF);
    playpal[static_cast<std::size_t>(i * 3 + 2)] = static_cast<char>(255 - i);
  }
  wad.lumps.push_back(standin::Lump::Named("PLAYPAL", playpal));
  std::string colormap(34 * 256, '\0');
  for (std::size_t i = 0; i < colormap.size(); ++i)
    colormap[i] = static_cast<char>((i % 256) * (34 - i / 256) / 34);
  wad.lumps.push_back(standin::Lump::Named("COLORMAP", colormap));
  std::string endoom;
  std::string_view banner = "DOOM demo data for the Voskar TC installer - not the real game.";
  for (std::size_t i = 0; i < 2000; ++i) {
    endoom.push_back(i < banner.size() ? banner[i] : ' ');
    endoom.push_back(0x1F);
  }
  wad.lumps.push_back(standin::Lump::Named("ENDOOM", endoom));
  wad.lumps.push_back(standin::Lump::Named("F_START", ""));
  const char* flats[] = {"FLOOR0_1", "FLOOR1_1", "CEIL4_2", "SFLR6_4",
                         "SFLR7_1",  "SFLR7_4",  "GATE1",   "NUKAGE1"};
  std::uint32_t seed = 100;
  for (const char* name : flats) wad.lumps.push_back(standin::Lump::Named(name, Flat(++seed)));
  wad.lumps.push_back(standin::Lump::Named("F_END", ""));
  return standin::SerializeWad(wad);
}

std::string MakePwad(std::vector<standin::Lump> lumps) {
  standin::Wad wad;
  wad.magic = "PWAD";
  wad.lumps = std::move(lumps);
  return standin::SerializeWad(wad);
}

// The WADs of the conversion that an installation needs (the file table's,
// in its order): sprites, a map and music, each as small as a WAD can be.
std::vector<DemoFile> MakeConversionWads() {
  Filler filler(0x4B51);
  using standin::Lump;
  std::vector<std::vector<Lump> (*)(Filler&)> contents = {
      [](Filler& f) {
        return std::vector<Lump>{Lump::Named("S_START", ""), Lump::Named("KELPA0", f.Bytes(300)),
                                 Lump::Named("KELPB0", f.Bytes(300)), Lump::Named("S_END", "")};
      },
      [](Filler& f) {
        return std::vector<Lump>{Lump::Named("E1M1", ""),
                                 Lump::Named("THINGS", f.Bytes(10 * 10)),
                                 Lump::Named("LINEDEFS", f.Bytes(14 * 8)),
                                 Lump::Named("SIDEDEFS", f.Bytes(30 * 8)),
                                 Lump::Named("VERTEXES", f.Bytes(4 * 8)),
                                 Lump::Named("SECTORS", f.Bytes(26 * 2))};
      },
      [](Filler& f) {
        return std::vector<Lump>{Lump::Named("D_E1M1", "MUS\x1a" + f.Bytes(120)),
                                 Lump::Named("DSHARPN", f.Bytes(200))};
      },
  };
  std::vector<DemoFile> wads;
  for (const conversion::FileRow& row : conversion::kFileTable) {
    const std::string name = row.name;
    if (row.install_need != conversion::kMustBePresent || !name.ends_with(".WAD")) continue;
    if (wads.size() == contents.size()) throw std::logic_error("no demo content for " + name);
    wads.push_back({name, MakePwad(contents[wads.size()](filler))});
  }
  return wads;
}

// ---- graphics --------------------------------------------------------------------

std::string Graphic(int n) {
  std::array<Rgb, 4> palette{{{0, 0, 0},
                              {static_cast<std::uint8_t>(20 * n), 90, 110},
                              {30, static_cast<std::uint8_t>(120 + 15 * n), 80},
                              {200, 220, static_cast<std::uint8_t>(40 * n)}}};
  std::vector<std::uint8_t> pixels(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      pixels[static_cast<std::size_t>(y * 16 + x)] =
          static_cast<std::uint8_t>(((x + n) / 4 + y / 4 + n) % 4);
  return EncodeGif(16, 16, palette, pixels);
}

constexpr std::string_view kReadme =
    "VOSKAR TC - demo conversion\r\n"
    "===========================\r\n"
    "\r\n"
    "This directory is a made-up DOOM directory for trying out the Voskar TC\r\n"
    "installer. DOOM.EXE and DOOM.WAD are generated stand-ins, not the game, and\r\n"
    "DEHACKED.EXE, DMGRAPH.EXE and DMADDS.EXE are stand-ins for the DOS editing\r\n"
    "tools that do just what the installer needs of them.\r\n"
    "\r\n"
    "To install, type VOSKAR and choose 2. The installer saves DOOM's state to\r\n"
    "KQ-11.DEH, patches DOOM.EXE, makes KQ-1.WAD, backs up six graphics to\r\n"
    "KQ-12.GIF to KQ-17.GIF, puts in its own, and writes DOOM.BAT.\r\n"
    "\r\n"
    "To play, type DOOM. DOOM.BAT starts DOOMEXE.EXE with the conversion's WADs;\r\n"
    "the demo's DOOM is a tiny DOS program that prints the line it was started\r\n"
    "with and ends.\r\n"
    "\r\n"
    "To un-install, type VOSKAR again and choose 3. DOOM.EXE and DOOM.WAD are\r\n"
    "put back from the backups, byte for byte.\r\n";

}  // namespace

std::vector<DemoFile> MakeDemoFiles(DoomRelease release) {
  if (release == DoomRelease::kUnknown) throw std::invalid_argument("unknown DOOM release");
  std::vector<DemoFile> files;
  files.push_back({conversion::kDoomExe, MakeExe(release)});
  files.push_back({conversion::kDoomWad, MakeDoomWad()});
  for (DemoFile& wad : MakeConversionWads()) files.push_back(std::move(wad));
  // The replacement graphics, each drawn from its own number (5 on), and
  // each release's patch and string tables.
  int n = 5;
  for (const conversion::GraphicsRow& row : conversion::kGraphicsTable)
    files.push_back({dos::UpperAscii(row.replacement), Graphic(n++)});
  for (const conversion::ReleaseFiles& release_files : conversion::kReleaseFiles) {
    const auto patched = static_cast<DoomRelease>(release_files.version);
    files.push_back({dos::UpperAscii(release_files.patch), MakeConversionPatch(patched)});
    if (release_files.strings_in != nullptr)
      files.push_back({dos::UpperAscii(release_files.strings_in), StringTable(patched, true)});
    if (release_files.strings_out != nullptr)
      files.push_back({dos::UpperAscii(release_files.strings_out), StringTable(patched, false)});
  }
  files.push_back({conversion::kReadme, std::string(kReadme)});
  return files;
}

}  // namespace demo
