// A run's session on Windows, as voskar.exe opens it and dosshell.exe uses
// it: the DOS tools of the run share one DOSBox (the stand-in dosbox.exe in
// its loop mode), which rests between them with every thread suspended, and
// which ends with the session.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "dos_session.h"
#include "host_path.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The running processes whose program file is named `exe`.
std::vector<DWORD> ProcessesNamed(const std::wstring& exe) {
  std::vector<DWORD> found;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    if (_wcsicmp(e.szExeFile, exe.c_str()) == 0) found.push_back(e.th32ProcessID);
  CloseHandle(snap);
  return found;
}

// The suspend counts of a process's threads, each looked at and left as it was.
std::vector<DWORD> SuspendCounts(DWORD pid) {
  std::vector<DWORD> counts;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t)) {
    if (t.th32OwnerProcessID != pid) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, t.th32ThreadID);
    if (!thread) continue;
    DWORD before = SuspendThread(thread);
    ResumeThread(thread);
    CloseHandle(thread);
    counts.push_back(before);
  }
  CloseHandle(snap);
  return counts;
}

int RunDosshell(const fs::path& cwd, const std::string& line) {
  dos::ChildSetup setup;
  setup.argv = {std::string(VOSKAR_STAGE_BIN) + "/dosshell.exe", "/C", line};
  setup.cwd = dos::HostPathText(cwd);
  setup.output = dos::HostPathText(cwd / "out.txt");
  pid_t pid = 0;
  EXPECT_EQ(dos::StartChild(setup, pid), 0);
  return dos::WaitChild(pid).status;
}

TEST(WinSession, ToolsShareOneDosBoxThatRestsSuspendedAndEndsWithTheSession) {
  testsupport::ScratchDir dir;
  // The stand-in under a name of this test's own, so that its process is told apart.
  const std::wstring exe = L"dosbox-rest-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  const fs::path box = dir.Path() / exe;
  fs::copy_file(FAKE_DOSBOX, box);
  fs::create_directory(dir / "doom");
  std::string dos_program = "MZ" + std::string(62, '\0');  // a DOS header alone
  testsupport::WriteFile(dir / "doom" / "TOOL.EXE", dos_program);
  dos::SetEnvironment("VOSKAR_DOSBOX", dos::HostPathText(box));
  dos::SetEnvironment("FAKE_DOSBOX_STATUS", "7");

  dos::OpenSession();
  for (int command = 1; command <= 3; ++command) {
    SCOPED_TRACE(command);
    EXPECT_EQ(RunDosshell(dir / "doom", "TOOL -x"), 7);
    std::vector<DWORD> boxes = ProcessesNamed(exe);
    ASSERT_EQ(boxes.size(), 1u);
    std::vector<DWORD> counts = SuspendCounts(boxes[0]);
    ASSERT_FALSE(counts.empty());
    for (DWORD count : counts) EXPECT_GE(count, 1u) << "a thread of DOSBox runs between commands";
  }
  std::string log = testsupport::ReadFile(dir / "starts.log");
  std::size_t starts = 0, runs = 0;
  for (std::size_t at = 0; (at = log.find("start ", at)) != std::string::npos; ++at) ++starts;
  for (std::size_t at = 0; (at = log.find("run C:\\TOOL.EXE -x", at)) != std::string::npos; ++at)
    ++runs;
  EXPECT_EQ(starts, 1u) << log;
  EXPECT_EQ(runs, 3u) << log;

  std::vector<DWORD> boxes = ProcessesNamed(exe);
  ASSERT_EQ(boxes.size(), 1u);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, boxes[0]);
  dos::CloseSession();
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0) << "DOSBox outlived the session";
  CloseHandle(process);
}

}  // namespace
