// Where the staged installation (build/stage) puts a program: the user's
// programs in bin/, the stand-in tools and the demo maker off the PATH in
// lib/voskar-tc/, as a package installs them.
#pragma once

#include <string>

#include "conversion.h"

namespace staged {

inline std::string Program(const std::string& name) {
  bool tool = name == "mkdemo";
  for (const conversion::Tool& t : conversion::kTools) tool = tool || name == t.standin;
  return std::string(tool ? VOSKAR_STAGE_TOOLS : VOSKAR_STAGE_BIN) + "/" + name;
}

}  // namespace staged
