// The pieces of running DOS programs in DOSBox that dosbox.cpp shares with
// the system's own side: posix/dosbox_host.cpp (links for the drives) and
// win/dosbox_host.cpp (the drives mounted where they are).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "dos_session.h"
#include "programs.h"

namespace dosshell::dosbox {

namespace fs = std::filesystem;

// Names inside the private directory of one run. Drive C: is the current
// directory and E: the program's own directory when that is another; D:
// holds this run's own files and nothing else.
inline constexpr const char* kConfigName = "dosbox.conf";
inline constexpr const char* kLogName = "dosbox.log";
inline constexpr const char* kDriveC = "drive-c";
inline constexpr const char* kDriveD = "drive-d";
inline constexpr const char* kDriveE = "drive-e";
// On drive D:, as DOSBox stores the names it creates.
inline constexpr const char* kBatchName = "RUN.BAT";
inline constexpr const char* kRecorderName = "SCREEN.COM";
inline constexpr const char* kOutputName = "OUTPUT.TXT";
inline constexpr const char* kStatusName = "STATUS.TXT";
inline constexpr const char* kScreenName = "SCREEN.BIN";
// A session's: the loop, the command handed over, and its marks.
inline constexpr const char* kLoopName = "LOOP.BAT";
inline constexpr const char* kCommandName = "GO.BAT";
inline constexpr const char* kCommandTemp = "GO.TMP";  // GO.BAT while it is written
inline constexpr const char* kReadyName = "READY.TXT";
inline constexpr const char* kDoneName = "DONE.TXT";

// dosbox.cpp
std::string Setting(const char* name);
// The DOSBox program: VOSKAR_DOSBOX, else "dosbox" on PATH; nothing when none.
std::optional<std::string> FindDosBox();
int TimeLimitSeconds();  // seconds, 0 for no limit
bool WriteFile(const fs::path& path, std::string_view bytes);
std::string ReadFile(const fs::path& path);
// Runs the program and leaves its exit status in STATUS.TXT; without a window,
// its output in OUTPUT.TXT and the screen it leaves in SCREEN.BIN.
std::string RunBatch(const std::string& program, std::string_view tail, bool window);
// The configuration: the drives at the host directories given (E: only when
// given); with `loop`, DOSBox runs LOOP.BAT, which takes one command after
// another.
std::string Config(const fs::path& dir, bool window, const fs::path& drive_c,
                   const fs::path& drive_d, const std::optional<fs::path>& drive_e,
                   bool loop = false);
std::vector<std::string> DosBoxEnvironment(bool window);
// What DOSBox said when it gave up ("Exit to error: ..."), or nothing.
std::optional<std::string> DosBoxComplaint(const fs::path& log);
std::optional<int> StatusOf(std::string_view text);
// DOSBox on the configuration in dir, its output in the log there.
dos::ChildSetup DosBoxSetup(const std::string& dosbox, const fs::path& dir, bool window);

// How a DOS program's run ended: its exit status, or that it was cut short
// (the message said), when dosshell must not end as if it had ended by itself.
struct DosEnd {
  int status = 1;
  bool by_itself = true;
  bool interrupted = false;  // by Ctrl-C
};
// Shows what the program wrote (without a window: its output, then the text
// it left on the DOS screen) and tells how it ended.
DosEnd Collect(const fs::path& drive_d, const fs::path& log, bool window, dos::WorkEnd end,
               const std::string& name, int limit);
// Runs the program in the DOSBox of the run's session (DOSSHELL_SESSION),
// starting it when there is none; nothing when there is no session to use,
// and the caller then runs a DOSBox of its own.
std::optional<DosEnd> RunInSession(const std::string& dosbox, const FoundProgram& program,
                                   std::string_view tail, const fs::path& cwd,
                                   const fs::path& program_dir, bool elsewhere);

// Where DOSBox is (posix/dosbox_locate.cpp, win/dosbox_locate.cpp).
// The program VOSKAR_DOSBOX names, else DOSBox where this system's users have
// it (PATH; on Windows also where its installers put it); nothing when none.
std::optional<std::string> FindDosBox();
// What to do to have DOSBox, for the message when there is none.
const char* DosBoxInstallHint();
// The arguments DOSBox `dosbox` is started with before "-conf FILE".
std::vector<std::string> DosBoxOptions(const std::string& dosbox);
// A host directory or file as DOSBox reads it in its configuration and on its
// command line (on Windows in the system's ANSI code page, not UTF-8): a name
// for the same place in plain ASCII wherever one can be had. Every path that
// goes to DOSBox goes through this.
std::string DosBoxPathText(const fs::path& path);

// The system's side.
// Whether a window can be opened.
bool HaveDisplay();
// SDL's video driver for a window when the user has chosen none; "" for SDL's own choice.
std::string WindowVideoDriver();
// The file that reads as empty, for DOSBox's input.
const char* NullDevice();
// The host directory to mount for a drive whose directory is `target`: a link
// at `link` to it, where the system makes links freely, or `target` itself
// with a note of it at `link`. Nothing when neither can be made.
std::optional<fs::path> DriveDirectory(const fs::path& link, const fs::path& target);
// Points the drive of a session's running DOSBox that `link` stands for at
// `target` for the next command: false when it cannot be (on Windows, where
// a drive stays where DOSBox mounted it, unless it is there already), and the
// command then takes a DOSBox of its own directories.
bool RepointDrive(const fs::path& link, const fs::path& target);

}  // namespace dosshell::dosbox
