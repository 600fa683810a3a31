// DOOM directories for the installer's tests, built file by file.
#pragma once

#include <algorithm>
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

// The files that come with the conversion: those an installation needs, and
// every release's patch and string tables (named as the commands name them).
inline const std::vector<std::string>& ConversionFiles() {
  static const std::vector<std::string> kFiles = [] {
    std::vector<std::string> files;
    for (const conversion::FileRow& row : conversion::kFileTable)
      if (row.install_need == conversion::kMustBePresent) files.push_back(row.name);
    for (const conversion::ReleaseFiles& release : conversion::kReleaseFiles)
      for (const char* name : {release.patch, release.strings_in, release.strings_out})
        if (name != nullptr && std::find(files.begin(), files.end(), name) == files.end())
          files.push_back(name);
    return files;
  }();
  return kFiles;
}

// The files an installation makes and keeps: the conversion's WAD and the backups.
inline const std::vector<std::string>& BackupFiles() {
  static const std::vector<std::string> kFiles = [] {
    std::vector<std::string> files;
    for (const std::string& name : conversion::MadeByInstallation())
      if (name != conversion::kMovedExe && name != conversion::kLauncher) files.push_back(name);
    return files;
  }();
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
