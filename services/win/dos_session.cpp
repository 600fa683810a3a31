// Sessions on Windows: the primitives of session_host.h, the keeper's start
// and the lone worker.
//
// A process is told by its id and its start time together, so that another
// that got the id of one that ended is never taken for it. Windows has no
// fork: the keeper is the command's own program started again with a hidden
// first argument, off the console (no Ctrl-C reaches it) and holding none of
// the command's handles. It starts the worker in a job object that kills what
// is in it when its last handle closes, the keeper's: whatever the worker
// started ends with it, and all of it ends when the keeper does, however it
// ends. The keeper sleeps in WaitForMultipleObjects on the worker and the
// owner. Between commands every thread of the worker (and of what it
// started) is suspended.
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <utility>
#include <vector>

#include "dos_session.h"
#include "program_entries.h"
#include "session_host.h"
#include "temporary_directory.h"
#include "win_text.h"

namespace dos {

namespace session {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kKeeperArgument = "--session-keeper";
// How long a keeper has to make its record once started.
constexpr auto kKeeperStartLimit = 30s;
// The exit status of a program ended as by Ctrl-C.
constexpr DWORD kEndedStatus = 0xC000013A;

std::wstring W(const std::string& path) {
  return dos_win::WidePath(path);
}

HANDLE AsHandle(Handle h) {
  return h == kNoHandle ? nullptr : reinterpret_cast<HANDLE>(h);
}

Handle FromHandle(HANDLE h) {
  return h == nullptr || h == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(h);
}

std::uint64_t Ticks(FILETIME t) {
  return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

std::uint64_t StartTimeOf(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return Ticks(created);
}

ProcessMark MarkOf(HANDLE process) {
  return {GetProcessId(process), StartTimeOf(process)};
}

// A handle to the running process `mark` tells (with the rights asked), or
// nothing when it has ended or its id is another's now.
HANDLE OpenMarked(const ProcessMark& mark, DWORD rights) {
  if (mark.id == 0) return nullptr;
  HANDLE h = OpenProcess(rights | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                         static_cast<DWORD>(mark.id));
  if (!h) return nullptr;
  if (WaitForSingleObject(h, 0) != WAIT_TIMEOUT || StartTimeOf(h) != mark.start) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

// The worker and what it started, and what those started: the ids of the
// running processes whose parents are among them, the worker first.
std::vector<DWORD> ProcessTree(DWORD root) {
  std::vector<DWORD> tree = {root};
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return tree;
  std::vector<std::pair<DWORD, DWORD>> all;  // id, parent
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    all.emplace_back(e.th32ProcessID, e.th32ParentProcessID);
  CloseHandle(snap);
  std::set<DWORD> in = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, parent] : all)
      if (in.count(parent) && !in.count(pid) && pid != 0) {
        in.insert(pid);
        tree.push_back(pid);
        grew = true;
      }
  }
  return tree;
}

// Suspends (or resumes) every thread of the worker's processes.
void SuspendTree(DWORD root, bool suspend) {
  std::vector<DWORD> tree = ProcessTree(root);
  std::set<DWORD> in(tree.begin(), tree.end());
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t)) {
    if (!in.count(t.th32OwnerProcessID)) continue;
    if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, t.th32ThreadID)) {
      if (suspend)
        SuspendThread(thread);
      else
        while (ResumeThread(thread) > 1) {
        }
      CloseHandle(thread);
    }
  }
  CloseHandle(snap);
}

// Ends the worker and whatever it started; waits a moment for the worker.
void EndTree(const ProcessMark& worker) {
  HANDLE h = OpenMarked(worker, PROCESS_TERMINATE);
  if (!h) return;
  std::vector<DWORD> tree = ProcessTree(static_cast<DWORD>(worker.id));
  for (std::size_t i = 1; i < tree.size(); ++i)
    if (HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, tree[i])) {
      TerminateProcess(child, kEndedStatus);
      CloseHandle(child);
    }
  TerminateProcess(h, kEndedStatus);
  WaitForSingleObject(h, 3000);
  CloseHandle(h);
}

// A job that kills its processes when its last handle closes; nothing when
// the system gives none.
HANDLE KillingJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Puts a started process in the job, before it has had a moment to start
// anything of its own.
bool PutInJob(HANDLE job, pid_t pid) {
  if (!job) return false;
  HANDLE process =
      OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  bool put = process && AssignProcessToJobObject(job, process);
  if (process) CloseHandle(process);
  return put;
}

// The keeper's job, which ends with the keeper.
HANDLE g_kept_job = nullptr;

}  // namespace

Handle OpenLock(const std::string& path, bool& missing) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  missing = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
  return FromHandle(h);
}

// The byte locked lies far past what the file holds, so that the lock never
// stands in the way of reading or writing it.
bool Lock(Handle lock, bool wait) {
  if (lock == kNoHandle) return false;
  OVERLAPPED at{};
  at.OffsetHigh = 1;
  return LockFileEx(AsHandle(lock),
                    LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0, &at);
}

