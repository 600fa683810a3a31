// DOOM directories for the installer's tests, built file by file.
#pragma once

#include <string>
#include <vector>

#include "conversion.h"
#include "doom_versions.h"
#include "staged.h"
#include "tmux_session.h"

namespace voskartest {

// A fake DOOM executable: zeros with the probe words of the version
// (0 none, 1 DOOM 1.2, 2 DOOM 1.666).
inline std::string Executable(int version) {
  std::string b(720000, '\0');
  auto put = [&](std::int64_t pos, std::string_view w) {
    b.replace(static_cast<std::size_t>(pos - 1), w.size(), w);
  };
  b.replace(0, 2, "MZ");
  if (version != 0) put(doom::kCommonProbe.position, doom::kCommonProbe.word);
  if (const doom::Release* release = doom::FindRelease(static_cast<std::int16_t>(version)))
    put(release->probe.position, doom::kFloatingText);
  return b;
}

inline const std::vector<std::string>& ConversionFiles() {
  static const std::vector<std::string> kFiles = {
      "KQ-0.WAD", "KQ-2.WAD", "KQ-3.WAD",  "KQ-4.DEH",  "KQ-5.GIF",  "KQ-6.GIF", "KQ-7.GIF",
      "KQ-8.GIF", "KQ-9.GIF", "KQ-10.GIF", "KQ-19.DEH", "kq-18.str", "kq-20.str"};
  return kFiles;
}

inline const std::vector<std::string>& BackupFiles() {
  static const std::vector<std::string> kFiles = {"KQ-1.WAD",  "KQ-11.DEH", "KQ-12.GIF",
                                                  "KQ-13.GIF", "KQ-14.GIF", "KQ-15.GIF",
                                                  "KQ-16.GIF", "KQ-17.GIF"};
  return kFiles;
}

struct DoomDir {
  int version = 1;
  bool installed = false;  // DOOMEXE.EXE and DOOM.BAT instead of DOOM.EXE
  bool conversion = true;  // the files that come with the conversion
  bool backups = false;    // the files an installation makes
  bool tools = true;       // DMADDS.EXE, DMGRAPH.EXE, DEHACKED.EXE, VOSKAR.TXT
  bool wad = true;

  void MakeIn(const ptytest::ScratchDir& d) const {
    d.Write(installed ? "DOOMEXE.EXE" : "DOOM.EXE", Executable(version));
    if (installed) d.Write("DOOM.BAT", "@ECHO OFF\r\n");
    if (wad) d.Write("DOOM.WAD", "IWAD");
    if (tools)
      for (const conversion::Tool& t : conversion::kTools) d.Write(t.dos_name, "stand-in");
    if (tools) d.Write(conversion::kReadme, "stand-in");
    if (conversion)
      for (const std::string& f : ConversionFiles()) d.Write(f, "x");
    if (backups)
      for (const std::string& f : BackupFiles()) d.Write(f, "x");
  }
};

inline std::string Bin(const std::string& program) {
  return staged::Program(program);
}

}  // namespace voskartest
