// The services on Windows where Windows differs from POSIX in ways that would
// damage data or send programs the wrong way: files open in binary mode, a
// rename replaces the old file, offsets and lengths past 2 GiB, directories
// and files with a second name as the directory index and the link check see
// them, the hidden and system attributes, PE programs beside DOS ones, COMSPEC
// naming cmd.exe, and keys from the console with their DOS scan codes.

#include <direct.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "directory_lock.h"
#include "dos_names.h"
#include "dos_services.h"
#include "file_channels.h"
#include "file_search.h"
#include "host_file.h"
#include "host_path.h"
#include "keyboard.h"
#include "run_errors.h"
#include "scratch_dir.h"
#include "terminal_display.h"
#include "terminal_size.h"
#include "text_screen.h"
#include "whole_file.h"
#include "win_text.h"

using testsupport::ReadFile;
using testsupport::WriteFile;
using namespace std::string_literals;

namespace {

class WinFiles : public testing::Test {
 protected:
  testsupport::ScratchCurrentDir dir_;
  dos::FileChannels channels_;
};

TEST_F(WinFiles, EveryByteGoesThroughAsItIs) {
  // CR, LF, Ctrl-Z and a zero byte: text mode would add, drop or stop at them.
  const std::string bytes =
      "A\r\nB\nC\x1a"
      "D\0E\r"s;
  channels_.OpenBinary("BYTES.BIN", 1);
  channels_.WriteAt(1, 1, bytes);
  channels_.Close(1);
  EXPECT_EQ(ReadFile("BYTES.BIN"), bytes);
  channels_.OpenBinary("BYTES.BIN", 1);
  EXPECT_EQ(channels_.Length(1), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(channels_.ReadAt(1, 1, bytes.size()), bytes);
  channels_.Close(1);

  channels_.OpenOutput("LINES.TXT", 2);
  channels_.WriteTextLine(2, "one");
  channels_.WriteTextLine(2, "two\x1a");
  channels_.Close(2);
  EXPECT_EQ(ReadFile("LINES.TXT"), "one\r\ntwo\x1a\r\n");

  // The C library's own opens are binary too (stdio, as the tools use it).
  std::FILE* f = std::fopen("STDIO.BIN", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("x\ny", f);
  std::fclose(f);
  EXPECT_EQ(ReadFile("STDIO.BIN"), "x\ny");
}

TEST_F(WinFiles, AnOutputFileReplacesTheOldOneAndLeavesNoTemporary) {
  WriteFile("OLD.TXT", "the old text, longer than the new one");
  channels_.OpenOutput("OLD.TXT", 1);
  channels_.WriteTextLine(1, "new");
  channels_.Close(1);
  EXPECT_EQ(ReadFile("OLD.TXT"), "new\r\n");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(WinFiles, RenameReplacesUnlessTheNewNameMustBeFree) {
  WriteFile("A.TXT", "a");
  WriteFile("B.TXT", "b");
  EXPECT_EQ(dos::RenameWithoutReplacing("A.TXT", "B.TXT"), EEXIST);
  EXPECT_EQ(ReadFile("B.TXT"), "b");
  ASSERT_EQ(std::rename("A.TXT", "B.TXT"), 0);
  EXPECT_EQ(ReadFile("B.TXT"), "a");
  EXPECT_FALSE(std::filesystem::exists("A.TXT"));
}

// A read-only file is refused as DOS refuses it (Permission denied, 70) and
// stays as it was; hidden and system attributes stay with the name.
TEST_F(WinFiles, WholeFilesRefuseReadOnlyAndKeepHiddenAndSystem) {
  WriteFile("LOCKED.TXT", "kept");
  ASSERT_TRUE(SetFileAttributesW(L"LOCKED.TXT", FILE_ATTRIBUTE_READONLY));
  try {
    channels_.OpenOutput("LOCKED.TXT", 1);
    ADD_FAILURE() << "a read-only file was opened for output";
  } catch (const dos::RunTimeFault& f) {
    EXPECT_EQ(f.number, 70);
  }
  EXPECT_EQ(dos::WriteWholeFile("LOCKED.TXT", "new"), EACCES);
  SetFileAttributesW(L"LOCKED.TXT", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFile("LOCKED.TXT"), "kept");

  WriteFile("HIDDEN.TXT", "old");
  ASSERT_TRUE(SetFileAttributesW(L"HIDDEN.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  if (!(GetFileAttributesW(L"HIDDEN.TXT") & FILE_ATTRIBUTE_HIDDEN))
    GTEST_SKIP() << "this file system keeps no DOS attributes";
  ASSERT_EQ(dos::WriteWholeFile("HIDDEN.TXT", "new"), 0);
  EXPECT_EQ(ReadFile("HIDDEN.TXT"), "new");
  EXPECT_EQ(GetFileAttributesW(L"HIDDEN.TXT") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  // A file not committed leaves neither itself nor a change behind.
  {
    dos::WholeFile w;
    ASSERT_EQ(w.Begin("LOCKED.TXT"), 0);
    ASSERT_EQ(_write(w.fd(), "x", 1), 1);
  }
  EXPECT_EQ(ReadFile("LOCKED.TXT"), "kept");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

// One hold on a directory, whatever path names it; another owner (here
// another thread: a mutex may be taken again by the thread that owns it)
// waits until it is let go.
TEST_F(WinFiles, OneHoldOnADirectoryByEveryPathToIt) {
  ASSERT_EQ(_mkdir("DOOM"), 0);
  dos::DirectoryLock held;
  ASSERT_EQ(dos::TryLockDirectory("DOOM", held), 0);
  auto other = [](const std::string& path) {
    int err = -1;
    std::thread([&] {
      dos::DirectoryLock lock;
      err = dos::TryLockDirectory(path.c_str(), lock);
      if (err == 0) dos::UnlockDirectory(lock);
    }).join();
    return err;
  };
  std::string absolute = std::filesystem::absolute("doom").string();
  EXPECT_EQ(other("DOOM"), EWOULDBLOCK);
  EXPECT_EQ(other(absolute), EWOULDBLOCK);
  EXPECT_EQ(other("DOOM\\..\\doom\\"), EWOULDBLOCK);
  EXPECT_EQ(other("."), 0);  // another directory
  dos::UnlockDirectory(held);
  EXPECT_EQ(other("DOOM"), 0);
  EXPECT_NE(other("NOWHERE"), 0);
}

// What tells a listing still holds: the same directory by every path to it,
// another one apart, no file taken for a directory.
TEST_F(WinFiles, ADirectorysStampIsTheSameByEveryPathToIt) {
  ASSERT_EQ(_mkdir("DOOM"), 0);
  WriteFile("DOOM.EXE", "MZ");
  dos::DirectoryStamp doom, again, other, file;
  ASSERT_TRUE(dos::StampDirectory("DOOM", doom));
  for (const std::string& path :
       {std::filesystem::absolute("doom").string(), "DOOM\\..\\doom\\"s, "DOOM/."s}) {
    ASSERT_TRUE(dos::StampDirectory(path, again)) << path;
    EXPECT_EQ(again.device, doom.device) << path;
    EXPECT_EQ(again.inode, doom.inode) << path;
    EXPECT_EQ(again.modified_ns, doom.modified_ns) << path;
  }
  ASSERT_TRUE(dos::StampDirectory(".", other));
  EXPECT_NE(other.inode, doom.inode);
  EXPECT_FALSE(dos::StampDirectory("DOOM.EXE", file));
  EXPECT_FALSE(dos::StampDirectory("NOWHERE", file));
}

// One file by every name and path to it, two files never, though the C
// library's stat gives both inode 0.
TEST_F(WinFiles, OneFileIsTheSameByEveryPathAndTwoFilesAreNot) {
  WriteFile("DOOM.EXE", "MZ");
  WriteFile("KQ-11.DEH", "MZ");
  ASSERT_TRUE(CreateHardLinkW(L"SECOND.EXE", L"DOOM.EXE", nullptr));
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"DOOM.EXE", "DOOM.EXE", true},
      {"DOOM.EXE", "doom.exe", true},
      {"DOOM.EXE", std::filesystem::absolute("DOOM.EXE").string(), true},
      {"DOOM.EXE", ".\\DOOM.EXE", true},
      {"DOOM.EXE", "SECOND.EXE", true},
      {"DOOM.EXE", "KQ-11.DEH", false},
      {"DOOM.EXE", "NOWHERE.EXE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dos::SameHostFile(c.a, c.b), c.same) << c.a << " " << c.b;
}

// A path with a drive letter names that drive's file, whatever drive is
// current (here another, when there is one: Wine's Z:); a drive that is not
// there is error 68, as on DOS.
TEST_F(WinFiles, ADriveLetterNamesItsDrive) {
  WriteFile("KQ-18.STR", "table");
  const std::string here = dos::HostPathText(std::filesystem::current_path());
  ASSERT_EQ(here[1], ':') << here;
  std::string lower = here;
  lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  std::string slashed = here;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  char other = 0;
  for (char d = 'Z'; d > 'C' && other == 0; --d)
    if (d != here[0] && dos::DriveRoot(d)) other = d;
  const std::filesystem::path old = std::filesystem::current_path();
  if (other != 0) std::filesystem::current_path(std::string(1, other) + ":\\");
  for (const std::string& name :
       {here + "\\KQ-18.STR", lower + "\\kq-18.str", slashed + "/KQ-18.STR"}) {
    dos::HostFile file = dos::ResolveFile(name);
    EXPECT_TRUE(file.exists) << name << " from " << other;
    EXPECT_EQ(dos::ReadWholeFile(file.path).bytes, "table") << name;
  }
  std::filesystem::current_path(old);
  char missing = 0;
  for (char d = 'Y'; d > 'C' && missing == 0; --d)
    if (!dos::DriveRoot(d)) missing = d;
  ASSERT_NE(missing, 0);
  try {
    dos::ResolveFile(std::string(1, missing) + ":\\KQ-18.STR");
    ADD_FAILURE() << "no error for drive " << missing;
  } catch (const dos::RunTimeFault& fault) {
    EXPECT_EQ(fault.number, 68);
  }
}

// Every program carries its name and the project's version, as Explorer's
// Details page shows them.
TEST(WinPrograms, EachCarriesItsVersionInformation) {
  int programs = 0;
  for (const char* dir : {VOSKAR_BUILT_BIN, VOSKAR_BUILT_TOOLS}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".exe") continue;
      ++programs;
      const std::wstring path = e.path().wstring();
      SCOPED_TRACE(e.path().filename().string());
      DWORD ignored = 0;
      DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
      ASSERT_GT(size, 0u);
      std::vector<char> info(size);
      ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
      auto value = [&info](const wchar_t* name) {
        std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* text = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length))
          return std::string();
        return dos_win::Narrow(std::wstring_view(text, length > 0 ? length - 1 : 0));
      };
      EXPECT_EQ(value(L"FileVersion"), VOSKAR_VERSION);
      EXPECT_EQ(value(L"ProductName"), "Voskar TC");
      EXPECT_EQ(value(L"OriginalFilename"), e.path().filename().string());
      VS_FIXEDFILEINFO* fixed = nullptr;
      UINT length = 0;
      ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
      EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    }
  }
  EXPECT_GE(programs, 8);  // voskar, kelpo, kelpotab, dosshell, mkdemo, the stand-ins
}

// A file with a second name is written through neither.
TEST_F(WinFiles, AFileWithASecondNameIsLinkedByBoth) {
  WriteFile("DOOM.EXE", "MZ");
  EXPECT_FALSE(dos::LinkedEntry("DOOM.EXE"));
  ASSERT_TRUE(CreateHardLinkW(L"OTHER.EXE", L"DOOM.EXE", nullptr));
  EXPECT_TRUE(dos::LinkedEntry("DOOM.EXE"));
  EXPECT_TRUE(dos::LinkedEntry("OTHER.EXE"));
  ASSERT_TRUE(DeleteFileW(L"OTHER.EXE"));
  EXPECT_FALSE(dos::LinkedEntry("DOOM.EXE"));
}

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

// DOOM.EXE as a symbolic link (a reparse point) to a file elsewhere: kelpo's
// one opening of it refuses it without following it, and the whole-file
// writer replaces the link itself, never writing the file it leads to.
TEST_F(WinFiles, DoomExeAsASymbolicLinkIsNeverFollowed) {
  std::filesystem::create_directory("OUTSIDE");
  WriteFile("OUTSIDE/VICTIM.EXE", "MZ victim");
  const std::wstring victim = std::filesystem::absolute("OUTSIDE/VICTIM.EXE").wstring();
  if (!CreateSymbolicLinkW(L"DOOM.EXE", victim.c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "no symbolic link can be made here (error " << GetLastError() << ")";
  // Wine makes a link of its host's, which it may not show as a reparse point.
  DWORD attrs = GetFileAttributesW(L"DOOM.EXE");
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "the symbolic link made here is no reparse point (attributes " << attrs << ")";
  EXPECT_TRUE(dos::LinkedEntry("DOOM.EXE"));
  EXPECT_FALSE(channels_.OpenBinaryOfItsOwn("DOOM.EXE", 2));
  EXPECT_EQ(dos::WriteWholeFile("DOOM.EXE", "MZ new"), 0);
  EXPECT_EQ(ReadFile("OUTSIDE/VICTIM.EXE"), "MZ victim");
  EXPECT_EQ(ReadFile("DOOM.EXE"), "MZ new");
  EXPECT_FALSE(dos::LinkedEntry("DOOM.EXE"));
}

// kelpo's lock of DOOM.EXE: a second holder is kept out, while reading and
// writing the file's bytes, which a lock on the data itself would refuse, go on.
TEST_F(WinFiles, AFileLockKeepsOutASecondHolderNotItsReadersAndWriters) {
  WriteFile("DOOM.EXE", "MZ the program");
  channels_.OpenBinary("DOOM.EXE", 1);
  ASSERT_TRUE(channels_.Lock(1));
  dos::FileChannels other;
  other.OpenBinary("DOOM.EXE", 1);
  EXPECT_FALSE(other.Lock(1));
  EXPECT_EQ(other.ReadAt(1, 1, 2), "MZ");
  other.WriteAt(1, 4, "THE");
  other.Close(1);
  channels_.Close(1);
  EXPECT_EQ(ReadFile("DOOM.EXE"), "MZ THE program");
  other.OpenBinary("DOOM.EXE", 1);
  EXPECT_TRUE(other.Lock(1));
  other.Close(1);
}

TEST_F(WinFiles, PositionsAndLengthsPastTwoGigabytes) {
  // Sparse where the file system allows it, so the test takes no disk space.
  HANDLE h = CreateFileW(L"BIG.BIN", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD ignored;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  CloseHandle(h);

  const std::int64_t past = (std::int64_t{3} << 30) + 7;  // 3 GiB and a little
  channels_.OpenBinary("BIG.BIN", 1);
  channels_.WriteAt(1, past, "end");
  channels_.Close(1);
  EXPECT_EQ(std::filesystem::file_size("BIG.BIN"), static_cast<std::uintmax_t>(past + 2));
  channels_.OpenBinary("BIG.BIN", 1);
  EXPECT_EQ(channels_.Length(1), past + 2);
  EXPECT_EQ(channels_.ReadAt(1, past - 1, 5), "\0end\0"s);
  EXPECT_EQ(channels_.Position(1), past + 3);
  channels_.Close(1);
}

// The programs' code page is UTF-8 (their manifest): a directory name outside
// ASCII is one name to the C library and to the Win32 API.
TEST_F(WinFiles, NamesOutsideAsciiAreTheSameToEveryCall) {
  EXPECT_EQ(GetACP(), 65001u);
  const std::string dir = "J\xc3\xb6rg";  // Jörg in UTF-8
  ASSERT_EQ(_mkdir(dir.c_str()), 0);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  channels_.OpenOutput("NOTE.TXT", 1);
  channels_.WriteTextLine(1, "here");
  channels_.Close(1);
  ASSERT_TRUE(SetCurrentDirectoryW(L".."));
  EXPECT_NE(GetFileAttributesW(L"J\u00f6rg\\NOTE.TXT"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadFile(std::filesystem::path(L"J\u00f6rg\\NOTE.TXT")), "here\r\n");
}

TEST_F(WinFiles, HiddenAndSystemFilesAreNeverFound) {
  WriteFile("SECRET.DAT", "h");
  WriteFile("SYSTEM.DAT", "s");
  WriteFile("PLAIN.DAT", "p");
  ASSERT_TRUE(SetFileAttributesW(L"SECRET.DAT", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(L"SYSTEM.DAT", FILE_ATTRIBUTE_SYSTEM));
  if (!(GetFileAttributesW(L"SECRET.DAT") & FILE_ATTRIBUTE_HIDDEN))
    GTEST_SKIP() << "this file system keeps no DOS attributes";
  EXPECT_EQ(dos::FindFirstName("SECRET.DAT"), "");
  EXPECT_EQ(dos::FindFirstName("SYSTEM.DAT"), "");
  EXPECT_EQ(dos::FindFirstName("*.DAT"), "PLAIN.DAT");
}

TEST_F(WinFiles, ProgramsAreToldByTheirHeaders) {
  // This test program is a PE image; a DOS program starts with "MZ" alone.
  std::string self = dos::OwnDirectory() + "/" + dos::ExecutableName("win_services_test");
  EXPECT_TRUE(dos::IsNativeProgram(self)) << self;
  std::string dos_exe = "MZ" + std::string(62, '\0');
  dos_exe[60] = 64;  // a new-header offset with no "PE" at it
  WriteFile("DOSPROG.EXE", dos_exe + "NE\0\0"s);
  WriteFile("TINY.COM", "MZ");
  WriteFile("TEXT.EXE", "hello");
  EXPECT_FALSE(dos::IsNativeProgram("DOSPROG.EXE"));
  EXPECT_FALSE(dos::IsNativeProgram("TINY.COM"));
  EXPECT_FALSE(dos::IsNativeProgram("TEXT.EXE"));
  EXPECT_EQ(dos::ExecutableName("dosshell"), "dosshell.exe");
  EXPECT_EQ(dos::PathListSeparator(), ';');
}

TEST(WinComspec, TheSystemsCmdGivesWayToTheOwnInterpreter) {
  const char* old = std::getenv("COMSPEC");
  std::string saved = old ? old : "";
  struct Case {
    const char* comspec;
    std::string chosen;
  } const cases[] = {
      {"C:\\Windows\\system32\\cmd.exe", ""},
      {"C:\\WINDOWS\\SYSTEM32\\CMD.EXE", ""},
      {"cmd", ""},
      {"C:\\TOOLS\\4DOS.EXE", "C:\\TOOLS\\4DOS.EXE"},
      {"D:/dos/command.com", "D:/dos/command.com"},
  };
  for (const Case& c : cases) {
    _putenv_s("COMSPEC", c.comspec);
    EXPECT_EQ(dos::ComspecInterpreter(), c.chosen) << c.comspec;
  }
  _putenv_s("COMSPEC", saved.c_str());
}

// The paths handed to the wide calls of the system: short ones as they are,
// long ones absolute with "\\?\" before them (and then no "/" or ".."), so
// that no limit of 260 characters applies, whatever the system's setting.
TEST(WinLongPaths, PastTheLimitThePathsGoToTheSystemWithTheirPrefix) {
  const std::string long_name(240, 'a');
  const std::wstring wide_long_name(240, L'a');
  struct Case {
    std::string given;
    std::wstring handed;
  } const cases[] = {
      {"DOOM.EXE", L"DOOM.EXE"},
      {"C:/GAMES/DOOM/DOOM.EXE", L"C:/GAMES/DOOM/DOOM.EXE"},
      {"C:\\" + long_name + "\\DOOM.EXE", L"\\\\?\\C:\\" + wide_long_name + L"\\DOOM.EXE"},
      // The temporary beside a file in a folder just short of the limit.
      {"C:\\" + std::string(243, 'd') + "\\.DOOM.EXE.1a2b3c",
       L"\\\\?\\C:\\" + std::wstring(243, L'd') + L"\\.DOOM.EXE.1a2b3c"},
      {"C:/" + long_name + "/x/../DOOM.EXE", L"\\\\?\\C:\\" + wide_long_name + L"\\DOOM.EXE"},
      {"\\\\server\\share\\" + long_name, L"\\\\?\\UNC\\server\\share\\" + wide_long_name},
      {"\\\\?\\C:\\" + long_name, L"\\\\?\\C:\\" + wide_long_name},
      {"C:\\J\xc3\xb6rg\\" + long_name, L"\\\\?\\C:\\J\u00f6rg\\" + wide_long_name},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_win::WidePath(c.given), c.handed) << c.given;
    EXPECT_EQ(dos::HostPath(c.given).wstring(), c.handed) << c.given;
  }
  // A relative name is as long as the current directory makes it.
  wchar_t cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  ASSERT_GT(n, 0u);
  std::string relative(dos_win::kLongPath, 'r');
  std::wstring handed = dos_win::WidePath(relative);
  EXPECT_TRUE(handed.starts_with(L"\\\\?\\")) << relative;
  EXPECT_TRUE(handed.ends_with(std::wstring(dos_win::kLongPath, L'r')));
  // The programs' strings never show the prefix.
  EXPECT_EQ(dos::HostPathText(dos::HostPath("C:\\" + long_name)), "C:\\" + long_name);
}

// Files are made, written whole (through a temporary beside them), listed,
// renamed, read and removed in a folder whose path is past 260 characters.
// (The C++ library of MinGW lists no folder past that length: its directory
// iteration stops at MAX_PATH, whatever the path given.)
TEST(WinLongPaths, FilesInAFolderPastTheLimit) {
  testsupport::ScratchDir d;
  std::string dir = dos::HostPathText(d.Path());
  std::vector<std::string> dirs;
  for (int i = 0; dir.size() < 300; ++i) {
    dir += "\\folder-of-a-long-path-" + std::to_string(i);
    dirs.push_back(dir);
  }
  std::error_code ec;
  ASSERT_TRUE(std::filesystem::create_directories(dos::HostPath(dir), ec)) << ec.message();
  std::string file = dir + "\\DOOM.EXE", moved = dir + "\\DOOMEXE.EXE";
  ASSERT_EQ(dos::WriteWholeFile(file, "doom"), 0);
  ASSERT_EQ(dos::WriteWholeFile(file, "doom 1.2"), 0);  // replaced: a temporary beside it
  EXPECT_EQ(dos::ReadWholeFile(file).bytes, "doom 1.2");
  EXPECT_EQ(dos::ListDirectory(dir), (std::vector<std::string>{".", "..", "DOOM.EXE"}));
  EXPECT_EQ(dos::RenameWithoutReplacing(file, moved), 0);
  EXPECT_FALSE(std::filesystem::exists(dos::HostPath(file), ec));
  EXPECT_EQ(dos::ReadWholeFile(moved).bytes, "doom 1.2");
  EXPECT_TRUE(std::filesystem::remove(dos::HostPath(moved), ec)) << ec.message();
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
    EXPECT_TRUE(std::filesystem::remove(dos::HostPath(*it), ec)) << *it << ": " << ec.message();
}

TEST(WinGlyphs, ThePcCharactersOfTheConsole) {
  struct Case {
    unsigned char ch;
    const char* glyph;
  } const cases[] = {
      {0, " "},   {1, "☺"},   {13, "♪"},  {31, "▼"},  {'A', "A"}, {127, "⌂"}, {128, "Ç"},
      {176, "░"}, {196, "─"}, {201, "╔"}, {219, "█"}, {224, "α"}, {254, "■"}, {255, " "},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::Cp437Glyph(c.ch), c.glyph) << int(c.ch);
}

// Key events written into the console's input come out as DOS key texts:
// a character, or a zero byte and the scan code.
TEST(WinKeyboard, ConsoleKeysWithTheirScanCodes) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) GTEST_SKIP() << "no console";
  FlushConsoleInputBuffer(in);
  auto key = [](wchar_t ch, WORD scan) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = TRUE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualScanCode = scan;
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    return r;
  };
  INPUT_RECORD records[] = {key(L'2', 0x03), key(0, 0x48),     key(0, 0x3B), key(L'\x1b', 0x01),
                            key(0, 0x58),    key(L'\r', 0x1C), key(0, 0x2A) /* Shift alone */};
  DWORD written;
  ASSERT_TRUE(WriteConsoleInputW(in, records, sizeof records / sizeof records[0], &written));
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(in), 0);
  dos::Keyboard keyboard(fd);
  EXPECT_EQ(keyboard.Poll(), "2");
  EXPECT_EQ(keyboard.Poll(), "\0H"s);     // Up
  EXPECT_EQ(keyboard.Poll(), "\0;"s);     // F1
  EXPECT_EQ(keyboard.Poll(), "\x1b");     // Escape, at once
  EXPECT_EQ(keyboard.Poll(), "\0\x86"s);  // F12
  EXPECT_EQ(keyboard.Poll(), "\r");
  EXPECT_EQ(keyboard.Poll(), "");
  _close(fd);
}

// Alt held with a key gives the extended key a terminal's Escape and that
// key give on Linux (so Alt+1 and Alt+2 are no menu keys); AltGr, which the
// console reports as right Alt with left Ctrl, types its character.
TEST(WinKeyboard, AltWithAKeyIsTheExtendedKeyAsOnLinux) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) GTEST_SKIP() << "no console";
  FlushConsoleInputBuffer(in);
  auto key = [](wchar_t ch, WORD scan, DWORD state) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = TRUE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualScanCode = scan;
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    r.Event.KeyEvent.dwControlKeyState = state;
    return r;
  };
  INPUT_RECORD records[] = {key(L'1', 0x02, LEFT_ALT_PRESSED), key(L'2', 0x03, RIGHT_ALT_PRESSED),
                            key(L'q', 0x10, LEFT_ALT_PRESSED),
                            key(L'@', 0x10, RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED),
                            key(L'2', 0x03, 0)};
  DWORD written;
  ASSERT_TRUE(WriteConsoleInputW(in, records, sizeof records / sizeof records[0], &written));
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(in), 0);
  dos::Keyboard keyboard(fd);
  EXPECT_EQ(keyboard.Poll(), "\0\x78"s);  // Alt+1
  EXPECT_EQ(keyboard.Poll(), "\0\x79"s);  // Alt+2
  EXPECT_EQ(keyboard.Poll(), "\0\x10"s);  // Alt+Q
  EXPECT_EQ(keyboard.Poll(), "@");        // AltGr
  EXPECT_EQ(keyboard.Poll(), "2");
  EXPECT_EQ(keyboard.Poll(), "");
  _close(fd);
}

