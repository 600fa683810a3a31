// The session's protocol, the same on every system, over the primitives of
// session_host.h. The session directory holds:
//
//   owner           the run that opened it: "PID" (Windows "PID START"), as
//                   every build of the programs reads it
//   lock            locked by the one command that uses the session
//   worker          the record, "KEEPER WORKER DIR": the keeper, the worker
//                   (each as the owner is told) and the worker's directory
//   worker.new      the record while it is written
//   worker.XXXXXX   a worker's directory, the worker's own files
//
// Each file a command or a keeper makes begins with its mark line, and only
// a file that does is ever changed or removed from a session directory. So a
// directory the user names in DOSSHELL_SESSION, with an `owner` of the
// user's own, keeps every file of the user's, and one holding a `worker` or
// `worker.new` of the user's is not used at all. The owner and the workers'
// directories go only with a session a run opened (its own, or one of this
// user's in the temporary directory named as runs name theirs whose owner
// has gone); a worker's directory also with its keeper, which knows the one
// it was given.
//
// The keeper is a process of its own, out of reach of the terminal's signals,
// started by the command that starts the worker (forked on POSIX, the
// command's program again on Windows). It ends the worker when the run's
// owner is gone or no command has come for a while, and clears up then under
// the session's lock, so never under a command that still reads what the
// worker left.
#include "dos_session.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "host_file.h"
#include "session_host.h"
#include "temporary_directory.h"

