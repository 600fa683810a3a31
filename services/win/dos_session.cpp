// Sessions on Windows. The session directory holds:
//
//   owner           "PID START": the run's process id and its start time
//   lock            locked (LockFileEx) by the one command that uses the session
//   worker          "KEEPER START WORKER START DIR": the keeper, the worker and
//                   the worker's directory
//   worker.XXXXXX   a worker's directory, the worker's own files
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
#include "dos_session.h"

#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <vector>

#include "program_entries.h"
#include "temporary_directory.h"
#include "win_text.h"

namespace dos {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSessionVariable = "DOSSHELL_SESSION";
constexpr const char* kSessionPrefix = "dosshell-session.";
constexpr const char* kOwnerName = "owner";
constexpr const char* kLockName = "lock";
constexpr const char* kRecordName = "worker";
constexpr const char* kRecordTemp = "worker.new";
constexpr const char* kWorkerPrefix = "worker.";
constexpr const char* kKeeperArgument = "--session-keeper";
// A worker no command has used for this long is ended.
constexpr auto kIdleTime = 30s;
// A session directory without an owner yet is a run's that is starting, for
// at most this long.
constexpr auto kStartingTime = 60s;
// How long a keeper has to make its record once started.
constexpr auto kKeeperStartLimit = 30s;

std::wstring W(const std::string& path) {
  return dos_win::WidePath(path);
}

// A process as the session's files tell it: its id and its start time.
struct ProcessMark {
  DWORD pid = 0;
  std::uint64_t start = 0;
};

std::uint64_t StartTimeOf(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

ProcessMark MarkOf(HANDLE process) {
  return {GetProcessId(process), StartTimeOf(process)};
}

// A handle to the running process `mark` tells (with the rights asked), or
// nothing when it has ended or its id is another's now.
HANDLE OpenMarked(const ProcessMark& mark, DWORD rights) {
  if (mark.pid == 0) return nullptr;
  HANDLE h = OpenProcess(rights | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, mark.pid);
  if (!h) return nullptr;
  if (WaitForSingleObject(h, 0) != WAIT_TIMEOUT || StartTimeOf(h) != mark.start) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

bool Alive(const ProcessMark& mark) {
  HANDLE h = OpenMarked(mark, 0);
  if (h) CloseHandle(h);
  return h != nullptr;
}

bool Running(HANDLE process) {
  return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// A small file of ours, or "".
std::string ReadSmall(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  char buf[256];
  DWORD got = 0;
  BOOL read = ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  return read ? std::string(buf, got) : std::string{};
}

// Written under a temporary name, then renamed: a reader sees all or nothing.
bool WriteSmall(const std::string& dir, const char* name, const char* temp,
                const std::string& text) {
  std::string temp_path = dir + "\\" + temp;
  HANDLE h = CreateFileW(W(temp_path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool written = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                 put == text.size();
  CloseHandle(h);
  if (written &&
      MoveFileExW(W(temp_path).c_str(), W(dir + "\\" + name).c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  DeleteFileW(W(temp_path).c_str());
  return false;
}

std::string MarkText(const ProcessMark& mark) {
  return std::to_string(mark.pid) + " " + std::to_string(mark.start);
}

ProcessMark OwnerOf(const std::string& session) {
  std::string text = ReadSmall(session + "\\" + kOwnerName);
  unsigned long pid = 0;
  unsigned long long start = 0;
  if (std::sscanf(text.c_str(), "%lu %llu", &pid, &start) != 2) return {};
  return {static_cast<DWORD>(pid), start};
}

// The name of a worker's directory as it is made here: nothing else is ever
// removed as one.
bool IsWorkerName(std::string_view name) {
  return name.size() == std::string_view(kWorkerPrefix).size() + 6 &&
         name.starts_with(kWorkerPrefix) && name.find_first_of("\\/:") == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name != kRecordTemp;
}

struct Record {
  ProcessMark keeper, worker;
  std::string dir;  // a worker name inside the session
};

std::optional<Record> ReadRecord(const std::string& session) {
  std::string text = ReadSmall(session + "\\" + kRecordName);
  unsigned long keeper = 0, worker = 0;
  unsigned long long keeper_start = 0, worker_start = 0;
  char dir[64] = {};
  if (std::sscanf(text.c_str(), "%lu %llu %lu %llu %40s", &keeper, &keeper_start, &worker,
                  &worker_start, dir) != 5)
    return std::nullopt;
  Record r{
      {static_cast<DWORD>(keeper), keeper_start}, {static_cast<DWORD>(worker), worker_start}, dir};
  if (r.keeper.pid == 0 || r.worker.pid == 0 || !IsWorkerName(r.dir)) return std::nullopt;
  return r;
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
  std::vector<DWORD> tree = ProcessTree(worker.pid);
  for (std::size_t i = 1; i < tree.size(); ++i)
    if (HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, tree[i])) {
      TerminateProcess(child, 0xC000013A);
      CloseHandle(child);
    }
  TerminateProcess(h, 0xC000013A);
  WaitForSingleObject(h, 3000);
  CloseHandle(h);
}

void AwaitEnd(const ProcessMark& mark, std::chrono::milliseconds limit) {
  if (HANDLE h = OpenMarked(mark, 0)) {
    WaitForSingleObject(h, static_cast<DWORD>(limit.count()));
    CloseHandle(h);
  }
}

bool IsPlainDirectory(const std::string& path) {
  DWORD attrs = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(W(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The names of a directory that match `pattern` ("worker.*").
std::vector<std::string> Names(const std::string& dir, const char* pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(W(dir + "\\" + pattern).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(dos_win::Narrow(found.cFileName));
  while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

// Removes a worker's directory. Links inside are removed as links: nothing
// they lead to is touched.
void RemoveWorkerDirectory(const std::string& session, const std::string& name) {
  if (!IsWorkerName(name)) return;
  std::error_code ec;
  fs::remove_all(fs::path(W(session + "\\" + name)), ec);
}

// Removes a session directory's names as this module makes them, and the
// directory when nothing else is left in it.
void RemoveSessionNames(const std::string& session, bool with_owner) {
  for (const std::string& name : Names(session, "worker.*")) RemoveWorkerDirectory(session, name);
  for (const char* name : {kRecordName, kRecordTemp, kLockName})
    DeleteFileW(W(session + "\\" + name).c_str());
  if (with_owner) {
    DeleteFileW(W(session + "\\" + kOwnerName).c_str());
    RemoveDirectoryW(W(session).c_str());
  }
}

// Ends a session's worker, waits a moment for its keeper to clear up, and
// removes the session.
void RemoveSession(const std::string& session) {
  if (auto r = ReadRecord(session)) {
    EndTree(r->worker);
    AwaitEnd(r->keeper, 3s);
  }
  RemoveSessionNames(session, true);
}

// Sessions of this user's earlier runs that ended without clearing up (killed).
void RemoveAbandonedSessions() {
  const std::string tmp = TemporaryDirectory();
  for (const std::string& name : Names(tmp, "dosshell-session.*")) {
    if (name.size() != std::string_view(kSessionPrefix).size() + 6) continue;
    std::string session = tmp + "\\" + name;
    if (!IsPlainDirectory(session)) continue;
    std::string owner_text = ReadSmall(session + "\\" + kOwnerName);
    if (owner_text.empty()) {
      // A run's that is starting, unless it has been so for long.
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!GetFileAttributesExW(W(session).c_str(), GetFileExInfoStandard, &data)) continue;
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      auto ticks = [](FILETIME t) {
        return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
      };
      if (ticks(now) - ticks(data.ftLastWriteTime) < 10'000'000ull * kStartingTime.count())
        continue;
    } else if (Alive(OwnerOf(session))) {
      continue;
    }
    RemoveSession(session);
  }
}

std::string g_session;  // the run's own

// The lock of a session: one command at a time, and the keeper's clearing up
// only between commands.
HANDLE OpenLock(const std::string& session, bool create) {
  HANDLE h =
      CreateFileW(W(session + "\\" + kLockName).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool Lock(HANDLE lock, bool wait) {
  OVERLAPPED at{};
  return LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0,
                    &at);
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

std::uint64_t FileTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

std::uint64_t LastWriteOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
         data.ftLastWriteTime.dwLowDateTime;
}

// The keeper: starts the worker, makes the record, and watches the worker
// until it ends, the owner has gone, or it has idled too long; then ends it
// and clears up its directory under the session's lock, so never under a
// command that still reads what the worker left.
int Keep(const std::string& session, const std::string& dir_name, const ProcessMark& owner_mark,
         const ChildSetup& setup) {
  if (!IsWorkerName(dir_name)) return 1;
  HANDLE owner = OpenMarked(owner_mark, 0);
  if (!owner) return 1;
  HANDLE job = KillingJob();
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
  if (err != 0) return 1;
  HANDLE worker = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                              FALSE, static_cast<DWORD>(pid));
  if (!PutInJob(job, pid) && job) {
    CloseHandle(job);
    job = nullptr;
  }
  if (!worker || !WriteSmall(session, kRecordName, kRecordTemp,
                             MarkText(MarkOf(GetCurrentProcess())) + " " +
                                 MarkText(MarkOf(worker)) + " " + dir_name + "\n")) {
    if (worker) TerminateProcess(worker, 1);
    return 1;
  }

  const std::string record_path = session + "\\" + kRecordName;
  const std::uint64_t idle_ticks = 10'000'000ull * kIdleTime.count();
  const ProcessMark self = MarkOf(GetCurrentProcess());
  HANDLE lock = nullptr;
  for (;;) {
    HANDLE watched[2] = {worker, owner};
    DWORD woke = WaitForMultipleObjects(2, watched, FALSE, static_cast<DWORD>(kIdleTime / 1ms));
    if (woke != WAIT_TIMEOUT) break;        // the worker or the owner ended
    if (!IsPlainDirectory(session)) break;  // removed by another hand
    auto r = ReadRecord(session);
    bool mine = r && r->keeper.pid == self.pid && r->keeper.start == self.start;
    bool idle = !mine || FileTimeNow() - LastWriteOf(record_path) >= idle_ticks;
    if (!idle) continue;
    // Ended only between commands.
    lock = OpenLock(session, false);
    if (!lock && GetLastError() == ERROR_FILE_NOT_FOUND) break;  // no command can hold it
    if (lock && Lock(lock, false)) break;
    if (lock) CloseHandle(lock);
    lock = nullptr;
  }
  if (job) TerminateJobObject(job, 0xC000013A);
  TerminateProcess(worker, 0xC000013A);
  WaitForSingleObject(worker, 3000);
  if (!lock) {
    lock = OpenLock(session, false);
    if (lock) Lock(lock, true);
  }
  RemoveWorkerDirectory(session, dir_name);
  if (auto r = ReadRecord(session); r && r->keeper.pid == self.pid && r->keeper.start == self.start)
    DeleteFileW(W(record_path).c_str());
  if (lock) CloseHandle(lock);
  if (job) CloseHandle(job);
  CloseHandle(worker);
  CloseHandle(owner);
  return 0;
}

// Waits for the file `mark` to appear, for the worker's end, for Ctrl-C, or
// for the limit. The change notes of the mark's directory wake it; at the
// latest after a moment, for a Ctrl-C.
WorkEnd WaitFor(const std::string& mark, HANDLE worker,
                std::optional<std::chrono::milliseconds> limit,
                const InterruptsToCommand& interrupts) {
  const std::wstring mark_path = W(mark);
  const std::wstring dir = fs::path(mark_path).parent_path().wstring();
  HANDLE notes = FindFirstChangeNotificationW(
      dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (notes == INVALID_HANDLE_VALUE) notes = nullptr;
  auto there = [&] { return GetFileAttributesW(mark_path.c_str()) != INVALID_FILE_ATTRIBUTES; };
  auto deadline = std::chrono::steady_clock::now() + limit.value_or(0ms);
  WorkEnd end;
  for (;;) {
    if (there()) {
      end = WorkEnd::kDone;
      break;
    }
    if (interrupts.Interrupted()) {
      end = WorkEnd::kInterrupted;
      break;
    }
    if (!Running(worker)) {
      end = there() ? WorkEnd::kDone : WorkEnd::kWorkerGone;
      break;
    }
    DWORD wait_ms = notes ? 200 : 5;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) {
        end = WorkEnd::kTimeUp;
        break;
      }
      wait_ms = static_cast<DWORD>(std::min<long long>(left.count() + 1, wait_ms));
    }
    HANDLE handles[2] = {worker, notes};
    if (WaitForMultipleObjects(notes ? 2 : 1, handles, FALSE, wait_ms) == WAIT_OBJECT_0 + 1)
      FindNextChangeNotification(notes);
  }
  if (notes) FindCloseChangeNotification(notes);
  return end;
}

}  // namespace

void OpenSession() {
  if (!g_session.empty()) return;
  RemoveAbandonedSessions();
  std::string name =
      MakePrivateDirectory(std::string(kSessionPrefix, std::strlen(kSessionPrefix) - 1));
  if (name.empty()) return;
  std::string text = MarkText(MarkOf(GetCurrentProcess()));
  HANDLE h = CreateFileW(W(name + "\\" + kOwnerName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  bool written = h != INVALID_HANDLE_VALUE &&
                 WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                 put == text.size();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!written) {
    RemoveSessionNames(name, true);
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
  HANDLE lock = nullptr;
  ProcessMark worker_mark;
  HANDLE worker = nullptr;  // the running worker, or none
  std::string new_dir;      // a worker name made by NewWorkerDirectory

  void Forget() {
    if (worker) CloseHandle(worker);
    worker = nullptr;
    worker_mark = {};
  }
};

SessionHold::SessionHold(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<SessionHold> SessionHold::Join() {
  const char* named = std::getenv(kSessionVariable);
  std::string session = named ? named : "";
  if (!IsPlainDirectory(session) || !Alive(OwnerOf(session))) return nullptr;
  HANDLE lock = OpenLock(session, true);
  if (!lock) return nullptr;
  if (!Lock(lock, true)) {
    CloseHandle(lock);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->session = session;
  state->lock = lock;
  return std::unique_ptr<SessionHold>(new SessionHold(std::move(state)));
}

SessionHold::~SessionHold() {
  State& s = *state_;
  if (Running(s.worker)) {
    // At rest until the next command; the record's time is the last use.
    HANDLE record = CreateFileW(W(s.session + "\\" + kRecordName).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record != INVALID_HANDLE_VALUE) {
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      SetFileTime(record, nullptr, nullptr, &now);
      CloseHandle(record);
    }
    SuspendTree(s.worker_mark.pid, true);
  }
  s.Forget();
  if (s.lock) CloseHandle(s.lock);
}

std::string SessionHold::Resume() {
  State& s = *state_;
  auto r = ReadRecord(s.session);
  if (!r || !Alive(r->keeper)) return {};
  HANDLE worker = OpenMarked(r->worker, PROCESS_TERMINATE);
  if (!worker) return {};
  s.Forget();
  s.worker = worker;
  s.worker_mark = r->worker;
  SuspendTree(s.worker_mark.pid, false);
  return s.session + "\\" + r->dir;
}

std::string SessionHold::NewWorkerDirectory() {
  State& s = *state_;
  if (auto r = ReadRecord(s.session)) EndTree(r->worker);
  s.Forget();
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t x = GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = kWorkerPrefix;
    for (int i = 0; i < 6; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      name += kChars[(x >> 33) % (sizeof kChars - 1)];
    }
    if (CreateDirectoryW(W(s.session + "\\" + name).c_str(), nullptr)) {
      s.new_dir = name;
      return s.session + "\\" + name;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

WorkEnd SessionHold::Start(const ChildSetup& setup, const std::string& ready,
                           std::chrono::milliseconds limit, const InterruptsToCommand& interrupts) {
  State& s = *state_;
  ProcessMark owner = OwnerOf(s.session);
  std::string self = OwnProgram();
  if (s.new_dir.empty() || self.empty()) return WorkEnd::kWorkerGone;
  // This program again, as the keeper; the worker's command line after it.
  ChildSetup keeper;
  keeper.argv = {self};
  if (HasProgramEntry("dosshell")) keeper.argv.push_back("--entry=dosshell");
  keeper.argv.insert(keeper.argv.end(), {kKeeperArgument, s.session, s.new_dir,
                                         std::to_string(owner.pid), std::to_string(owner.start),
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
    if (auto r = ReadRecord(s.session); r && r->keeper.pid == static_cast<DWORD>(keeper_pid)) {
      s.worker = OpenMarked(r->worker, PROCESS_TERMINATE);
      s.worker_mark = r->worker;
      break;
    }
    if (WaitChild(keeper_pid, 20ms).ended || interrupts.Interrupted() ||
        std::chrono::steady_clock::now() > deadline)
      break;
  }
  if (!s.worker) {
    s.Forget();
    return interrupts.Interrupted() ? WorkEnd::kInterrupted : WorkEnd::kWorkerGone;
  }
  WorkEnd end = WaitFor(ready, s.worker, limit, interrupts);
  if (end != WorkEnd::kDone) Stop();
  return end;
}

WorkEnd SessionHold::Wait(const std::string& done, std::optional<std::chrono::milliseconds> limit,
                          const InterruptsToCommand& interrupts) {
  State& s = *state_;
  if (!s.worker) return WorkEnd::kWorkerGone;
  return WaitFor(done, s.worker, limit, interrupts);
}

void SessionHold::Stop() {
  State& s = *state_;
  EndTree(s.worker_mark);
  s.Forget();
}

std::optional<int> RunSessionKeeper(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kKeeperArgument) return std::nullopt;
  if (argc < 9) return 2;
  ProcessMark owner{static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)),
                    std::strtoull(argv[5], nullptr, 10)};
  ChildSetup setup;
  if (*argv[6]) setup.input = argv[6];
  if (*argv[7]) setup.output = argv[7];
  for (int i = 8; i < argc; ++i) setup.argv.emplace_back(argv[i]);
  return Keep(argv[2], argv[3], owner, setup);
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
  if (HANDLE job = KillingJob()) {
    if (PutInJob(job, state_->pid))
      state_->job = job;
    else
      CloseHandle(job);
  }
  return 0;
}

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
  if (s.job) TerminateJobObject(s.job, 0xC000013A);
  StopChild(s.pid);
  s.ended = true;
}

void EndNotByItself(bool) {
  std::cout.flush();
  std::fflush(nullptr);
  ExitProcess(0xC000013A);
}

}  // namespace dos
