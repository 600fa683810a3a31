/*
 * Starts the installer, or one of two other programs registered under their own names in the same
 * executable. main offers the command line to those entries first, then to the standard options,
 * and only then enters the menu program. The help text looks up its two paths at run time and
 * falls back to fixed wording.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "child_process.h"
#include "directory_owner.h"
#include "dosshell_main.h"
#include "host_path.h"
#include "host_text.h"
#include "kelpo_main.h"
#include "program_entries.h"
#include "standard_options.h"
#include "voskar.h"

namespace {

// A file of this installation, found from voskar's own directory (PREFIX/bin):
// its path when it is there, else `otherwise`.
std::string Installed(const std::string& relative, const std::string& otherwise) {
  std::string own = dos::OwnDirectory();
  if (own.empty()) return otherwise;
  // parent_path steps from the bin directory up to the prefix: /opt/v/bin with share/x gives
  // /opt/v/share/x. An absolute `relative` would replace the prefix altogether.
  std::filesystem::path path =
      (dos::HostPath(own).parent_path() / dos::HostPath(relative)).lexically_normal();
  // With an error code the lookup does not throw: a path that cannot be examined counts as absent.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return otherwise;
  return dos::HostPathText(path);
}

void PrintHelp() {
  const std::string mkdemo =
      Installed(std::string(VOSKAR_TOOLS_DIR) + "/" + dos::ExecutableName("mkdemo"),
                "mkdemo (in " VOSKAR_TOOLS_DIR "/ of the installation)");
  const std::string guide = Installed(VOSKAR_DOC_DIR "/" VOSKAR_GUIDE, VOSKAR_GUIDE_ELSEWHERE);
  dos::PrintHostText(STDOUT_FILENO,
                     "Usage: voskar [/force]\n"
                     "Installs or un-installs the Voskar TC in the DOOM directory, the current\n"
                     "directory, through a menu. /force disables the checks of the files; a link,\n"
                     "a read-only DOOM.EXE or DOOM.WAD and too little room still stop the run.\n"
                     "Exit status: 0 after an installation, an un-installation or Quit; 1 when it\n"
                     "ends on a refusal; 255 after a run-time error. See voskar(1).\n"
                     "\n"
                     "To try it without DOOM, make a demo DOOM directory and run voskar in it:\n"
                     "  %s demo-doom\n"
                     "With DOOM and the real DOS tools, follow the guide:\n"
                     "  %s\n",
                     mkdemo.c_str(), guide.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // What the installation runs of ours: in this program, when it is alone.
  dos::AddProgramEntry("dosshell", dosshell::DosshellMain);
  dos::AddProgramEntry("kelpo", kelpo::KelpoMain);
  // The optional is tested, not its value, so an entry ending with status 0 also stops here.
  if (auto status = dos::RunProgramEntry(argc, argv)) return *status;
  if (dos::AnswerStandardOption(argc, argv, "voskar", PrintHelp)) return 0;
  // Comes after the options, so help is still answered where this step refuses.
  if (!dos::ActAsDirectoryOwner("voskar")) return 1;
  return dos::RunProgram(argc, argv, "VOSKAR", voskar::Voskar);
}