namespace dos {

namespace {

using namespace session;
using namespace std::chrono_literals;

constexpr const char* kSessionVariable = "DOSSHELL_SESSION";
constexpr std::string_view kSessionPrefix = "dosshell-session.";
constexpr std::string_view kOwnerName = "owner";
constexpr std::string_view kLockName = "lock";
constexpr std::string_view kRecordName = "worker";
constexpr std::string_view kRecordTemp = "worker.new";
constexpr std::string_view kWorkerPrefix = "worker.";
// The first line of every file a command or a keeper makes.
constexpr std::string_view kOurMark = "dosshell session\n";
// A worker no command has used for this long is ended.
constexpr auto kIdleTime = 30s;
// A session directory without an owner yet is a run's that is starting, for
// at most this long.
constexpr auto kStartingTime = 60s;

bool Ours(std::string_view text) {
  return text.starts_with(kOurMark);
}

// What follows the mark line of a file of ours; a file without one as it is.
std::string_view Body(std::string_view text) {
  if (Ours(text)) text.remove_prefix(kOurMark.size());
  return text;
}

bool OnlySpaceLeft(std::string_view words) {
  return words.find_first_not_of(" \n") == std::string_view::npos;
}

// Removes a file of the session's at path; any other is left as it is.
void RemoveOurs(const std::string& path) {
  if (Ours(ReadSmall(path))) RemoveFile(path);
}

// Whether a file of another's making (the user's) is at `name`.
bool ForeignAt(const std::string& session, std::string_view name) {
  const std::string path = PathIn(session, name);
  return EntryAt(path) && !Ours(ReadSmall(path));
}

// Written under a temporary name, then renamed: a reader sees all or
// nothing. Never over a file that is not the session's.
bool WriteOurs(const std::string& session, std::string_view name, const std::string& body) {
  const std::string temp = PathIn(session, kRecordTemp), path = PathIn(session, name);
  RemoveOurs(temp);  // one a keeper killed while it wrote
  if (ForeignAt(session, name)) return false;
  if (!WriteNew(temp, std::string(kOurMark) + body)) return false;
  if (Replace(temp, path)) return true;
  RemoveFile(temp);
  return false;
}

// The name of a worker's directory as NewDirectory makes it: nothing else is
// ever removed as one.
bool IsWorkerName(std::string_view name) {
  return name.size() == kWorkerPrefix.size() + 6 && name.starts_with(kWorkerPrefix) &&
         name.find_first_of("\\/:") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

ProcessMark OwnerOf(const std::string& session) {
  std::string text = ReadSmall(PathIn(session, kOwnerName));
  std::string_view words = text;
  ProcessMark owner;
  if (!ReadMark(words, owner) || !OnlySpaceLeft(words)) return {};
  return owner;
}

struct Record {
  ProcessMark keeper, worker;
  std::string dir;  // a worker name inside the session
};

// The record, each process in it that is no longer the session's left out.
std::optional<Record> ReadRecord(const std::string& session) {
  std::string text = ReadSmall(PathIn(session, kRecordName));
  if (!Ours(text)) return std::nullopt;
  std::string_view words = Body(text);
  Record r;
  if (!ReadMark(words, r.keeper) || !ReadMark(words, r.worker)) return std::nullopt;
  words.remove_prefix(std::min(words.size(), words.find_first_not_of(' ')));
  r.dir = std::string(words.substr(0, words.find_first_of(" \n")));
  if (r.keeper.id == 0 || r.worker.id == 0 || !IsWorkerName(r.dir)) return std::nullopt;
  const std::string entry = std::string(kSessionVariable) + "=" + session;
  if (!OfSession(r.keeper, entry)) r.keeper = {};
  if (!OfSession(r.worker, entry)) r.worker = {};
  return r;
}

bool RecordIsMine(const std::string& session) {
  auto r = ReadRecord(session);
  return r && r->keeper == OwnMark();
}

// Removes a session a run opened: the worker directories, the files of the
// session's own, the owner, and the directory when nothing else is left.
void RemoveSessionNames(const std::string& session) {
  std::vector<std::string> names;
  if (ListHostDirectory(session, names))
    for (const std::string& name : names)
      if (IsWorkerName(name)) RemoveTree(PathIn(session, name));
  for (std::string_view name : {kRecordName, kRecordTemp, kLockName})
    RemoveOurs(PathIn(session, name));
  RemoveFile(PathIn(session, kOwnerName));
  RemoveEmptyDirectory(session);
}

// Ends a session's worker, waits a moment for its keeper to clear up, and
// removes the session.
void RemoveSession(const std::string& session) {
  if (auto r = ReadRecord(session)) {
    Unit(r->worker).End(false);
    AwaitEnd(r->keeper, 3s);
  }
  RemoveSessionNames(session);
}

// Sessions of this user's earlier runs that ended without clearing up (killed).
void RemoveAbandonedSessions() {
  const std::string tmp = TemporaryDirectory();
  std::vector<std::string> names;
  ListHostDirectory(tmp, names);
  for (const std::string& name : names) {
    if (name.size() != kSessionPrefix.size() + 6 || !name.starts_with(kSessionPrefix)) continue;
    const std::string session = PathIn(tmp, name);
    if (!PrivateDirectory(session)) continue;
    if (ReadSmall(PathIn(session, kOwnerName)).empty()) {
      // A run's that is starting, unless it has been so for long.
      auto age = Age(session);
      if (!age || *age < kStartingTime) continue;
    } else if (Alive(OwnerOf(session))) {
      continue;
    }
    RemoveSession(session);
  }
}

// The session's lock, made (holding the mark line) when there is none.
Handle OpenSessionLock(const std::string& session, bool create, bool& missing) {
  const std::string path = PathIn(session, kLockName);
  if (create && !EntryAt(path)) WriteNew(path, kOurMark);  // or another command made it
  return OpenLock(path, missing);
}

// Watches the worker until it ends, the owner has gone, or it has idled too
// long; ends it then only between commands. Holding the session's lock when
// it returns (kNoHandle when there is none).
Handle Watch(const std::string& session, Unit& worker, const Unit& owner) {
  const std::string record = PathIn(session, kRecordName);
  for (;;) {
    Woke woke = AwaitEither(worker, owner, kIdleTime);
    if (woke == Woke::kEnded) break;
    if (!EntryAt(session)) break;  // removed by another hand
    if (woke != Woke::kTimeUp) continue;
    auto age = Age(record);
    if (RecordIsMine(session) && !(age && *age >= kIdleTime)) continue;
    bool missing = false;
    Handle lock = OpenSessionLock(session, false, missing);
    if (lock == kNoHandle && missing) break;  // no command can hold it
    if (lock != kNoHandle && Lock(lock, false)) return lock;
    CloseLock(lock);
  }
  return kNoHandle;
}

std::string g_session;  // the run's own

}  // namespace

namespace session {

int Keep(const std::string& session, const std::string& dir_name, const ProcessMark& owner,
         const ChildSetup& setup, const std::function<bool(const ProcessMark&)>& started) {
  if (!IsWorkerName(dir_name)) return 1;
  Unit owner_unit(owner);
  Unit worker;
  if (!owner_unit.Running() || !StartKeptWorker(setup, worker)) return 1;
  if (!started(worker.Mark()) ||
      !WriteOurs(session, kRecordName,
                 MarkText(OwnMark()) + " " + MarkText(worker.Mark()) + " " + dir_name + "\n")) {
    EndKept(worker);
    return 1;
  }
  Handle lock = Watch(session, worker, owner_unit);
  EndKept(worker);
  if (lock == kNoHandle) {
    bool missing = false;
    lock = OpenSessionLock(session, false, missing);
    if (lock != kNoHandle) Lock(lock, true);
  }
  RemoveTree(PathIn(session, dir_name));
  if (RecordIsMine(session)) RemoveFile(PathIn(session, kRecordName));
  CloseLock(lock);
  return 0;
}

std::optional<ProcessMark> RecordedWorker(const std::string& session, std::uint64_t keeper) {
  auto r = ReadRecord(session);
  if (!r || r->keeper.id != keeper) return std::nullopt;
  return r->worker;
}

WorkEnd WaitFor(const std::string& mark, const Unit& worker,
                std::optional<std::chrono::milliseconds> limit,
                const InterruptsToCommand& interrupts) {
  DirectoryNotes notes(mark);
  NotedEndings ending;
  auto there = [&] { return !mark.empty() && FileThere(mark); };
  auto deadline = std::chrono::steady_clock::now() + limit.value_or(0ms);
  for (;;) {
    if (there()) return WorkEnd::kDone;
    if (interrupts.Interrupted()) return WorkEnd::kInterrupted;
    if (ending.Noted()) return WorkEnd::kEnded;
    if (!worker.Running()) return there() ? WorkEnd::kDone : WorkEnd::kWorkerGone;
    // Woken by a note, the worker's end or a signal; at the latest after a
    // moment, for a Ctrl-C that came just before the wait began.
    auto wait = 200ms;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return WorkEnd::kTimeUp;
      wait = std::min(left + 1ms, wait);
    }
    if (!notes.Noting() && !mark.empty()) wait = std::min<std::chrono::milliseconds>(wait, 5ms);
    notes.Sleep(worker, wait);
  }
}

}  // namespace session

void OpenSession() {
  if (!g_session.empty()) return;
  RemoveAbandonedSessions();
  std::string name =
      MakePrivateDirectory(std::string(kSessionPrefix.substr(0, kSessionPrefix.size() - 1)));
  if (name.empty()) return;
  if (!WriteNew(PathIn(name, kOwnerName), MarkText(OwnMark()))) {
    RemoveEmptyDirectory(name);
    return;
  }
  g_session = name;
  SetEnvironment(kSessionVariable, g_session);
}

void CloseSession() {
  if (g_session.empty()) return;
  RemoveSession(g_session);
  SetEnvironment(kSessionVariable, "");
  g_session.clear();
}

struct SessionHold::State {
  std::string session;
  Handle lock = kNoHandle;
  Unit worker;          // the running worker, or none
  std::string new_dir;  // a worker name made by NewWorkerDirectory

