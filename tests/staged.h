// Where the staged installation (build/stage) puts a program: the user's
// programs in bin/, the stand-in tools and the demo maker off the PATH in
// lib/voskar-tc/, as a package installs them.
#pragma once

#include <string>

namespace staged {

inline std::string Program(const std::string& name) {
  bool tool = name == "dehacked" || name == "dmgraph" || name == "dmadds" || name == "mkdemo";
  return std::string(tool ? VOSKAR_STAGE_TOOLS : VOSKAR_STAGE_BIN) + "/" + name;
}

}  // namespace staged
