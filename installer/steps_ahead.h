// What the check before a run and the run itself share: the directory as
// the steps ahead will find it, and what a step's record says of it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ascii.h"
#include "dos_services.h"
#include "voskar.h"

namespace voskar {

// The kind of run that undoes an unfinished installation.
constexpr std::int16_t kUndo = 3;

// The directory as a sequence will find it step by step: which names are
// there, and for each the name it has now (a rename carries a file on).
class DirectoryAhead {
 public:
  bool Has(const std::string& name) {
    auto it = present_.find(name);
    if (it == present_.end()) it = present_.emplace(name, FileExists(name) != 0).first;
    return it->second;
  }
  // The name under which the file that will bear `name` lies now.
  std::string NowNamed(const std::string& name) const {
    auto it = origin_.find(name);
    return it == origin_.end() ? name : it->second;
  }
  void Apply(const conversion::Step& step) {
    if (!step.makes.empty()) {
      present_[step.makes] = true;
      touched_[step.makes] = true;
      if (!step.removes.empty()) origin_[step.makes] = NowNamed(step.removes);
    }
    if (!step.removes.empty() && step.removes != step.makes) Remove(step.removes);
  }
  void Remove(const std::string& name) {
    present_[name] = false;
    touched_[name] = true;
  }
  // Whether any entry (a file, a directory, a link) will bear the name.
  bool Taken(const std::string& name) {
    return touched_.count(name) != 0 ? Has(name) : dos::NameTaken(name);
  }

 private:
  std::map<std::string, bool> present_;
  std::map<std::string, bool> touched_;  // names the steps ahead make or remove
  std::map<std::string, std::string> origin_;
};

// A rename or a delete started and cut short before it was proven may have
// done its work all the same: the state it must leave tells.
inline bool AlreadyDone(const conversion::Step& step, StepState state, DirectoryAhead& ahead) {
  if (state != StepState::kStarted || step.kind != conversion::StepKind::kInterpreter) return false;
  if (!step.makes.empty() && !ahead.Has(step.makes)) return false;
  return step.removes.empty() || step.removes == step.makes || !ahead.Has(step.removes);
}

// Whether a step runs in this directory now, its record's state apart.
inline bool StepWanted(const conversion::Step& step, DirectoryAhead& ahead) {
  if (!step.skip_when_present.empty() && ahead.Has(dos::UpperAscii(step.skip_when_present)))
    return false;
  for (const std::string& name : step.run_when_present)
    if (!ahead.Has(name)) return false;
  return true;
}

// A step started and not proven that makes a file of its own has left that
// file half made at most: it goes, so that the step's own test runs it again.
inline bool HalfMade(const conversion::Step& step, StepState state) {
  return state == StepState::kStarted && !step.skip_when_present.empty();
}

// Whether an un-installation keeps a copy of the file before its first
// in-place step on it (a copy of an earlier run's is taken again).
bool UninstallKeepsCopy(const std::vector<conversion::Step>& steps, const std::string& name);

}  // namespace voskar
