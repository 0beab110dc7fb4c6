// The real ovrel on a virtual X display, driven with xdotool: import a PC2
// file through the real file dialog, export it, quit with Escape; the MDD
// bytes are checked against values worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(EndToEnd, ImportExportAndEscape) {
  char pattern[] = "/tmp/ovrel-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;

  // Two points, two samples, start frame 10, 2 samples per frame.
  ovrel::test::WriteFile((dir / "walk.pc2").string(),
                         ovrel::test::Pc2Bytes(2, 10.0f, 2.0f, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // YZ Swap is checked at start: every point is written as X, Z, Y.
  // Frame times: 0 / 2 + 10 and 1 / 2 + 10.
  const ovrel::test::Bytes expected =
      ovrel::test::MddBytes(2, 2, {10.0f, 10.5f}, {1, 3, 2, 4, 6, 5, 7, 9, 8, 10, 12, 11});

  const char* shotEnv = std::getenv("OVREL_SCREENSHOT");
  const std::string shot = shotEnv && *shotEnv ? std::string(shotEnv) : (dir / "window.png").string();
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24 -dpi 96' " + Quote(OVREL_E2E_SCRIPT) + " " +
                              Quote(OVREL_E2E_PROGRAM) + " " + Quote(dir.string()) + " " +
                              Quote(OVREL_E2E_GRABBER) + " " + Quote(shot);
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;

  EXPECT_EQ(ovrel::test::ReadFile((dir / "out.mdd").string()), expected);
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_FALSE(fs::exists(dir / "config" / "Local AppWizard-Generated Applications"));
  // What a run leaves in the user's settings is Qt's file dialog's own state
  // (docs/window.md, "Settings"): QtProject.conf, group FileDialog, with the
  // last folder it visited; nothing else.
  std::vector<std::string> stored;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "config")) {
    stored.push_back(fs::relative(entry.path(), dir / "config").string());
  }
  EXPECT_EQ(stored, std::vector<std::string>{"QtProject.conf"});
  const ovrel::test::Bytes conf = ovrel::test::ReadFile((dir / "config" / "QtProject.conf").string());
  const std::string text(conf.begin(), conf.end());
  EXPECT_EQ(text.rfind("[FileDialog]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nlastVisited=file://"), std::string::npos) << text;

  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
