// MKDEMO: makes a demo DOOM directory in which the Voskar TC installer can be
// tried out: a generated DOOM executable and IWAD, the demo conversion's files
// and the stand-in editing tools under their DOS names.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "conversion.h"
#include "demo_content.h"
#include "dos_names.h"
#include "host_path.h"
#include "host_text.h"
#include "standard_options.h"
#include "standin_files.h"

namespace fs = std::filesystem;
using standin::ToolError;

namespace {

constexpr const char* kTitle = "mkdemo";

// The release a demo directory imitates when --doom is not given.
constexpr standin::DoomRelease kDefaultRelease = standin::DoomRelease::kDoom12;

// "mkdemo DIR [--doom 1.2|1.666] ...", the releases from conversion/.
std::string Usage() {
  std::string names;
  // A separator goes in front of each name but the first, so 1.2 and 1.666 join as "1.2|1.666".
  for (const doom::Release& release : doom::kDoomReleases)
    names += (names.empty() ? "" : "|") + std::string(release.name);
  return "mkdemo DIR [--doom " + names + "] [--tools BINDIR] [--force]";
}

// The hidden option of the scripts (demo.sh): the release names, one a line,
// the default first.
constexpr std::string_view kListReleases = "--list-doom-versions";

void PrintHelp() {
  // The arguments fill the %s places in order: the usage line, the known releases, then the
  // default release.
  dos::PrintHostText(
      STDOUT_FILENO,
      "Usage: %s\n"
      "Makes DIR into a demo DOOM directory in which the Voskar TC installer can be\n"
      "tried out: DOOM.EXE and DOOM.WAD (generated, not the game; DOOM.EXE is a tiny\n"
      "DOS program that prints one line), the demo conversion's files KQ-0.WAD to\n"
      "KQ-20.STR and VOSKAR.TXT, and the stand-in tools as DEHACKED.EXE, DMGRAPH.EXE\n"
      "and DMADDS.EXE.\n"
      "\n"
      "  DIR             the directory to make; it must be missing or empty\n"
      "  --doom VERSION  the DOOM release to imitate: %s (%s when not given)\n"
      "  --tools BINDIR  where the stand-in tools dehacked, dmgraph and dmadds are\n"
      "                  (default: the directory of mkdemo itself)\n"
      "  --force         write into a directory that is not empty; files the\n"
      "                  installation makes (KQ-1.WAD, KQ-11.DEH, KQ-12.GIF to\n"
      "                  KQ-17.GIF, DOOMEXE.EXE, DOOM.BAT) are removed from it\n"
      "\n"
      "Exit status: 0 when the directory was made; 1 after a message of failure.\n"
      "See mkdemo(1).\n",
      Usage().c_str(), standin::KnownReleaseNames().c_str(),
      std::string(standin::ReleaseName(kDefaultRelease)).c_str());
}

// An empty dir or tools means the argument was not given: ParseOptions refuses an empty dir, while
// Mkdemo replaces an empty tools with the program's own directory.
struct Options {
  std::string dir;
  standin::DoomRelease release = kDefaultRelease;
  std::string tools;
  bool force = false;
};

Options ParseOptions(int argc, char** argv) {
  Options opt;
  // Reads both spellings of an option's value. "--doom=1.2" is cut after the equals sign; for
  // "--doom 1.2" the index, taken by reference, moves on so that the loop doesn't see "1.2" again
  // as the directory.
  auto value = [&](int& i, const std::string& arg, const std::string& name) -> std::string {
    if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
    if (i + 1 >= argc) throw ToolError(name + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The prefix test includes the equals sign, so "--doomed" isn't taken for this option and ends
    // up as an unknown one.
    if (arg == "--doom" || arg.rfind("--doom=", 0) == 0) {
      std::string v = value(i, arg, "--doom");
      opt.release = standin::ReleaseNamed(v);
      if (opt.release == standin::DoomRelease::kUnknown)
        throw ToolError("unknown DOOM version '" + v + "': use " + standin::KnownReleaseNames());
    } else if (arg == "--tools" || arg.rfind("--tools=", 0) == 0) {
      opt.tools = value(i, arg, "--tools");
    } else if (arg == "--force") {
      opt.force = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // Anything else with a leading dash lands here, so a directory of such a name has to be
      // given as "./-name".
      throw ToolError("unknown option '" + arg + "' (see --help)");
    } else if (opt.dir.empty()) {
      opt.dir = arg;
    } else {
      throw ToolError("only one directory may be given (see --help)");
    }
  }
  if (opt.dir.empty()) throw ToolError("no directory given; usage: " + Usage());
  return opt;
}

std::string OwnDirectory() {
  std::string dir = dos::OwnDirectory();
  if (dir.empty()) throw ToolError("cannot tell where mkdemo lies; give --tools");
  return dir;
}

// The entry of dir that DOS would take for dos_name, else dir/dos_name.
standin::NamedFile EntryFor(const std::string& dir, const std::string& dos_name) {
  // Starts as a file yet to be made under its DOS name; a matching entry below replaces the path
  // with the spelling found on disk.
  standin::NamedFile file{dos_name, dos::HostPathIn(dir, dos_name), false};
  if (auto entry = dos::FindHostEntry(dir, dos_name)) {
    file.host_path = dos::HostPathIn(dir, *entry);
    file.exists = true;
  }
  return file;
}

int Mkdemo(int argc, char** argv) {
  // Standard options come before ParseOptions, which would insist on a directory.
  if (dos::AnswerStandardOption(argc, argv, kTitle, PrintHelp)) return 0;
  // Recognised only as the sole argument; beside others it reaches ParseOptions and is refused as
  // unknown.
  if (argc == 2 && argv[1] == kListReleases) {
    dos::PrintHostText(STDOUT_FILENO, "%s\n",
                       std::string(standin::ReleaseName(kDefaultRelease)).c_str());
    // The default was printed above, so it is skipped here to appear once.
    for (const doom::Release& release : doom::kDoomReleases)
      if (release.version != static_cast<std::int16_t>(kDefaultRelease))
        dos::PrintHostText(STDOUT_FILENO, "%s\n", std::string(release.name).c_str());
    return 0;
  }
  Options opt = ParseOptions(argc, argv);
  std::string tools_dir = opt.tools.empty() ? OwnDirectory() : opt.tools;

  // Everything is read and made before the directory is touched. The
  // stand-ins are read from the last tool to the first.
  std::vector<demo::DemoFile> files = demo::MakeDemoFiles(opt.release);
  std::size_t first_tool = files.size();
  for (auto tool = conversion::kTools.rbegin(); tool != conversion::kTools.rend(); ++tool) {
    std::string path =
        dos::HostPathText(dos::HostPath(tools_dir) / dos::ExecutableName(tool->standin));
    // With an error code passed, a failed lookup yields false instead of a filesystem exception,
    // and so ends in the message below.
    std::error_code ec;
    if (!fs::is_regular_file(dos::HostPath(path), ec))
      throw ToolError("stand-in tool " + path + " not found (see --tools)");
    standin::NamedFile source{tool->standin, path, true};
    files.push_back({tool->dos_name, standin::ReadDosFile(source)});
  }

  std::error_code ec;
  const fs::path dir = dos::HostPath(opt.dir);
  // A missing path is no failure here: it gives a status for which exists() is false, which leads
  // to the creation branch.
  fs::file_status status = fs::status(dir, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) throw ToolError(opt.dir + " exists and is not a directory");
    if (!opt.force && !fs::is_empty(dir, ec))
      throw ToolError(opt.dir + " is not empty (give --force to write into it)");
  } else if (!fs::create_directories(dir, ec)) {
    throw ToolError("cannot make " + opt.dir + ": " + ec.message());
  }

  // Without --force the directory was empty or has just been made, so there is nothing to remove.
  if (opt.force) {
    for (const std::string& name : conversion::MadeByInstallation()) {
      standin::NamedFile file = EntryFor(opt.dir, name);
      // The tests short-circuit: unlink runs only for an entry that exists and is not a directory.
      // A directory under one of these names is left in place.
      if (file.exists && !fs::is_directory(dos::HostPath(file.host_path), ec) &&
          ::unlink(file.host_path.c_str()) != 0)
        throw ToolError("cannot remove " + file.host_path);
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Looked up per file so that an existing entry DOS would treat as the same name is the one
    // replaced, rather than gaining a neighbour.
    standin::NamedFile target = EntryFor(opt.dir, files[i].name);
    if (target.exists && fs::is_directory(dos::HostPath(target.host_path), ec))
      throw ToolError(target.host_path + " is a directory");
    standin::ReplaceFile(target, files[i].bytes, i >= first_tool);
  }
  dos::PrintHostText(STDOUT_FILENO, "%s: made a DOOM %s demo directory in %s\n", kTitle,
                     std::string(standin::ReleaseName(opt.release)).c_str(), opt.dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return standin::RunTool(kTitle, Mkdemo, argc, argv);
}
