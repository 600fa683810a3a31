// What a session (dos_session.cpp) needs of the system, each piece small:
// posix/dos_session.cpp and win/dos_session.cpp. The protocol, the names in a
// session directory and what they mean, is dos_session.cpp's alone; nothing
// here knows a name of the session's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "child_process.h"
#include "dos_session.h"

namespace dos::session {

// A descriptor or handle of the system's; kNoHandle for none.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// ---------------------------------------------------------------------------
// Files in a session directory, never through a link.

// The path of `name` in the directory `dir`.
std::string PathIn(const std::string& dir, std::string_view name);
// The first bytes of a small file (256 at most); "" when there is none or it
// is a link.
std::string ReadSmall(const std::string& path);
// Makes the file at path, where nothing may be, holding `text`: whether it
// was made, written whole and closed. A file it could not finish is removed.
bool WriteNew(const std::string& path, std::string_view text);
// Renames `from` to `to`, replacing what is there: whether it was done.
bool Replace(const std::string& from, const std::string& to);
// Whether an entry (a link among them) is at path.
bool EntryAt(const std::string& path);
// Whether a file is at path, as a program looking for it sees it.
bool FileThere(const std::string& path);
void RemoveFile(const std::string& path);
// Removes a directory when it is empty.
void RemoveEmptyDirectory(const std::string& path);
// Removes a directory and everything in it; links inside are removed as
// links, and nothing they lead to is touched.
void RemoveTree(const std::string& path);
// A directory of this user's alone (POSIX: owned by this user, mode 0700 at
// most; Windows: a directory), not a link.
bool PrivateDirectory(const std::string& path);
// How long ago the entry at path last changed; nothing when there is none.
std::optional<std::chrono::seconds> Age(const std::string& path);
// The entry's time of last change made now.
void Touch(const std::string& path);
// A new directory in `dir` named `prefix` and six random characters: its
// name, "" when none could be made.
std::string NewDirectory(const std::string& dir, std::string_view prefix);

// An exclusive lock on the file at path (never through a link), held until
// the handle is closed. Opening: kNoHandle when it cannot be, `missing` then
// telling whether there was no file.
Handle OpenLock(const std::string& path, bool& missing);
bool Lock(Handle lock, bool wait);
void CloseLock(Handle lock);

// ---------------------------------------------------------------------------
// Processes.

// A process as the session's files tell it: its id and, where the system's
// ids alone could name another later (Windows), its start time.
struct ProcessMark {
  std::uint64_t id = 0;
  std::uint64_t start = 0;
  bool operator==(const ProcessMark&) const = default;
};
// Its words in the session's files: POSIX the id, Windows the id and the
// start time.
std::string MarkText(const ProcessMark& mark);
// Reads those words from the front of `words` (taking them off): false when
// they are not a mark.
bool ReadMark(std::string_view& words, ProcessMark& mark);
ProcessMark OwnMark();
bool Alive(const ProcessMark& mark);
// Whether a process a record names is still the session's, not another that
// got the id of one that ended (POSIX: it has `entry`, the session's
// NAME=value, in its environment; Windows: its start time, in the mark, tells).
bool OfSession(const ProcessMark& mark, const std::string& entry);
// Waits up to `limit` for the process to end.
void AwaitEnd(const ProcessMark& mark, std::chrono::milliseconds limit);

// A worker and whatever it starts, one unit (a process group on POSIX, the
// worker's process tree on Windows), watched through a handle of its own.
class Unit {
 public:
  Unit() = default;
  // The running process `mark`, when it runs; else none.
  explicit Unit(const ProcessMark& mark);
  ~Unit();
  Unit(Unit&& other) noexcept;
  Unit& operator=(Unit&& other) noexcept;

  bool Known() const { return mark_.id != 0; }
  const ProcessMark& Mark() const { return mark_; }
  Handle Watched() const { return handle_; }
  bool Running() const;
  // Ends all of it. Gently (POSIX): asked first, so that it writes out what it
  // holds, then made to.
  void End(bool gently);
  // At rest between commands, and awake again.
  void Suspend();
  void Resume();

 private:
  ProcessMark mark_;
  Handle handle_ = kNoHandle;
};

// Notes of new or changed files in the directory a file is in, which wake
// Sleep; a directory that gives none is looked at often instead.
class DirectoryNotes {
 public:
  // "": none, Sleep wakes only for the worker's end.
  explicit DirectoryNotes(const std::string& file);
  ~DirectoryNotes();
  DirectoryNotes(const DirectoryNotes&) = delete;
  DirectoryNotes& operator=(const DirectoryNotes&) = delete;
  bool Noting() const { return notes_ != kNoHandle; }
  // Until a note, the worker's end or a signal, for at most `most`.
  void Sleep(const Unit& worker, std::chrono::milliseconds most);

 private:
  Handle notes_ = kNoHandle;
};

// While one lives, a request to end this process (POSIX: SIGTERM, SIGHUP) is
// noted rather than ending it at once; Windows has none to note.
class NotedEndings {
 public:
  NotedEndings();
  ~NotedEndings();
  NotedEndings(const NotedEndings&) = delete;
  NotedEndings& operator=(const NotedEndings&) = delete;
  bool Noted() const;
};

// ---------------------------------------------------------------------------
// The keeper.

// Starts the worker for a keeper, in a unit of its own: whether it runs.
bool StartKeptWorker(const ChildSetup& setup, Unit& worker);
// How a keeper's wait for its worker and the run's owner ended.
enum class Woke { kEnded, kTimeUp, kOther };
Woke AwaitEither(Unit& worker, const Unit& owner, std::chrono::milliseconds most);
// Ends the keeper's worker and all it started, at once, and waits for them.
void EndKept(Unit& worker);
// Starts the keeper of a session's new worker, in the worker directory
// `dir_name`, and gives the worker it started. kDone when it runs.
WorkEnd StartKeeper(const std::string& session, const std::string& dir_name,
                    const ProcessMark& owner, const ChildSetup& setup, Handle command_lock,
                    const InterruptsToCommand& interrupts, Unit& worker);

// From dos_session.cpp, for the system's side.

// The keeper's work in the process of its own it runs in: starts the worker,
// tells `started` its mark (false from it ends all), records it, and keeps it
// until it ends, the owner has gone, or it has idled too long. The exit
// status of the keeper.
int Keep(const std::string& session, const std::string& dir_name, const ProcessMark& owner,
         const ChildSetup& setup, const std::function<bool(const ProcessMark&)>& started);
// The worker the session's record names, when the keeper `keeper` made it.
std::optional<ProcessMark> RecordedWorker(const std::string& session, std::uint64_t keeper);
// Waits for the file `mark` to appear ("": only for the worker's end), for
// the worker's end, for Ctrl-C, a noted request to end, or the limit.
WorkEnd WaitFor(const std::string& mark, const Unit& worker,
                std::optional<std::chrono::milliseconds> limit,
                const InterruptsToCommand& interrupts);

}  // namespace dos::session