// Ctrl-C while a command runs is noted by the run's one console control
// handler and left to the command: this process goes on, command after
// command, each seeing only its own interrupt.
TEST(WinConsoleControl, CtrlCDuringEachCommandIsNotedAndTheRunGoesOn) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) GTEST_SKIP() << "no console";
  CloseHandle(in);
  for (int command = 1; command <= 3; ++command) {
    SCOPED_TRACE(command);
    dos::InterruptsToCommand interrupts;
    EXPECT_FALSE(interrupts.Interrupted());
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    // The console calls the handler on a thread of its own.
    for (int i = 0; i < 1000 && !interrupts.Interrupted(); ++i) Sleep(5);
    EXPECT_TRUE(interrupts.Interrupted());
  }
}

// What a person sees: the cells of the console window and its cursor, read
// back after the screen is drawn through the Console API.
class WinConsole : public testing::Test {
 protected:
  // The console itself, whatever the test's output goes to.
  void SetUp() override {
    out_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out_ == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out_, &info))
      GTEST_SKIP() << "no console";
    origin_ = {info.srWindow.Left, info.srWindow.Top};
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(out_), 0);
  }
  void TearDown() override {
    if (fd_ >= 0) _close(fd_);
  }

  // The characters (as UTF-8) and attributes of row 1..25, columns 1..80.
  std::string Row(int row) {
    CHAR_INFO cells[80];
    SMALL_RECT where{origin_.X, static_cast<SHORT>(origin_.Y + row - 1),
                     static_cast<SHORT>(origin_.X + 79), static_cast<SHORT>(origin_.Y + row - 1)};
    ReadConsoleOutputW(out_, cells, COORD{80, 1}, COORD{0, 0}, &where);
    std::wstring text;
    for (const CHAR_INFO& c : cells) text += c.Char.UnicodeChar;
    std::string out(text.size() * 4, '\0');
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n));
    return out.substr(0, out.find_last_not_of(' ') + 1);
  }
  WORD Attribute(int row, int col) {
    WORD attr = 0;
    DWORD n;
    ReadConsoleOutputAttribute(
        out_, &attr, 1,
        COORD{static_cast<SHORT>(origin_.X + col - 1), static_cast<SHORT>(origin_.Y + row - 1)},
        &n);
    return attr;
  }
  COORD Cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(out_, &info);
    return {static_cast<SHORT>(info.dwCursorPosition.X - origin_.X + 1),
            static_cast<SHORT>(info.dwCursorPosition.Y - origin_.Y + 1)};
  }

  HANDLE out_ = INVALID_HANDLE_VALUE;
  int fd_ = -1;
  COORD origin_{};
};