void CloseLock(Handle lock) {
  if (lock != kNoHandle) CloseHandle(AsHandle(lock));
}

std::string MarkText(const ProcessMark& mark) {
  return std::to_string(mark.id) + " " + std::to_string(mark.start);
}

bool ReadMark(std::string_view& words, ProcessMark& mark) {
  std::uint64_t numbers[2] = {};
  for (std::uint64_t& number : numbers) {
    words.remove_prefix(std::min(words.size(), words.find_first_not_of(' ')));
    std::size_t digits = std::min(words.size(), words.find_first_not_of("0123456789"));
    if (digits == 0 || digits > 19) return false;
    number = std::strtoull(std::string(words.substr(0, digits)).c_str(), nullptr, 10);
    words.remove_prefix(digits);
  }
  mark = {numbers[0], numbers[1]};
  return true;
}

ProcessMark OwnMark() {
  return MarkOf(GetCurrentProcess());
}

bool Alive(const ProcessMark& mark) {
  HANDLE h = OpenMarked(mark, 0);
  if (h) CloseHandle(h);
  return h != nullptr;
}

bool OfSession(const ProcessMark&, const std::string&) {
  return true;
}

void AwaitEnd(const ProcessMark& mark, std::chrono::milliseconds limit) {
  if (HANDLE h = OpenMarked(mark, 0)) {
    WaitForSingleObject(h, static_cast<DWORD>(limit.count()));
    CloseHandle(h);
  }
}

// With the right to end it where that is given (a worker), else to wait for
// it (an owner of more rights).
Unit::Unit(const ProcessMark& mark) {
  HANDLE h = OpenMarked(mark, PROCESS_TERMINATE);
  if (!h) h = OpenMarked(mark, 0);
  if (h) {
    mark_ = mark;
    handle_ = FromHandle(h);
  }
}

Unit::~Unit() {
  if (handle_ != kNoHandle) CloseHandle(AsHandle(handle_));
}

Unit::Unit(Unit&& other) noexcept
    : mark_(std::exchange(other.mark_, {})), handle_(std::exchange(other.handle_, kNoHandle)) {}

Unit& Unit::operator=(Unit&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) CloseHandle(AsHandle(handle_));
    mark_ = std::exchange(other.mark_, {});
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

bool Unit::Running() const {
  return handle_ != kNoHandle && WaitForSingleObject(AsHandle(handle_), 0) == WAIT_TIMEOUT;
}

void Unit::End(bool) {
  EndTree(mark_);
}

void Unit::Suspend() {
  SuspendTree(static_cast<DWORD>(mark_.id), true);
}

void Unit::Resume() {
  SuspendTree(static_cast<DWORD>(mark_.id), false);
}

DirectoryNotes::DirectoryNotes(const std::string& file) {
  if (file.empty()) return;
  const std::wstring dir = fs::path(W(file)).parent_path().wstring();
  notes_ = FromHandle(FindFirstChangeNotificationW(
      dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE));
}

DirectoryNotes::~DirectoryNotes() {
  if (notes_ != kNoHandle) FindCloseChangeNotification(AsHandle(notes_));
}

void DirectoryNotes::Sleep(const Unit& worker, std::chrono::milliseconds most) {
  HANDLE handles[2] = {AsHandle(worker.Watched()), AsHandle(notes_)};
  if (WaitForMultipleObjects(Noting() ? 2 : 1, handles, FALSE, static_cast<DWORD>(most.count())) ==
      WAIT_OBJECT_0 + 1)
    FindNextChangeNotification(AsHandle(notes_));
}

NotedEndings::NotedEndings() = default;
NotedEndings::~NotedEndings() = default;
bool NotedEndings::Noted() const {
  return false;
}

bool StartKeptWorker(const ChildSetup& setup, Unit& worker) {
  g_kept_job = KillingJob();
  // The worker starts where this keeper was started, its own directory; the
  // keeper then holds none of it, so that it can be removed.
  ChildSetup own = setup;
  {
    wchar_t here[32768];
    DWORD n = GetCurrentDirectoryW(sizeof here / sizeof here[0], here);
    if (n > 0 && n < sizeof here / sizeof here[0]) own.cwd = dos_win::Narrow(here);
  }
  pid_t pid = 0;
  int err = StartChild(own, pid);
  SetCurrentDirectoryW(W(TemporaryDirectory()).c_str());
  if (err != 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                         static_cast<DWORD>(pid));
  if (!PutInJob(g_kept_job, pid) && g_kept_job) {
    CloseHandle(g_kept_job);
    g_kept_job = nullptr;
  }
  if (!h) return false;
  worker = Unit(MarkOf(h));
  CloseHandle(h);
  if (worker.Known()) return true;
  if (g_kept_job) TerminateJobObject(g_kept_job, 1);
  return false;
}

