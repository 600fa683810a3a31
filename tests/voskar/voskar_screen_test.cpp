// voskar on a real pseudo-terminal: the start-up checks, the main screen in
// each state, the help page, the menu keys and how the run ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ascii.h"
#include "doom_fixture.h"
#include "help_page.h"
#include "main_screen.h"
#include "tmux_session.h"

using ptytest::Program;
using ptytest::ScratchDir;
using ptytest::ScreenShot;
using ptytest::TmuxSession;
using voskartest::Bin;
using voskartest::DoomDir;
namespace fs = std::filesystem;

namespace {

// voskar's exit status when it ends on a refusal.
constexpr int kRefused = 1;

// Every text of the main screen, in its place and colour; all other rows blank.
void ExpectMainScreen(const ScreenShot& s, bool installed, int version, char item2, char item3) {
  // The expected rows and colours come from the same list, so the colour loop and the row loop
  // below cannot disagree about what belongs on the screen. The first loop looks at cells that
  // carry text; the second covers all 25 rows, blank ones included, and so catches stray text as
  // well.
  const std::vector<voskartest::ScreenText> texts =
      voskartest::MainScreenTexts(installed, version, item2, item3);
  // A run's colour is one character per column: a text of five characters in colour '7' must read
  // back as "77777".
  for (const voskartest::ScreenText& t : texts)
    EXPECT_EQ(s.Colours(t.row, t.col, static_cast<int>(t.text.size())),
              std::string(t.text.size(), t.colour))
        << "colour of \"" << t.text << "\"\n"
        << s.Dump();
  const std::vector<std::string> rows = voskartest::ScreenRows(texts);
  // Screen rows count from 1 and the vector from 0, hence r - 1.
  for (int r = 1; r <= 25; ++r)
    EXPECT_EQ(s.Row(r), rows[static_cast<std::size_t>(r - 1)]) << "row " << r << "\n" << s.Dump();
  EXPECT_EQ(s.CursorRow(), 24);
  EXPECT_EQ(s.CursorCol(), 1);
}

// The last line of the page, and the cursor where the program leaves it to
// wait: the page is drawn whole by then.
bool ShowsMainScreen(const ScreenShot& s) {
  return s.Text(23, 1, 14) == "Once Voskar TC" && s.CursorRow() == 24;
}
// Tells only that the text has arrived, not that the cursor has reached its resting place. A
// caller that goes on to check the cursor must add that condition itself, as the help page test
// does with row 15.
bool ShowsHelp(const ScreenShot& s) {
  return s.Contains("Press a Key");
}

// Takes args by value because the program's path is inserted in front of them. COMSPEC names
// /bin/false, which does nothing but fail, so a command interpreter looked up through that
// variable cannot do any work during a test.
Program Voskar(const ScratchDir& d, std::vector<std::string> args = {}) {
  args.insert(args.begin(), Bin("voskar"));
  return Program(args).In(d.Path()).Env("COMSPEC", "/bin/false");
}

}  // namespace

