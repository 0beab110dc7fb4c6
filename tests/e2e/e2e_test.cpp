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

namespace {

namespace fs = std::filesystem;

void PutLE(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void PutBE(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::uint32_t Bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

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
  const float positions[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<unsigned char> pc2 = {'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '2', 0};
  PutLE(pc2, 1);
  PutLE(pc2, 2);
  PutLE(pc2, Bits(10.0f));
  PutLE(pc2, Bits(2.0f));
  PutLE(pc2, 2);
  for (float p : positions) PutLE(pc2, Bits(p));
  std::ofstream(dir / "walk.pc2", std::ios::binary).write(reinterpret_cast<const char*>(pc2.data()), pc2.size());

  // YZ Swap is checked at start: every point is written as X, Z, Y.
  // Frame times: 0 / 2 + 10 and 1 / 2 + 10.
  std::vector<unsigned char> expected;
  PutBE(expected, 2);
  PutBE(expected, 2);
  PutBE(expected, Bits(10.0f));
  PutBE(expected, Bits(10.5f));
  for (int p : {1, 3, 2, 4, 6, 5, 7, 9, 8, 10, 12, 11}) PutBE(expected, Bits(static_cast<float>(p)));

  const char* shotEnv = std::getenv("OVREL_SCREENSHOT");
  const std::string shot = shotEnv && *shotEnv ? std::string(shotEnv) : (dir / "window.png").string();
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24 -dpi 96' " + Quote(OVREL_E2E_SCRIPT) + " " +
                              Quote(OVREL_E2E_PROGRAM) + " " + Quote(dir.string()) + " " +
                              Quote(OVREL_E2E_GRABBER) + " " + Quote(shot);
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;

  std::ifstream in(dir / "out.mdd", std::ios::binary);
  const std::vector<unsigned char> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, expected);
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_FALSE(fs::exists(dir / "config" / "Local AppWizard-Generated Applications"));

  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
