// The installer's view of the DOOM directory: which files are there.

#include <filesystem>
#include <string>
#include <system_error>

#include "ascii.h"
#include "host_path.h"
#include "pc_text.h"
#include "voskar.h"

namespace voskar {

using namespace dos;

// Decides from the DOOM directory's contents whether a run may go on and which of installing and
// un-installing is open. Both checks ask FileExists about one name at a time; CheckDoomFiles ends
// the run on a refusal, while CheckFileTable records its findings in this table, CanInstall and
// CanUninstall.
FileRequirement FileTable[kFileTableRows];

// An empty path, or one whose status cannot be read, counts as no directory; the error code keeps
// is_directory from throwing.
bool HostDirectory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(HostPath(path), ec);
}

std::string LookedIn(std::string directory) {
  using namespace conversion;
  const std::string head = "Looked in ";
  const std::string tail =
      std::string(" for ") + kDoomWad + " and " + kDoomExe + " or " + kMovedExe + ".";
  // The line fills at most 79 columns, so that it takes one row.
  const std::size_t room = 79 - head.size() - tail.size();
  if (directory.size() > room) {
    // Three columns go to the dots: with room for 30, a path of 40 keeps its last 27 characters,
    // or fewer once cut at a separator.
    std::string end = directory.substr(directory.size() - (room - 3));
    // From a separator where one is left, so that whole names are shown.
    std::size_t separator = end.find_first_of("/\\");
    if (separator != std::string::npos) end.erase(0, separator);
    directory = "..." + end;
  }
  return head + directory + tail;
}

// The search takes wildcards, but a pattern never equals the name it finds, so only an exact name
// counts as there. Trailing blanks go first because CheckFileTable passes padded names.
Flag FileExists(std::string_view name) {
  std::string wanted(name);
  wanted = UpperAscii(wanted);
  while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
  std::string found = FindFirstName(wanted);
  return found == wanted ? kTrue : kFalse;
}

void CheckDoomFiles() {
  SetColor(kWhite);
  Flag d = FileExists(conversion::kDoomExe);
  Flag x = FileExists(conversion::kMovedExe);
  Flag w = FileExists(conversion::kDoomWad);
  // A DOOM.WAD alone is not enough: without an executable there is nothing to
  // identify or install into.
  Flag executable = d | x;
  // Passes with the WAD and either executable, or with both executables and no WAD.
  if ((((x & d) | w) & executable) == 0) {
    Beep();
    PrintLine("DOOM files not found.");
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    if (!ec) PrintLine(LookedIn(PcText(HostPathText(here))));
    PrintLine("All Voskar TC files must be in your DOOM directory before");
    PrintLine("installing or un-installing.");
    EndRun(kRefused);
  }
  // Gathered over all the names, so that each missing file is listed before the run ends.
  Flag missing = kFalse;
  auto require = [&missing](const char* name) {
    if (FileExists(name) == 0) {
      missing = kTrue;
      PrintLine(std::string("the File `") + name + "' is missing.");
    }
  };
  for (const conversion::Tool& tool : conversion::kTools) require(tool.dos_name);
  require(conversion::kReadme);
  if (missing != 0) {
    Beep();
    EndRun(kRefused);
  }
}

void CheckFileTable() {
  for (int i = 0; i < kFileTableRows; ++i) {
    const conversion::FileRow& row = conversion::kFileTable[static_cast<std::size_t>(i)];
    std::string name = row.name;
    // Padded to the 12 columns of an 8.3 name, so that a short name printed on the same row wipes
    // out a longer one before it.
    name.resize(12, ' ');
    FileTable[i] =
        FileRequirement{name, row.install_need, row.uninstall_need, FileTable[i].Present};
  }
  // Both start true and a row can only clear them, so one unmet need decides whatever the order of
  // rows.
  CanInstall = kTrue;
  CanUninstall = kTrue;
  SetColor(kLightGrey);
  for (FileRequirement& row : FileTable) {
    MoveCursor(2, 1);
    PrintLine("checking " + row.Name);
    Flag e = FileExists(row.Name);
    if (e != 0) {
      row.Present = kTrue;
      if (row.InstallNeed == kMustBeAbsent) CanInstall = kFalse;
      if (row.UninstallNeed == kMustBeAbsent) CanUninstall = kFalse;
    } else {
      row.Present = kFalse;
      if (row.InstallNeed == kMustBePresent) CanInstall = kFalse;
      if (row.UninstallNeed == kMustBePresent) CanUninstall = kFalse;
    }
  }
}

}  // namespace voskar
