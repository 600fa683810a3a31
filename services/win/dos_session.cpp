// Sessions on Windows: none yet, so that each DOS tool works alone. A worker
// of its own runs as the child process is started there.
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
};

LoneWorker::LoneWorker() = default;

LoneWorker::~LoneWorker() {
  if (state_ && !state_->ended) Stop();
}

int LoneWorker::Start(const ChildSetup& setup) {
  state_ = std::make_unique<State>();
  int err = StartChild(setup, state_->pid);
  state_->ended = err != 0;
  return err;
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
  if (state_->ended) return;
  StopChild(state_->pid);
  state_->ended = true;
}

void EndNotByItself(bool) {
  std::cout.flush();
  std::fflush(nullptr);
  ExitProcess(0xC000013A);
}

}  // namespace dos