  void Forget() { worker = Unit(); }
};

SessionHold::SessionHold(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<SessionHold> SessionHold::Join() {
  const char* named = std::getenv(kSessionVariable);
  std::string session = named ? named : "";
  if (session.empty() || !PrivateDirectory(session) || !Alive(OwnerOf(session))) return nullptr;
  // A record of another's making: not a session of ours to use.
  if (ForeignAt(session, kRecordName) || ForeignAt(session, kRecordTemp)) return nullptr;
  bool missing = false;
  Handle lock = OpenSessionLock(session, true, missing);
  if (lock == kNoHandle) return nullptr;
  if (!Lock(lock, true)) {
    CloseLock(lock);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->session = session;
  state->lock = lock;
  return std::unique_ptr<SessionHold>(new SessionHold(std::move(state)));
}

SessionHold::~SessionHold() {
  State& s = *state_;
  if (s.worker.Running()) {
    // At rest until the next command; the record's time is the last use.
    Touch(PathIn(s.session, kRecordName));
    s.worker.Suspend();
  }
  s.Forget();
  CloseLock(s.lock);
}

std::string SessionHold::Resume() {
  State& s = *state_;
  auto r = ReadRecord(s.session);
  if (!r || !Alive(r->keeper)) return {};
  Unit worker(r->worker);
  if (!worker.Running()) return {};
  s.worker = std::move(worker);
  s.worker.Resume();
  return PathIn(s.session, r->dir);
}

std::string SessionHold::NewWorkerDirectory() {
  State& s = *state_;
  if (auto r = ReadRecord(s.session)) Unit(r->worker).End(false);
  s.Forget();
  std::string name = NewDirectory(s.session, kWorkerPrefix);
  if (name.empty()) return {};
  s.new_dir = name;
  return PathIn(s.session, name);
}

WorkEnd SessionHold::Start(const ChildSetup& setup, const std::string& ready,
                           std::chrono::milliseconds limit, const InterruptsToCommand& interrupts) {
  State& s = *state_;
  if (s.new_dir.empty()) return WorkEnd::kWorkerGone;
  Unit worker;
  WorkEnd started =
      StartKeeper(s.session, s.new_dir, OwnerOf(s.session), setup, s.lock, interrupts, worker);
  if (started != WorkEnd::kDone) return started;
  s.worker = std::move(worker);
  WorkEnd end = WaitFor(ready, s.worker, limit, interrupts);
  if (end != WorkEnd::kDone) Stop();
  return end;
}

WorkEnd SessionHold::Wait(const std::string& done, std::optional<std::chrono::milliseconds> limit,
                          const InterruptsToCommand& interrupts) {
  State& s = *state_;
  if (!s.worker.Known()) return WorkEnd::kWorkerGone;
  return WaitFor(done, s.worker, limit, interrupts);
}

void SessionHold::Stop() {
  State& s = *state_;
  s.worker.End(true);
  s.Forget();
}

}  // namespace dos