TEST_F(WinConsole, CellsColoursAndCursorAsTheScreenHasThem) {
  dos::TextScreen screen;
  dos::TerminalDisplay display(fd_, true);
  screen.Clear();
  screen.SetColor(14);
  screen.PrintText("\xc9\xcd\xbb Menu \x01");
  screen.MoveCursor(3, 5);
  screen.SetColor(9);
  screen.PrintText("1) Install");
  screen.MoveCursor(25, 79);  // column 80 would scroll the screen
  screen.SetColor(7);
  screen.PrintText("!");
  screen.MoveCursor(10, 20);
  display.Render(screen);
  EXPECT_EQ(Row(1), "╔═╗ Menu ☺");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "    1) Install");
  EXPECT_EQ(Row(25), std::string(78, ' ') + "!");
  EXPECT_EQ(Attribute(1, 1), 14);
  EXPECT_EQ(Attribute(3, 5), 9);
  EXPECT_EQ(Attribute(25, 79), 7);
  COORD at = Cursor();
  EXPECT_EQ(at.Y, 10);
  EXPECT_EQ(at.X, 20);

  // Only what changed is drawn: a cell another program wrote stays, once
  // the display has been told to forget nothing.
  DWORD n;
  WriteConsoleOutputCharacterW(
      out_, L"X", 1, COORD{static_cast<SHORT>(origin_.X + 39), static_cast<SHORT>(origin_.Y + 5)},
      &n);
  screen.MoveCursor(3, 5);
  screen.PrintText("2");
  display.Render(screen);
  EXPECT_EQ(Row(3), "    2) Install");
  EXPECT_EQ(Row(6), std::string(39, ' ') + "X");
}

// The console's size is its window's, where the screen is drawn. (Wine's
// console on a terminal tells its own window height, not the terminal's.)
TEST_F(WinConsole, SizeIsTheWindows) {
  std::optional<dos::TerminalSize> size = dos::QueryTerminalSize(fd_);
  ASSERT_TRUE(size);
  EXPECT_GE(size->rows, 25);
  EXPECT_EQ(size->cols, 80);
  EXPECT_FALSE(dos::QueryTerminalSize(_fileno(std::tmpfile())));
}

TEST_F(WinConsole, ScrollingMovesTheRowsUp) {
  dos::TextScreen screen;
  dos::TerminalDisplay display(fd_, true);
  screen.Clear();
  for (int i = 1; i <= 25; ++i) screen.PrintLine("line " + std::to_string(i));
  display.Render(screen);
  EXPECT_EQ(Row(1), "line 2");
  EXPECT_EQ(Row(24), "line 25");
  EXPECT_EQ(Row(25), "");
  screen.PrintLine("line 26");
  display.Render(screen);
  EXPECT_EQ(Row(1), "line 3");
  EXPECT_EQ(Row(24), "line 26");
}

}  // namespace
