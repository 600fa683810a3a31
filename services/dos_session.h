// A session: what the commands of one run share between them, a worker
// process kept from one command to the next (dosshell's DOSBox, which takes
// one DOS tool after another). The run (voskar) opens the session, a private
// directory named to its commands in DOSSHELL_SESSION, and closes it at its
// end; a command (dosshell) joins it, starts the worker when none runs, hands
// it a command file, waits for the mark the worker leaves when it is done,
// and leaves it at rest. This module is the one place that knows the names
// inside the session directory: the protocol is dos_session.cpp's, the same
// on every system, over the primitives of session_host.h
// (posix/dos_session.cpp and session_files.cpp, and the same in win/).
//
// The worker and whatever it starts are one unit (a process group on POSIX,
// a job object on Windows), ended as a whole. A keeper process of its own
// (forked on POSIX, the command's program started again on Windows) watches
// it: when the run's owner is gone, or no command has come for a
// while, it ends the worker and removes what the commands made. Between
// commands the worker is stopped (POSIX) or its threads are suspended
// (Windows). Only files the session made, known by what they hold, are
// ever changed or removed: a directory the user names in DOSSHELL_SESSION
// keeps every file of the user's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "child_process.h"

namespace dos {

// The run's side. Opens this run's session (first removing the sessions of
// this user's earlier runs whose owner is gone) and names it in
// DOSSHELL_SESSION for the commands started from now on; nothing happens when
// no private directory can be made, and the commands then work alone.
void OpenSession();
// Ends the session's worker and removes the session. Nothing without one.
void CloseSession();

// How a wait for the worker ended.
enum class WorkEnd {
  kDone,         // the mark appeared
  kTimeUp,       // the limit passed first
  kInterrupted,  // Ctrl-C (SIGINT) came first
  kWorkerGone,   // the worker ended first
  kEnded,        // this process was asked to end (POSIX: SIGTERM, SIGHUP)
};

// A command's hold on the session named in DOSSHELL_SESSION: one command at a
// time holds it, from Join to the end of the object.
class SessionHold {
 public:
  // Nothing when there is no session to use: none named, not a private
  // directory of this user's, or its owner gone.
  static std::unique_ptr<SessionHold> Join();
  ~SessionHold();  // a running worker is left at rest
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;

  // The directory of the running worker, which is awake again; "" when no
  // worker runs.
  std::string Resume();
  // A new empty directory for a worker (one still running is ended first);
  // "" when none can be made.
  std::string NewWorkerDirectory();
  // Starts the worker in the directory NewWorkerDirectory made, kept by a
  // process of its own, and waits for the file `ready` (a path) to appear.
  // kDone when it is up; otherwise the worker is ended.
  WorkEnd Start(const ChildSetup& setup, const std::string& ready, std::chrono::milliseconds limit,
                const InterruptsToCommand& interrupts);
  // Waits for the file `done` to appear, for at most `limit` (none: as long
  // as it takes).
  WorkEnd Wait(const std::string& done, std::optional<std::chrono::milliseconds> limit,
               const InterruptsToCommand& interrupts);
  // Ends the worker and all it started: asked first, so that it writes out
  // what it holds, then made to. Its directory stays until the hold ends.
  void Stop();

  struct State;

 private:
  explicit SessionHold(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A worker of one command alone (a DOSBox of its own): started in a unit of
// its own and waited for, with the same ways to end as a session's.
class LoneWorker {
 public:
  LoneWorker();
  ~LoneWorker();  // ends it, when it still runs
  LoneWorker(const LoneWorker&) = delete;
  LoneWorker& operator=(const LoneWorker&) = delete;

  // 0, or the error number of the failed start.
  int Start(const ChildSetup& setup);
  WorkEnd Wait(std::optional<std::chrono::milliseconds> limit,
               const InterruptsToCommand& interrupts);
  // As SessionHold::Stop.
  void Stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Ends this process as a program ends that did not end by itself, so that
// whoever ran it can tell: POSIX by the signal (SIGINT after Ctrl-C, else
// SIGTERM) at its default, Windows with the status of Ctrl-C, 0xC000013A.
// Standard output is flushed first.
[[noreturn]] void EndNotByItself(bool interrupted);

// The keeper of a session where there is no fork (Windows): a command starts
// it by running its own program again with a hidden first argument. When
// argv[1] is that argument, keeps the session's worker and gives the exit
// status; otherwise (and always on POSIX) nothing, and the program goes on
// as itself.
std::optional<int> RunSessionKeeper(int argc, char** argv);

}  // namespace dos
