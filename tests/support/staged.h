// Where the staged installation (build/stage) puts a program: the user's
// programs in bin/, the stand-in tools and the demo maker off the PATH in
// lib/voskar-tc/, as a package installs them.
#pragma once

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "conversion.h"

namespace staged {

// A program that is not staged fails the test that asks for it at once
// (stage_install has not run, or did not install it), rather than leaving
// it to wait out its time limits on a screen that never comes.
inline std::string Program(const std::string& name) {
  bool tool = name == "mkdemo";
  for (const conversion::Tool& t : conversion::kTools) tool = tool || name == t.standin;
  std::string path = std::string(tool ? VOSKAR_STAGE_TOOLS : VOSKAR_STAGE_BIN) + "/" + name;
  if (::access(path.c_str(), X_OK) != 0)
    throw std::runtime_error(path + " is not staged: run the test stage_install first");
  return path;
}

}  // namespace staged
