// The documents an installation puts beside the manual pages: the users'
// README and the pages it sends them to, every link among them leading to a
// file that is installed there too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const fs::path& DocDir() {
  static const fs::path kDir =
      fs::path(VOSKAR_STAGE_BIN).parent_path() / "share" / "doc" / "voskar-tc";
  return kDir;
}

TEST(InstalledDocuments, EveryLinkLeadsToAnInstalledFile) {
  int documents = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(DocDir())) {
    if (e.path().extension() != ".md") continue;
    ++documents;
    SCOPED_TRACE(e.path().filename().string());
    const std::string text = Slurp(e.path());
    static const std::regex kLink(R"(\]\(([^)\s]+)\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLink);
         it != std::sregex_iterator(); ++it) {
      std::string target = (*it)[1].str();
      if (target.find("://") != std::string::npos || target.starts_with("#")) continue;
      target = target.substr(0, target.find('#'));
      EXPECT_TRUE(fs::is_regular_file(DocDir() / target)) << target;
    }
  }
  // The README, the guide for the real tools, the departures, what goes wrong.
  EXPECT_EQ(documents, 4);
}

// The README installed is the users': what the programs are, how to start
// them and where the guides are, not how to build them.
TEST(InstalledDocuments, TheReadmeIsTheUsers) {
  const std::string readme = Slurp(DocDir() / "README.md");
  for (const char* users : {"/usr/lib/voskar-tc/mkdemo", "voskar", "real-tools.md", "robustness.md",
                            "differences.md", "man voskar"})
    EXPECT_NE(readme.find(users), std::string::npos) << users;
  for (const char* developers : {"scripts/", "cmake", "HACKING", "ctest"})
    EXPECT_EQ(readme.find(developers), std::string::npos) << developers;
}

}  // namespace
