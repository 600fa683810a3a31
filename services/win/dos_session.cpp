// Sessions on Windows: none yet, so that each DOS tool works alone. A worker
// of its own runs in a job object that kills what is in it when it closes:
// whatever the worker started goes with it, and all of it goes when this
// process ends, however it ends.
#include "dos_session.h"

#include <windows.h>

#include <cstdio>
#include <iostream>

namespace dos {

using namespace std::chrono_literals;

void OpenSession() {}
void CloseSession() {}

struct SessionHold::State {};

SessionHold::SessionHold(std::unique_ptr<State> state) : state_(std::move(state)) {}
SessionHold::~SessionHold() = default;

std::unique_ptr<SessionHold> SessionHold::Join() {
  return nullptr;
}
std::string SessionHold::Resume() {
  return {};
}
std::string SessionHold::NewWorkerDirectory() {
  return {};
}
WorkEnd SessionHold::Start(const ChildSetup&, const std::string&, std::chrono::milliseconds,
                           const InterruptsToCommand&) {
  return WorkEnd::kWorkerGone;
}
WorkEnd SessionHold::Wait(const std::string&, std::optional<std::chrono::milliseconds>,
                          const InterruptsToCommand&) {
  return WorkEnd::kWorkerGone;
}
void SessionHold::Stop() {}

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

namespace {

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

}  // namespace

int LoneWorker::Start(const ChildSetup& setup) {
  state_ = std::make_unique<State>();
  int err = StartChild(setup, state_->pid);
  state_->ended = err != 0;
  if (err != 0) return err;
  // Put in the job before it has had a moment to start anything of its own.
  if (HANDLE job = KillingJob()) {
    HANDLE process =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(state_->pid));
    if (process && AssignProcessToJobObject(job, process))
      state_->job = job;
    else
      CloseHandle(job);
    if (process) CloseHandle(process);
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
