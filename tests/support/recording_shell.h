// Command interpreters for COMSPEC that stand in for the DOS one in the
// installer's tests: each keeps the command lines it is given in
// commands.log beside itself, writes something to the terminal, and makes
// the backup a backup command names (the last word of a "-save" or "-e"
// command), as the tools do.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "scratch_dir.h"

namespace testsupport {

struct RecordingShell {
  // The printf format and arguments of a command's line in commands.log ($1
  // is /C, $2 the command line); empty: nothing is kept.
  std::string record = "'%s\\n' \"$2\"";
  // The shell commands that write to the terminal.
  std::string say = "echo \"ran $2\"";
  // What each command leaves behind, as its tool would: a backup made (the
  // last word of a "-save" or "-e" command), KQ-1.WAD made, DOOM.EXE or
  // DOOM.WAD changed (a byte added), the file renamed or deleted.
  std::string effects =
      "set -f; set -- $2\n"
      "case \"$*\" in\n"
      "  *' -save '*|*' -e '*) echo backup > \"$(eval echo \\${$#})\" ;;\n"
      "  DmAdds*) echo wad > \"$3\" ;;\n"
      "  *' -load '*|Kelpo*) [ -f DOOM.EXE ] && printf x >> DOOM.EXE ;;\n"
      "  *' -s '*) [ -f DOOM.WAD ] && printf x >> DOOM.WAD ;;\n"
      "  [Rr]en*) [ -e \"$2\" ] && [ ! -e \"$3\" ] && mv \"$2\" \"$3\" ;;\n"
      "  [Dd]el*) rm -f \"$2\" ;;\n"
      "esac\n"
      "exit 0\n";

  std::string Script() const {
    std::string s = "#!/bin/sh\n";
    if (!record.empty()) s += "printf " + record + " >> \"$(dirname \"$0\")/commands.log\"\n";
    s += say + "\n";
    s += effects;
    return s;
  }

  // Writes the script, executable, as dir/name; returns its path for COMSPEC.
  std::filesystem::path WriteIn(const ScratchDir& dir, const std::string& name) const {
    dir.Write(name, Script());
    ::chmod((dir / name).c_str(), 0755);
    return dir / name;
  }
};

}  // namespace testsupport
