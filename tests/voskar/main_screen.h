// The installer's main screen as a person sees it: every text in its place
// and colour, all other rows blank. What the screen and terminal tests expect.
#pragma once

#include <string>
#include <vector>

namespace voskartest {

struct ScreenText {
  int row, col;  // 1-based
  char colour;   // hexadecimal DOS colour
  std::string text;
};

// The texts of the main screen of a directory in this state: the status,
// the DoomVersion told (0 unknown, 1 for 1.2, 2 for 1.666) and the colours of
// items 2 and 3 ('7' lit, '8' dark).
inline std::vector<ScreenText> MainScreenTexts(bool installed, int version, char item2,
                                               char item3) {
  std::vector<ScreenText> texts = {
      {1, 20, '2', "V O S K A R  -  T C    by Halmstrom"},
      {2, 19, '7', "Installation program by Pelmarsh"},
      {4, 1, 'f', "Current Voskar TC Status:"},
      {4, 27, '7', installed ? "Installed." : "Un-Installed."},
      {5, 1, 'f', "Doom version idenitified as:"},
      {5, 30, '7',
       version == 0   ? "Unknown."
       : version == 1 ? "1.2"
                      : "1.666"},
      {10, 15, '7', "1) What the install program does"},
      {11, 18, '7', "(Read this if you often play with the DOOM directory)"},
      {13, 15, item2, "2) Install Voskar TC"},
      {15, 15, item3, "3) Un-Install Voskar TC"},
      {17, 15, '7', "4) Quit"},
      {23, 1, '7', "Once Voskar TC is installed, type 'DOOM' at the DOS prompt"},
  };
  if (version == 0)
    texts.push_back({6, 10, '7', "(Voskar TC supports only Version 1.2 and 1.666)"});
  return texts;
}

// The 25 rows of 80 characters that hold these texts.
inline std::vector<std::string> ScreenRows(const std::vector<ScreenText>& texts) {
  std::vector<std::string> rows(25, std::string(80, ' '));
  for (const ScreenText& t : texts) rows[t.row - 1].replace(t.col - 1, t.text.size(), t.text);
  return rows;
}

}  // namespace voskartest
