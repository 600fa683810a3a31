// The one DOS machine of a process, which the parts of the facade
// (dos_services.cpp: the screen, the keys, commands, the run; dos_files.cpp:
// files, channels and the directory's lock) share. Private to services/.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "directory_lock.h"
#include "dos_services.h"
#include "file_channels.h"
#include "keyboard.h"
#include "terminal_display.h"
#include "text_screen.h"

namespace dos {

// The one DOS machine of this process.
struct Machine {
  TextScreen screen;
  TerminalDisplay display{STDOUT_FILENO, CursorTerminal(STDOUT_FILENO), NoColourWanted()};
  Keyboard keyboard{STDIN_FILENO};
  FileChannels channels;
  std::string command_tail;
  std::string typed_arguments;
  std::string module_name = "PROGRAM";
  ErrorTrap trap = nullptr;
  std::int64_t last_render_ms = INT64_MIN / 2;  // CoarseMilliseconds of the last render
  bool interrupted = false;                     // Ctrl-C during the last command
  bool ended_by_itself = true;                  // the last command's interpreter exited
  DirectoryLock directory_lock = kNoDirectoryLock;
  bool directory_held = false;  // the lock taken, or a file system without locks
};

inline Machine& M() {
  static Machine m;
  return m;
}

// Removes what whole-file writers killed before their rename left in the
// current directory (dos_files.cpp).
void RemoveWriterTemporaries();

}  // namespace dos