TEST(VoskarMainScreen, EachStateShowsItsStatusVersionAndDarkItems) {
  // item2 and item3 are the expected colours of the two menu items, '7' for lit and '8' for dark.
  // Without force, item 2 is lit only for a known version, no installation and all conversion
  // files present; item 3 needs an installation with its backups. Version 0 stands for unknown.
  // Force lights both whatever the directory holds, and its argument is accepted here with a
  // leading space and a capital F.
  struct Case {
    const char* what;
    DoomDir dir;
    std::vector<std::string> args;
    bool installed;
    int version;
    char item2, item3;
  } const cases[] = {
      {"not installed, installable", {.version = 1}, {}, false, 1, '7', '8'},
      {"installed", {.version = 2, .installed = true, .backups = true}, {}, true, 2, '8', '7'},
      {"installed, backups missing", {.version = 2, .installed = true}, {}, true, 2, '8', '8'},
      {"version unknown", {.version = 0}, {}, false, 0, '8', '8'},
      {"conversion files missing", {.version = 1, .conversion = false}, {}, false, 1, '8', '8'},
      {"forced", {.version = 0, .conversion = false}, {"/force"}, false, 0, '7', '7'},
      {"forced, installed", {.version = 1, .installed = true}, {" /Force"}, true, 1, '7', '7'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    c.dir.MakeIn(d);
    // The directory has to be filled before this line, since the program makes its start-up checks
    // as soon as it runs.
    TmuxSession t(Voskar(d, c.args));
    ExpectMainScreen(t.WaitFor(ShowsMainScreen, "main screen"), c.installed, c.version, c.item2,
                     c.item3);
    t.Type("4");
    ScreenShot end = t.WaitForExit();
    EXPECT_EQ(end.ExitStatus(), 0);
  }
}

TEST(VoskarMainScreen, HelpPageLineForLineThenAnyKeyRedrawsTheSameScreen) {
  ScratchDir d;
  DoomDir{.version = 1}.MakeIn(d);
  TmuxSession t(Voskar(d));
  ScreenShot first = t.WaitFor(ShowsMainScreen, "main screen");
  const std::vector<std::string>& help = voskartest::HelpPage();
  // "4" is among the keys because on the help page it must only lead back, although on the main
  // screen it ends the program. F1 and Up reach a terminal program as sequences of several bytes,
  // and each must still count as one key.
  for (const char* key : {"F1", "Escape", "4", "Up"}) {
    SCOPED_TRACE(key);
    t.Type("1");
    // The page's text, then the cursor below it: one write, which the
    // terminal may take in two reads.
    ScreenShot h = t.WaitFor(
        [](const ScreenShot& s) { return ShowsHelp(s) && s.CursorRow() == 15; }, "help page");
    for (int r = 1; r <= 25; ++r) {
      // The page fills rows 1 to 14, so help needs at least 14 entries; row 14 is compared with
      // help[13], and rows 15 to 25 must be empty.
      std::string want = r <= 14 ? help[r - 1] : "";
      EXPECT_EQ(h.Trimmed(r), want) << "row " << r;
    }
    EXPECT_EQ(h.Colours(1, 1, 10), "7777777777");
    EXPECT_EQ(h.CursorRow(), 15);
    EXPECT_EQ(h.CursorCol(), 1);
    t.Press(key);
    ScreenShot again = t.WaitFor(ShowsMainScreen, "main screen again");
    // The comparison is with the screen from before the loop, not with the previous round, so
    // small differences cannot add up unnoticed over the four keys.
    EXPECT_EQ(again.Dump(), first.Dump());
  }
  t.Type("4");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
}

TEST(VoskarMenu, OtherKeysDoNothingAndTypeAheadIsTakenInOrder) {
  ScratchDir d;
  DoomDir{.version = 1}.MakeIn(d);
  TmuxSession t(Voskar(d));
  ScreenShot first = t.WaitFor(ShowsMainScreen, "main screen");
  // "3" while nothing is installed (the backups' absence is not the reason):
  // silent; so are cursor keys, function keys, Escape, Enter and letters.
  for (const char* key : {"Up", "F5", "PageDown", "Escape", "Enter", "a", "X", "5"}) t.Press(key);
  // "1" then "4" at once: help page, the "4" ends it, the main screen returns.
  t.Type("14");
  ScreenShot back = t.WaitFor(ShowsMainScreen, "main screen after help");
  EXPECT_EQ(back.Dump(), first.Dump());
  EXPECT_FALSE(back.Ended());
  t.Type("4");
  ScreenShot end = t.WaitForExit();
  EXPECT_EQ(end.ExitStatus(), 0);
  // An empty screen with the cursor at row 1, column 1 shows that the program clears up behind
  // itself when it ends through the menu.
  EXPECT_EQ(end.PlainText(), "");
  EXPECT_EQ(end.CursorRow(), 1);
  EXPECT_EQ(end.CursorCol(), 1);
  // The directory must hold just what it held at the start, with the case of each name kept. The
  // order is by character code: KQ-10.GIF comes before KQ-2.WAD because '1' is less than '2', and
  // the small-letter names come after VOSKAR.TXT.
  EXPECT_EQ(d.Names(), (std::vector<std::string>{
                           "DEHACKED.EXE", "DMADDS.EXE", "DMGRAPH.EXE", "DOOM.EXE", "DOOM.WAD",
                           "KQ-0.WAD", "KQ-10.GIF", "KQ-19.DEH", "KQ-2.WAD", "KQ-3.WAD", "KQ-4.DEH",
                           "KQ-5.GIF", "KQ-6.GIF", "KQ-7.GIF", "KQ-8.GIF", "KQ-9.GIF", "VOSKAR.TXT",
                           "kq-18.str", "kq-20.str"}));
}

TEST(VoskarMenu, DarkItemsCannotBeChosenAndMissingBackupsAreReported) {
  ScratchDir d;
  // Installed but without the backups: both items dark.
  DoomDir{.version = 1, .installed = true}.MakeIn(d);
  TmuxSession t(Voskar(d));
  ScreenShot first = t.WaitFor(ShowsMainScreen, "main screen");
  t.Type("2");  // dark: no installation; row 7 alone says why
  const std::string why = "Voskar TC cannot be installed: it is installed already.";
  ScreenShot told =
      t.WaitFor([&why](const ScreenShot& s) { return s.Trimmed(7) == why; }, "why on row 7");
  for (int r = 1; r <= 25; ++r) {
    if (r != 7) {
      EXPECT_EQ(told.Trimmed(r), first.Trimmed(r)) << r;
    }
  }
  EXPECT_EQ(told.Colours(7, 1, 10), std::string(10, 'f'));
  t.Type("3");  // refused with the message on a cleared screen
  ScreenShot refusal = t.WaitFor(
      [](const ScreenShot& s) {
        return s.Trimmed(1) == "Files nessesary for un-installation are missing";
      },
      "refusal");
  EXPECT_EQ(refusal.Colours(1, 1, 47), std::string(47, '7'));
  EXPECT_EQ(refusal.Trimmed(2),
            "Voskar TC cannot be un-installed: KQ-1.WAD, KQ-11.DEH and 6 more are missing.");
  for (int r = 3; r <= 25; ++r) EXPECT_EQ(refusal.Trimmed(r), "");
  t.Type("4");  // any key, even "4", only leads back
  ScreenShot back = t.WaitFor(ShowsMainScreen, "main screen after refusal");
  EXPECT_EQ(back.Dump(), told.Dump());
  EXPECT_FALSE(back.Ended());
  t.Type("4");
  EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
  EXPECT_FALSE(d.Exists("KQ-1.WAD"));  // nothing was installed
}

// Key 2 while item 2 is dark says why, once, on row 7; nothing else changes,
// and nothing is installed. The files counted are all the installation reads.
TEST(VoskarMenu, Key2OnADarkItemSaysWhyOnRow7) {
  // The reason names at most two files and counts the others: with five missing, two are named and
  // 5 - 2 = 3 are "more". The two-file case lists KQ-9.GIF first but expects KQ-7.GIF first, so
  // the order in the message does not follow the order in removed.
  struct Case {
    const char* label;
    int version;
    std::vector<std::string> removed;
    std::string why;
  } const cases[] = {
      {"unknown version", 0, {}, "Voskar TC cannot be installed: the DOOM version is unknown."},
      {"one file", 1, {"KQ-7.GIF"}, "Voskar TC cannot be installed: KQ-7.GIF is missing."},
      {"two files",
       2,
       {"KQ-9.GIF", "KQ-7.GIF"},
       "Voskar TC cannot be installed: KQ-7.GIF and KQ-9.GIF are missing."},
      {"five files, a string table among them",
       1,
       {"KQ-0.WAD", "KQ-5.GIF", "KQ-6.GIF", "KQ-7.GIF", "KQ-18.STR"},
       "Voskar TC cannot be installed: KQ-0.WAD, KQ-5.GIF and 3 more are missing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir d;
    DoomDir{.version = c.version}.MakeIn(d);
    // The names on disk are raised to capitals before the comparison, so KQ-18.STR in the table
    // finds the file stored as kq-18.str. The removal itself uses the name as it is on disk.
    for (const std::string& name : d.Names())
      if (std::find(c.removed.begin(), c.removed.end(), dos::UpperAscii(name)) != c.removed.end())
        fs::remove(d / name);
    TmuxSession t(Voskar(d));
    ScreenShot first = t.WaitFor(ShowsMainScreen, "main screen");
    t.Type("2");
    ScreenShot told =
        t.WaitFor([&c](const ScreenShot& s) { return s.Trimmed(7) == c.why; }, "why on row 7");
    for (int r = 1; r <= 25; ++r) {
      if (r != 7) {
        EXPECT_EQ(told.Trimmed(r), first.Trimmed(r)) << r;
      }
    }
    // This second "2" arrives while the reason already stands on row 7; the program must still
    // take the "4" after it and end normally.
    t.Type("2");
    t.Type("4");
    ScreenShot end = t.WaitForExit();
    EXPECT_EQ(end.ExitStatus(), 0);
    EXPECT_FALSE(d.Exists("KQ-1.WAD"));
  }
}

// Key 3 refused for missing files: the DOS message, and under it which files;
// refused with the files there (nothing installed): no word at all.
TEST(VoskarMenu, Key3RefusedSaysWhichFilesAreMissingOnRow2) {
  struct Case {
    const char* label;
    std::vector<std::string> removed;  // of an installed directory with its backups
    std::string why;                   // "" for the silent refusal
    bool installed = true;
  } const cases[] = {
      {"one backup", {"KQ-14.GIF"}, "Voskar TC cannot be un-installed: KQ-14.GIF is missing."},
      {"two files",
       {"KQ-16.GIF", "KQ-1.WAD"},
       "Voskar TC cannot be un-installed: KQ-1.WAD and KQ-16.GIF are missing."},
      {"the string table too",
       {"KQ-20.STR", "KQ-11.DEH", "KQ-12.GIF"},
       "Voskar TC cannot be un-installed: KQ-11.DEH, KQ-12.GIF and 1 more are missing."},
      {"not installed, files there", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir d;
    DoomDir{.version = 1, .installed = c.installed, .backups = true}.MakeIn(d);
    for (const std::string& name : d.Names())
      if (std::find(c.removed.begin(), c.removed.end(), dos::UpperAscii(name)) != c.removed.end())
        fs::remove(d / name);
    TmuxSession t(Voskar(d));
    ScreenShot first = t.WaitFor(ShowsMainScreen, "main screen");
    if (c.why.empty()) {
      // Silent: "1" after it shows the help page, so the "3" was read and
      // did nothing.
      t.Type("31");
      t.WaitFor(ShowsHelp, "help page");
      t.Type("x");
      EXPECT_EQ(t.WaitFor(ShowsMainScreen, "main screen again").Dump(), first.Dump());
    } else {
      t.Type("3");
      ScreenShot refusal = t.WaitFor([](const ScreenShot& s) { return s.CursorRow() == 3; },
                                     "refusal with its reason");
      EXPECT_EQ(refusal.Trimmed(1), "Files nessesary for un-installation are missing");
      EXPECT_EQ(refusal.Trimmed(2), c.why);
      EXPECT_EQ(refusal.Colours(2, 1, 10), std::string(10, '7'));
      for (int r = 3; r <= 25; ++r) EXPECT_EQ(refusal.Trimmed(r), "") << r;
      t.Type("x");
      EXPECT_EQ(t.WaitFor(ShowsMainScreen, "main screen again").Dump(), first.Dump());
    }
    EXPECT_FALSE(t.BellRang());
    t.Type("4");
    EXPECT_EQ(t.WaitForExit().ExitStatus(), 0);
    EXPECT_TRUE(d.Exists(c.installed ? "DOOMEXE.EXE" : "DOOM.EXE"));  // nothing un-installed
  }
}

// The argument has to match as a whole: a trailing space, a missing or different first character,
// an added word and a shortened form are all refused. A leading space is not, as the main screen
// test shows with " /Force".
TEST(VoskarStartUp, RefusedArgumentsShowTheThreeLinesAndLookAtNothing) {
  for (const char* arg : {"/force ", "FORCE", "-force", "/force now", "/f"}) {
    SCOPED_TRACE(arg);
    ScratchDir d;  // empty: no file has to be looked at
    TmuxSession t(Program({Bin("voskar"), arg}).In(d.Path()));
    ScreenShot s = t.WaitForExit();
    EXPECT_EQ(s.PlainText(),
              "The only extention this program accepts is FORCE\n"
              "Eg:   C:\\voskar /force\n"
              "This will disable all error checking - use at own risk");
    EXPECT_EQ(s.ExitStatus(), kRefused);
    // The cursor rests on the row below the three lines of text.
    EXPECT_EQ(s.CursorRow(), 4);
    EXPECT_FALSE(t.BellRang());
  }
}

TEST(VoskarStartUp, MissingDoomFilesBeepAndEnd) {
  struct Case {
    const char* what;
    DoomDir dir;
    bool remove_exe;
  } const cases[] = {
      {"DOOM.EXE alone", {.wad = false}, false},
      {"DOOMEXE.EXE alone", {.installed = true, .wad = false}, false},
      {"DOOM.WAD without an executable", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    c.dir.MakeIn(d);
    if (c.remove_exe) std::filesystem::remove(d / "DOOM.EXE");
    TmuxSession t(Voskar(d));
    ScreenShot s = t.WaitForExit();
    EXPECT_EQ(s.PlainText(),
              "Checking Files and directory...\n"
              "DOOM files not found.\n"
              "Looked in " +
                  d.Path().string() +
                  " for DOOM.WAD and DOOM.EXE or DOOMEXE.EXE.\n"
                  "All Voskar TC files must be in your DOOM directory before\n"
                  "installing or un-installing.");
    EXPECT_EQ(s.Colours(2, 1, 21), std::string(21, 'f'));
    EXPECT_EQ(s.Colours(3, 1, 10), std::string(10, 'f'));
    EXPECT_EQ(s.Colours(1, 1, 8), "77777777");
    EXPECT_TRUE(t.BellRang());
    EXPECT_EQ(s.ExitStatus(), kRefused);
  }
}

// A directory too long for the row keeps its end; what the PC cannot show
// of a name is "?".
TEST(VoskarStartUp, DoomFilesNotFoundInALongDirectoryShowsItsEnd) {
  ScratchDir d;
  const fs::path deep = d / std::string(60, 'x') / "J\u00f6rg \u00d8rsted" / "DOOM";
  fs::create_directories(deep);
  TmuxSession t(Program({Bin("voskar")}).In(deep).Env("LC_ALL", "C.UTF-8"));
  ScreenShot s = t.WaitForExit();
  EXPECT_EQ(s.Trimmed(2), "DOOM files not found.");
  EXPECT_EQ(s.Trimmed(3),
            "Looked in .../J\u00f6rg ?rsted/DOOM for DOOM.WAD and DOOM.EXE or DOOMEXE.EXE.");
  EXPECT_EQ(s.Trimmed(4), "All Voskar TC files must be in your DOOM directory before");
  EXPECT_EQ(s.ExitStatus(), kRefused);
}

// A directory as the argument (a first try, "voskar ~/doom"): the three lines
// of a refused argument, then the way to do it; anything else, the three lines
// alone.
TEST(VoskarStartUp, ADirectoryAsTheArgumentSaysToGoThere) {
  ScratchDir d;
  fs::create_directory(d / "Doom");
  d.Write("notes", "x");
  const std::string refused =
      "The only extention this program accepts is FORCE\n"
      "Eg:   C:\\voskar /force\n"
      "This will disable all error checking - use at own risk";
  const std::string go_there =
      "\nVoskar works on the current directory: cd there first, then start Voskar.";
  const struct {
    std::string arg;
    bool directory;
  } cases[] = {
      {(d / "Doom").string(), true},
      {"Doom", true},  // as typed: the letter case of the host's name
      {".", true},
      {"notes", false},
      {"DOOM", false},
      {"Doom extra", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    TmuxSession t(Program({Bin("voskar"), c.arg}).In(d.Path()));
    ScreenShot s = t.WaitForExit();
    EXPECT_EQ(s.PlainText(), refused + (c.directory ? go_there : ""));
    EXPECT_EQ(s.ExitStatus(), kRefused);
    EXPECT_FALSE(t.BellRang());
  }
  EXPECT_EQ(d.Names(), (std::vector<std::string>{"Doom", "notes"}));
}

TEST(VoskarStartUp, DoomExeWithDoomExeExeAndNoWadPasses) {
  ScratchDir d;
  DoomDir{.version = 1, .wad = false}.MakeIn(d);
  // The two executables carry different versions, 1 and 2, so the version on the screen tells
  // which of them was read.
  d.Write("DOOMEXE.EXE", voskartest::Executable(2));
  TmuxSession t(Voskar(d));
  ScreenShot s = t.WaitFor(ShowsMainScreen, "main screen");
  // Five columns are read, so the two blanks after "1.2" also rule out a longer version text.
  EXPECT_EQ(s.Text(5, 30, 5), "1.2  ");  // DOOM.EXE is the one probed
  t.Type("4");
  t.WaitForExit();
}

TEST(VoskarStartUp, MissingToolsAreListedInOrderWithOneBeep) {
  ScratchDir d;
  DoomDir{.version = 1}.MakeIn(d);
  std::filesystem::remove(d / "DMGRAPH.EXE");
  std::filesystem::remove(d / "VOSKAR.TXT");
  TmuxSession t(Voskar(d));
  ScreenShot s = t.WaitForExit();
  EXPECT_EQ(s.PlainText(),
            "Checking Files and directory...\n"
            "the File `DMGRAPH.EXE' is missing.\n"
            "the File `VOSKAR.TXT' is missing.");
  EXPECT_EQ(s.Colours(3, 1, 33), std::string(33, 'f'));
  EXPECT_TRUE(t.BellRang());
  EXPECT_EQ(s.ExitStatus(), kRefused);
}

TEST(VoskarStartUp, LowerCaseHostNamesCountAsTheDosNames) {
  ScratchDir d;
  d.Write("doom.exe", voskartest::Executable(2));
  d.Write("Doom.Wad", "IWAD");
  // Every name in small letters, but the second tool's with a capital at the
  // start of each part ("Dmgraph.Exe").
  auto lower = [](std::string name) {
    // tolower is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the step through unsigned char.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name;
  };
  for (std::size_t i = 0; i < conversion::kTools.size(); ++i) {
    std::string name = lower(conversion::kTools[i].dos_name);
    // The comma joins both assignments under the one if. The first letter is taken back from the
    // DOS name and the letter after the dot becomes 'E'. The name must contain a dot: without one,
    // npos + 1 wraps to 0 and the first letter would be overwritten.
    if (i == 1) name[0] = conversion::kTools[i].dos_name[0], name[name.find('.') + 1] = 'E';
    d.Write(name, "x");
  }
  d.Write(lower(conversion::kReadme), "x");
  for (const std::string& f : voskartest::ConversionFiles()) d.Write(lower(f), "x");
  TmuxSession t(Voskar(d));
  // Version 2 with item 2 lit shows that the executable was read and that the conversion files
  // were all found under their small-letter names.
  ExpectMainScreen(t.WaitFor(ShowsMainScreen, "main screen"), false, 2, '7', '8');
  t.Type("4");
  t.WaitForExit();
}
