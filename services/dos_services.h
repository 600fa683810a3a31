// The operations through which the programs reach the screen, the keyboard,
// files, the disk and other programs, named and behaving as the DOS programs
// expect. Each program is one process with one screen, one keyboard and one
// table of file channels; the functions here act on those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk_space.h"
#include "file_channels.h"
#include "file_search.h"
#include "run_errors.h"
#include "text_screen.h"

namespace dos {

// -1 true, 0 false; combined bitwise.
using Flag = std::int16_t;
inline constexpr Flag kTrue = -1;
inline constexpr Flag kFalse = 0;

// Console.
void ClearScreen();
void SetColor(int fg);
void MoveCursor(int row, int col);
void PrintText(std::string_view text);
void PrintLine(std::string_view text);
// Whether what is printed now reaches the terminal at once (its last frame is
// 50 ms old): progress that changes faster need not be printed in between.
bool ScreenDue();
// " 2621 ", "-5 ": sign position, digits, one blank.
std::string FormatNumber(std::int64_t n);
void Beep();
// Whether the screen reaches the user as plain text pages (standard output is
// no terminal that can place its cursor), where colours are not seen.
bool PlainScreen();

// Keyboard. PollKey: the next key text or "" at once. ReadKey: waits, asleep,
// for the next key. WaitKey: ReadKey with the key thrown away. When input has
// ended and no key is left, these end the run as EndRun does.
std::string PollKey();
std::string ReadKey();
void WaitKey();

// Program.
// The argument text: leading blanks dropped, a..z made capitals, trailing
// blanks kept. MakeCommandTail builds it from argv (arguments joined with
// single blanks), as RunProgram does at the start.
std::string CommandTail();
std::string MakeCommandTail(int argc, char** argv);
// The arguments as they were typed, joined with single blanks: nothing
// upper-cased or dropped (a host path that the program was given).
std::string TypedArguments();
// Ends the run; RunProgram returns the exit status (0 for a run that did what
// it was asked, 1 for one that ends on a refusal or a failure).
[[noreturn]] void EndRun(int exit_status = 0);
// One command line through the command interpreter (COMSPEC, else the
// project's own, installed beside the program). Lines over 124 characters are
// error 5; an interpreter that cannot be started is error 7 (memory) or 5.
// On a terminal the command's output becomes part of the screen, and the
// program's next text follows it at the cursor the command left
// (command_screen.h); keys typed meanwhile are the command's.
void RunCommand(std::string_view line);
// Whether Ctrl-C was pressed (or SIGINT reached this process) while the
// command of the last RunCommand ran. The command gets the interrupt (POSIX:
// SIGINT to the foreground process group of its terminal); this lets the
// program stop what it was doing after it.
bool CommandInterrupted();
// Whether the interpreter of the last RunCommand ended by itself: it exited
// (POSIX: not ended by a signal; Windows: not with a crash or Ctrl-C code)
// and Ctrl-C was not pressed. dosshell ends so when a program it ran was
// stopped at its time limit, interrupted or killed, whatever that program's
// own status would have been.
bool CommandEndedByItself();
// An exclusive lock on the current directory, held until the run ends, so
// that two runs do not change one directory at once. Waits up to wait_ms for
// another holder to let go; false when it does not. A file system without
// such locks goes ahead unlocked. Once it holds the directory, the
// temporaries that a whole-file writer killed before its rename left there
// are removed, and again when the run ends.
bool LockCurrentDirectory(int wait_ms);
// When the lock of the current directory can be had at once, removes the
// temporaries killed writers left there (the user's own files only) and
// lets the lock go; otherwise does nothing.
void ClearStaleTemporaries();
// Whether another process holds that lock now.
bool CurrentDirectoryLocked();

// Files and disk.
// FindFirstName (file_search.h) and QueryDiskSpace (disk_space.h).
void OpenInput(std::string_view name, int channel);
void OpenOutput(std::string_view name, int channel);
void OpenBinary(std::string_view name, int channel);
// A binary channel that only reads an existing file: error 53 when it does
// not exist, and nothing is ever created.
void OpenBinaryToRead(std::string_view name, int channel);
// FileChannels::OpenBinaryOfItsOwn: false when the name is a link.
bool OpenBinaryOfItsOwn(std::string_view name, int channel);
// Read-only binary channel on a host path, for command-line tools.
void OpenHostFile(const std::string& host_path, int channel);
std::string ReadAt(int channel, std::int64_t position, std::size_t count);
std::string ReadNext(int channel, std::size_t count);
std::size_t SkipNext(int channel, std::size_t count);
void WriteAt(int channel, std::int64_t position, std::string_view bytes);
// FileChannels::Peek, Copy, Lock, SolidLength and ChangedSinceOpen.
std::string_view PeekNext(int channel, std::size_t count);
std::size_t CopyBytes(int from, std::int64_t from_position, std::size_t count, int to,
                      std::int64_t to_position);
bool LockChannel(int channel);
std::int64_t SolidLength(int channel);
bool ChannelChanged(int channel);
// FileChannels::Shortened.
bool ChannelShortened(int channel);
void WriteTextLine(int channel, std::string_view text);
// Disk space for writes about to be made (FileChannels::Reserve): a full disk
// fails before the first of them, and the file keeps its length.
void ReserveSpace(int channel, const std::vector<FileSpan>& spans);
// What was written to the channel's file lasts through a power cut
// (FileChannels::Sync).
void SyncChannel(int channel);
void CloseFile(int channel);
// What the installer learns of a file before it changes anything, by DOS
// name. FileLength: its length, -1 when there is no such file. FileDigest: a
// digest of its bytes ("" when there is no such file), equal for equal
// contents. FileIsLinked: a symbolic link (dangling or not), a reparse point
// or a file with a second name. InPlaceRefusal (host_file.h) of the file.
std::int64_t FileLength(std::string_view name);
std::string FileDigest(std::string_view name);
bool FileIsLinked(std::string_view name);
// Whether any entry (a file, a directory, a link) has the name.
bool NameTaken(std::string_view name);
int FileInPlaceRefusal(std::string_view name);
// Every byte of a small regular file, or nothing when it is not one, is
// longer than limit or cannot be read; nothing is ever created.
std::optional<std::string> ReadSmallFile(std::string_view name, std::size_t limit);
// 0 when a new file can be made in the current directory, else its errno.
int DirectoryTakesNewFiles();
// Makes the named files as they are now (those that exist, whoever wrote
// them), then the entries of the current directory, last through a power cut.
void MakeDurable(const std::vector<std::string>& names);
// Deletes a file, as KILL does; error 53 when it does not exist.
void KillFile(std::string_view name);
std::int64_t ChannelPosition(int channel);
std::int64_t ChannelLength(int channel);

// Errors. With a trap set, a run-time error calls it (and the run ends when it
// returns); without one, the error report ends the run with exit code 255.
using ErrorTrap = void (*)(int number);
void SetErrorTrap(ErrorTrap trap);

// Runs a program's main routine with the services set up: the command tail
// from argv (the arguments joined with single blanks), the terminal in raw
// mode, the screen shown on standard output. Returns the exit code.
int RunProgram(int argc, char** argv, const char* module_name, void (*main_routine)());

// The screen buffer, for tests.
TextScreen& Screen();

}  // namespace dos
