// What keeps an installation or un-installation from losing the user's files:
// no case twins among the files it uses, one run at a time in the directory,
// the main screen's word of a run cut short, and Ctrl-C obeyed between
// commands. The record itself is journal.cpp; the check before a run and the
// proof of its steps are steps.cpp.

#include <algorithm>
#include <string>
#include <vector>

#include "ascii.h"
#include "dos_names.h"
#include "voskar.h"

namespace voskar {

using namespace dos;

namespace {

// Every file the installer checks or uses, and its run record: the DOOM
// files, the tools, the file table, then the patches and string tables of
// the releases that the table does not name.
std::vector<std::string> UsedFiles() {
  using namespace conversion;
  std::vector<std::string> used = {kDoomExe, kMovedExe, kDoomWad, kLauncher};
  for (const Tool& tool : kTools) used.push_back(tool.dos_name);
  used.insert(used.end(), {kLoader, kReadme, kRunRecord});
  for (const FileRow& row : kFileTable) used.push_back(row.name);
  std::vector<std::string> more;
  for (const ReleaseFiles& files : kReleaseFiles)
    for (const char* name : {files.patch, files.strings_in, files.strings_out})
      if (name != nullptr) more.push_back(UpperAscii(name));
  std::sort(more.begin(), more.end());
  for (const std::string& name : more)
    if (std::find(used.begin(), used.end(), name) == used.end()) used.push_back(name);
  return used;
}

// What the start-up checks saw of the files a run changes; a run refuses to
// start when another one has changed them since.
std::string g_seen_at_start;

std::string DirectoryState() {
  std::string state;
  using namespace conversion;
  for (const char* name :
       {kDoomExe, kMovedExe, kLauncher, kConversionWad, kPatchBackup, kRunRecord})
    state += FileExists(name) != 0 ? '1' : '0';
  return state;
}

}  // namespace

void CheckCaseTwins() {
  for (const std::string& name : UsedFiles()) {
    std::vector<std::string> twins = CaseTwins(name);
    if (twins.empty()) continue;
    std::string listed;
    for (const std::string& t : twins) listed += " " + t.substr(t.rfind('/') + 1);
    Beep();
    PrintLine("Files whose names differ only in case:" + listed);
    PrintLine("DOS cannot tell them apart: keep one of them, then start Voskar again.");
    EndRun(kRefused);
  }
}

void NoteStartState() {
  g_seen_at_start = DirectoryState();
}

namespace {
// Why key 2 did nothing, once it was pressed while item 2 is dark.
std::string g_why_not_installable;
}  // namespace

namespace {

// The files a run needs that are not there: the rows of the file table it
// needs present, then what its steps read.
std::vector<std::string> MissingFor(bool install) {
  std::vector<std::string> missing;
  for (const conversion::FileRow& row : conversion::kFileTable) {
    std::int16_t need = install ? row.install_need : row.uninstall_need;
    if (need == kMustBePresent && FileExists(row.name) == 0) missing.push_back(row.name);
  }
  std::vector<conversion::Step> steps =
      install ? conversion::InstallSteps(DoomVersion) : conversion::UninstallSteps(DoomVersion);
  for (const std::string& name : MissingForSteps(steps))
    if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
  return missing;
}

// "KQ-7.GIF is missing.", both of two named, or the first two "and N more".
std::string MissingText(const std::vector<std::string>& missing) {
  if (missing.size() == 1) return missing[0] + " is missing.";
  if (missing.size() == 2) return missing[0] + " and " + missing[1] + " are missing.";
  return missing[0] + ", " + missing[1] + " and " + std::to_string(missing.size() - 2) +
         " more are missing.";
}

}  // namespace

std::vector<std::string> MissingForUnfinished() {
  if (g_unfinished != kUnfinishedUninstall) return {};
  return MissingForSteps(conversion::UninstallSteps(g_journal.version));
}

void TellUnfinished() {
  std::string text;
  if (!g_why_not_installable.empty()) {
    text = g_why_not_installable;
  } else if (g_record_unreadable) {
    text = "The record VOSKAR.RUN cannot be read: the last run may not have finished.";
  } else if (g_unfinished == kUnfinishedInstall) {
    text = "The last installation did not finish: press 2 to complete it, 3 to undo it.";
  } else if (g_unfinished == kUnfinishedUninstall) {
    text = "The last un-installation did not finish";
    std::vector<std::string> missing = MissingForUnfinished();
    if (!UninstallItemDark())
      text += ": press 3 to complete it.";
    else if (DoomVersion != 0 && !missing.empty())
      text += ": " + MissingText(missing);
    else
      text += ".";
  } else {
    return;
  }
  MoveCursor(7, 1);
  SetColor(kWhite);
  PrintLine(text);
  SetColor(kLightGrey);
}

void TellWhyNotInstallable() {
  if (!g_why_not_installable.empty()) return;
  std::string why = "Voskar TC cannot be installed: ";
  if (g_unfinished == kUnfinishedUninstall) {
    why += "the last un-installation did not finish.";
  } else if (IsInstalled != 0) {
    why += "it is installed already.";
  } else if (DoomVersion == 0) {
    why += "the DOOM version is unknown.";
  } else {
    std::vector<std::string> missing = MissingFor(true);
    if (missing.empty()) return;
    why += MissingText(missing);
  }
  g_why_not_installable = why;
  // Row 7 alone changes: the rest of the screen stays as it is.
  MoveCursor(7, 1);
  PrintText(std::string(80, ' '));
  TellUnfinished();
  MoveCursor(24, 1);
}

void TellWhyNotUninstallable() {
  std::vector<std::string> missing = MissingFor(false);
  if (!missing.empty()) PrintLine("Voskar TC cannot be un-installed: " + MissingText(missing));
}

void ExcludeOtherRuns() {
  if (!LockCurrentDirectory(2000)) {
    Beep();
    PrintLine("Another Voskar is installing or un-installing in this directory.");
    PrintLine("Nothing was changed. Start Voskar again when it has finished.");
    EndRun(kRefused);
  }
  if (DirectoryState() != g_seen_at_start) {
    Beep();
    PrintLine("The DOOM directory has changed since Voskar started.");
    PrintLine("Nothing was changed. Start Voskar again.");
    EndRun(kRefused);
  }
}

void RunStep(std::string_view line) {
  RunCommand(line);
  if (CommandInterrupted()) {
    Beep();
    PrintLine("Ctrl-C was pressed during \"" + std::string(line) + "\": stopped.");
    PrintLine("Start Voskar again to complete the work.");
    EndRun(kRefused);
  }
}

}  // namespace voskar
