// The one check before a run changes anything: what its steps need, what
// stands in their way, and the room they take.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "steps_ahead.h"
#include "voskar.h"

namespace voskar {

using namespace dos;
using conversion::Step;
using conversion::StepKind;

namespace {

// A command that gives a file another name.
bool IsRename(const Step& step) {
  return step.kind == StepKind::kInterpreter && !step.makes.empty() && !step.removes.empty() &&
         step.makes != step.removes;
}

const char* RunName(std::int16_t kind) {
  return kind == kUnfinishedUninstall ? "un-installation" : kind == kUndo ? "undo" : "installation";
}

[[noreturn]] void Refuse(const std::vector<std::string>& lines) {
  Beep();
  for (const std::string& line : lines) PrintLine(line);
  PrintLine("Nothing was changed.");
  EndRun(kRefused);
}

std::string InPlaceReason(int err) {
  switch (err) {
    case EACCES:
      return "is read-only";
    case EBUSY:
      return "is in use by another program";
    default:
      return "cannot be opened for writing";
  }
}

// A rough bound on what a tool writes for a file it makes.
constexpr std::int64_t kSmallFileBound = 64 * 1024;

std::int64_t Kilobytes(std::int64_t bytes) {
  return (bytes + 1023) / 1024;
}

// Calls `visit` for each step of the sequence that will run, in order, with
// the directory as that step will find it; the steps done already, and
// those that will run, leave it as they will.
template <typename Visit>
void ForEachStepToRun(const std::vector<Step>& steps, Visit visit) {
  DirectoryAhead ahead;
  for (const Step& step : steps) {
    StepState state = StateOf(step.line);
    // A step done already has left the directory as it is now: what the
    // user did since counts, not what the step once left.
    if (state == StepState::kProven || AlreadyDone(step, state, ahead)) continue;
    if (HalfMade(step, state)) ahead.Remove(step.makes);
    if (!StepWanted(step, ahead)) continue;
    visit(step, ahead);
    ahead.Apply(step);
  }
}

}  // namespace

std::vector<std::string> MissingForSteps(const std::vector<Step>& steps) {
  std::vector<std::string> missing;
  ForEachStepToRun(steps, [&missing](const Step& step, DirectoryAhead& ahead) {
    for (const std::string& name : step.reads)
      if (!ahead.Has(name) && std::find(missing.begin(), missing.end(), name) == missing.end())
        missing.push_back(name);
  });
  return missing;
}

namespace {

// A guarded file or an input that is a link would lead the run to a file
// outside the directory.
void RefuseLinks(std::int16_t kind) {
  for (const std::string& name : conversion::GuardedFiles()) {
    if (!FileIsLinked(name)) continue;
    Refuse({name + " is a link: the " + RunName(kind) + " would change the file it leads to.",
            "Put a copy of the file in its place: copy it, delete the link, rename the copy."});
  }
  for (const std::string& name : conversion::InputFiles()) {
    if (!FileIsLinked(name)) continue;
    Refuse({name + " is a link: the " + RunName(kind) + " would read the file it leads to.",
            "Put a copy of the file in its place: copy it, delete the link, rename the copy."});
  }
}

// What the steps that run will change in place, and the room the files
// they make take.
struct StepsAhead {
  std::vector<std::string> in_place;
  std::int64_t room = kSmallFileBound;  // the record
};

// Walks the steps that will run: what stands in their way goes into lines.
StepsAhead LookAhead(std::int16_t kind, const std::vector<Step>& steps,
                     std::vector<std::string>& lines) {
  StepsAhead found;
  ForEachStepToRun(steps, [&](const Step& step, DirectoryAhead& ahead) {
    if (IsRename(step) && ahead.Has(step.removes) && ahead.Taken(step.makes)) {
      // REN gives no file a name another one has.
      lines.push_back(step.makes + " is in the way: the " + RunName(kind) + " has to give " +
                      step.removes + " that name.");
      lines.push_back("Move " + step.makes +
                      " out of the DOOM directory, then start Voskar again.");
    }
    if (!step.changes.empty() && ahead.Has(step.changes)) {
      std::string now = ahead.NowNamed(step.changes);
      if (std::find(found.in_place.begin(), found.in_place.end(), now) == found.in_place.end())
        found.in_place.push_back(now);
    }
    if (step.kind == StepKind::kWritesLauncher && NameTaken(step.makes) &&
        !FileIsLinked(step.makes)) {
      // The launcher replaces a file of its name; a link there is replaced.
      if (FileLength(step.makes) < 0)
        lines.push_back(step.makes + " is not a file: the " + RunName(kind) +
                        " has to write one of that name.");
      else if (FileInPlaceRefusal(step.makes) == EACCES)
        lines.push_back(step.makes + " is read-only: the " + RunName(kind) + " has to replace it.");
    }
    if (step.kind == StepKind::kTool && !step.makes.empty() && !ahead.Has(step.makes) &&
        ahead.Taken(step.makes) && !FileIsLinked(step.makes))
      // A directory, or anything but a file, where the tool has to make one.
      lines.push_back(step.makes + " is not a file: the " + RunName(kind) +
                      " has to write one of that name.");
    if (step.kind == StepKind::kTool && !step.makes.empty()) {
      // A tool makes its file from another or from a lump of DOOM.WAD.
      std::int64_t source = step.makes_conversion_wad ? FileLength(step.reads.front()) : 0;
      found.room += std::max<std::int64_t>(source, kSmallFileBound);
    }
  });
  return found;
}

// The room the copies an un-installation will keep take: of each file its
// steps will change in place, as it is now named, unless kept already.
std::int64_t UninstallCopiesRoom(const std::vector<Step>& steps) {
  std::vector<std::string> copied;
  std::int64_t room = 0;
  ForEachStepToRun(steps, [&](const Step& step, DirectoryAhead& ahead) {
    if (!UninstallKeepsCopy(steps, step.changes) || !ahead.Has(step.changes)) return;
    if (std::find(copied.begin(), copied.end(), step.changes) != copied.end()) return;
    copied.push_back(step.changes);
    room += std::max<std::int64_t>(FileLength(ahead.NowNamed(step.changes)), 0);
  });
  return room;
}

// The room the run takes against the free space: a tool may write a whole
// new copy beside a file it changes; a run keeps a copy of each file
// before it first changes it.
void RefuseWithoutRoom(std::int16_t kind, const std::vector<Step>& steps, const StepsAhead& found,
                       std::int64_t largest) {
  std::int64_t room = found.room + largest;
  if (kind == kUnfinishedInstall)
    for (const std::string& name : found.in_place)
      if (!BeforeRecorded(name)) room += std::max<std::int64_t>(FileLength(name), 0);
  if (kind == kUnfinishedUninstall) room += UninstallCopiesRoom(steps);
  std::int64_t free = static_cast<std::int64_t>(std::min<std::uint64_t>(FreeBytes(), INT64_MAX));
  if (free < room)
    Refuse({"Not enough room for the tools' work: " + std::to_string(Kilobytes(room)) +
            "k bytes needed, " + std::to_string(free / 1024) + "k free."});
}

}  // namespace

void CheckBeforeChange(std::int16_t kind, const std::vector<Step>& steps) {
  std::string need = std::string(": the ") + RunName(kind) + " needs it.";
  std::vector<std::string> lines;
  // An undo told by the older record knows no steps: it puts back what it
  // has backups for.
  if (ForceMode == 0 && (kind != kUndo || g_journal.steps_known))
    for (const std::string& name : MissingForSteps(steps))
      lines.push_back(name + " is missing" + need);
  if (!lines.empty()) Refuse(lines);
  RefuseLinks(kind);

  StepsAhead found = LookAhead(kind, steps, lines);
  std::int64_t largest = 0;
  for (const std::string& name : found.in_place) {
    int err = FileInPlaceRefusal(name);
    if (err == ENOENT) continue;
    if (err != 0)
      lines.push_back(name + " " + InPlaceReason(err) + ": the " + RunName(kind) +
                      " has to change it.");
    largest = std::max(largest, FileLength(name));
  }
  if (!lines.empty()) Refuse(lines);
  if (DirectoryTakesNewFiles() != 0)
    Refuse({"The DOOM directory takes no new files: the " + std::string(RunName(kind)) +
            " has to make some."});
  RefuseWithoutRoom(kind, steps, found, largest);
}

}  // namespace voskar