Woke AwaitEither(Unit& worker, const Unit& owner, std::chrono::milliseconds most) {
  HANDLE watched[2] = {AsHandle(worker.Watched()), AsHandle(owner.Watched())};
  DWORD woke = WaitForMultipleObjects(2, watched, FALSE, static_cast<DWORD>(most / 1ms));
  return woke == WAIT_TIMEOUT ? Woke::kTimeUp : Woke::kEnded;
}

void EndKept(Unit& worker) {
  if (g_kept_job) TerminateJobObject(g_kept_job, kEndedStatus);
  if (worker.Watched() != kNoHandle) {
    TerminateProcess(AsHandle(worker.Watched()), kEndedStatus);
    WaitForSingleObject(AsHandle(worker.Watched()), 3000);
  }
  if (g_kept_job) CloseHandle(g_kept_job);
  g_kept_job = nullptr;
}

WorkEnd StartKeeper(const std::string& session, const std::string& dir_name,
                    const ProcessMark& owner, const ChildSetup& setup, Handle,
                    const InterruptsToCommand& interrupts, Unit& worker) {
  std::string self = OwnProgram();
  if (self.empty()) return WorkEnd::kWorkerGone;
  // This program again, as the keeper; the worker's command line after it.
  ChildSetup keeper;
  keeper.argv = {self};
  if (HasProgramEntry("dosshell")) keeper.argv.push_back("--entry=dosshell");
  keeper.argv.insert(keeper.argv.end(), {kKeeperArgument, session, dir_name,
                                         std::to_string(owner.id), std::to_string(owner.start),
                                         setup.input.value_or(""), setup.output.value_or("")});
  keeper.argv.insert(keeper.argv.end(), setup.argv.begin(), setup.argv.end());
  keeper.env = setup.env;
  keeper.cwd = setup.cwd;
  keeper.detached = true;
  std::cout.flush();
  std::fflush(nullptr);
  pid_t keeper_pid = 0;
  if (StartChild(keeper, keeper_pid) != 0) return WorkEnd::kWorkerGone;
  // The keeper is up when its record names it.
  auto deadline = std::chrono::steady_clock::now() + kKeeperStartLimit;
  for (;;) {
    if (auto named = RecordedWorker(session, static_cast<std::uint64_t>(keeper_pid))) {
      worker = Unit(*named);
      break;
    }
    if (WaitChild(keeper_pid, 20ms).ended || interrupts.Interrupted() ||
        std::chrono::steady_clock::now() > deadline)
      break;
  }
  if (worker.Known()) return WorkEnd::kDone;
  return interrupts.Interrupted() ? WorkEnd::kInterrupted : WorkEnd::kWorkerGone;
}

}  // namespace session

std::optional<int> RunSessionKeeper(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != session::kKeeperArgument) return std::nullopt;
  if (argc < 9) return 2;
  session::ProcessMark owner{std::strtoull(argv[4], nullptr, 10),
                             std::strtoull(argv[5], nullptr, 10)};
  ChildSetup setup;
  if (*argv[6]) setup.input = argv[6];
  if (*argv[7]) setup.output = argv[7];
  for (int i = 8; i < argc; ++i) setup.argv.emplace_back(argv[i]);
  return session::Keep(argv[2], argv[3], owner, setup,
                       [](const session::ProcessMark&) { return true; });
}

struct LoneWorker::State {
  pid_t pid = 0;
  bool ended = false;
  HANDLE job = nullptr;
};

LoneWorker::LoneWorker() = default;

LoneWorker::~LoneWorker() {
  if (!state_) return;
  if (!state_->ended) Stop();
  if (state_->job) CloseHandle(state_->job);  // and with it what the worker left
}

int LoneWorker::Start(const ChildSetup& setup) {
  state_ = std::make_unique<State>();
  int err = StartChild(setup, state_->pid);
  state_->ended = err != 0;
  if (err != 0) return err;
  if (HANDLE job = session::KillingJob()) {
    if (session::PutInJob(job, state_->pid))
      state_->job = job;
    else
      CloseHandle(job);
  }
  return 0;
}

using namespace std::chrono_literals;

WorkEnd LoneWorker::Wait(std::optional<std::chrono::milliseconds> limit,
                         const InterruptsToCommand& interrupts) {
  State& s = *state_;
  auto deadline = std::chrono::steady_clock::now() + limit.value_or(0ms);
  for (;;) {
    if (WaitChild(s.pid, 100ms).ended) {
      s.ended = true;
      return WorkEnd::kWorkerGone;
    }
    if (interrupts.Interrupted()) return WorkEnd::kInterrupted;
    if (limit && std::chrono::steady_clock::now() >= deadline) return WorkEnd::kTimeUp;
  }
}

void LoneWorker::Stop() {
  State& s = *state_;
  if (s.ended) return;
  if (s.job) TerminateJobObject(s.job, session::kEndedStatus);
  StopChild(s.pid);
  s.ended = true;
}

void EndNotByItself(bool) {
  std::cout.flush();
  std::fflush(nullptr);
  ExitProcess(session::kEndedStatus);
}

}  // namespace dos
