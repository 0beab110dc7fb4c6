// OBJ meshes and sequences: the reader on a table of texts (forms, errors
// with their lines), the writer's round trip bit for bit, frame names both
// ways, and sequences written and read on several threads.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <csignal>
#include <cstring>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "ovrel/obj.h"
#include "ovrel/output_file.h"
#include "test_support.h"

namespace ovrel::test {
namespace {

// Views the bytes of the string without copying them, so the string must outlive the span. Calls
// such as ParseObj(Text("..."), mesh) are sound because the temporary std::string lives until the
// end of the full expression; keeping the returned span in a variable would need a named string
// behind it.
std::span<const unsigned char> Text(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// One text and what ParseObj must make of it. The expected arrays default to empty and are
// compared on every kOk row, so a row that leaves one out demands that the mesh has none. Error
// rows stop at the status and line.
struct ParseCase {
  const char* name;
  std::string text;
  StatusCode code;
  std::uint64_t line;  // for errors
  std::vector<float> positions = {};
  std::vector<float> uvs = {};
  // Offsets into the corner arrays, one entry more than there are faces, so face i owns the
  // corners from faceStarts[i] up to faceStarts[i + 1]. A quad and a triangle give {0, 4, 7}. A
  // mesh without faces has an empty array, not {0}.
  std::vector<std::uint32_t> faceStarts = {};
  // Zero-based, while the text counts from 1 or backwards from the latest vertex: with three
  // vertices read, both "1" and "-3" become 0.
  std::vector<std::uint32_t> cornerPositions = {};
  // Either empty, as in the rows whose faces give no UVs, or parallel to cornerPositions. In the
  // mixed row the three corners of the "v//vn" face hold kNoUv to keep the two arrays in step.
  std::vector<std::uint32_t> cornerUvs = {};
};

// Each row is one rule of the reader. Indices are checked against what has been read up to that
// line, which is why "f 1 2 3" fails although a third vertex follows it. The number 3.5e38 is
// refused because the largest float is about 3.4028e38.
TEST(ObjReader, Table) {
  const std::vector<ParseCase> cases = {
      {"points only, comments, CRLF", "# hi\r\nv 1 2 3\r\nv -4.5 5e-1 +6 # tail\r\n\r\n", StatusCode::kOk, 0,
       {1, 2, 3, -4.5f, 0.5f, 6}, {}, {}, {}, {}},
      {"no final newline, tabs", "v\t1\t2\t3", StatusCode::kOk, 0, {1, 2, 3}, {}, {}, {}, {}},
      {"w and colours are read and dropped", "v 1 2 3 1\nv 4 5 6 0.1 0.2 0.3\nv 7 8 9 1 0.1 0.2 0.3\n",
       StatusCode::kOk, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}, {}, {}},
      {"faces keep file order, no renumbering",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 4 3 2 1\nf 1 2 3\n", StatusCode::kOk, 0,
       {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {}, {0, 4, 7}, {3, 2, 1, 0, 0, 1, 2}, {}},
      {"v/vt, v//vn, v/vt/vn and negative indices",
       "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1 0\nvn 0 0 1\n"
       "f 1/1 2/2 3/3\nf -3//1 -2//-1 -1//1\nf 1/-3/1 2/-2/1 3/-1/1\n",
       StatusCode::kOk, 0, {0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 1, 0, 1, 1}, {0, 3, 6, 9},
       {0, 1, 2, 0, 1, 2, 0, 1, 2}, {0, 1, 2, kNoUv, kNoUv, kNoUv, 0, 1, 2}},
      {"vt with one value", "vt 0.25\n", StatusCode::kOk, 0, {}, {0.25f, 0}, {}, {}, {}},
      {"other statements skipped", "mtllib a.mtl\no thing\ng group\ns 1\nusemtl m\nl 1 2\nv 1 2 3\n",
       StatusCode::kOk, 0, {1, 2, 3}, {}, {}, {}, {}},
      {"two coordinates", "v 1 2 3\nv 1 2\n", StatusCode::kObjBadStatement, 2},
      {"w plus one colour value", "v 1 2 3 1 0.5\n", StatusCode::kObjBadStatement, 1},
      {"a word for a number", "\n\nv 1 x 3\n", StatusCode::kObjBadNumber, 3},
      {"a partial number", "v 1 2 3e\n", StatusCode::kObjBadNumber, 1},
      {"beyond float", "v 1 2 3.5e38\n", StatusCode::kObjBadNumber, 1},
      {"hexadecimal is not OBJ", "v 0x10 2 3\n", StatusCode::kObjBadNumber, 1},
      {"face of two corners", "v 0 0 0\nv 1 0 0\nf 1 2\n", StatusCode::kObjBadStatement, 3},
      {"index 0", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 0 1 2\n", StatusCode::kObjBadIndex, 4},
      {"index beyond the vertices so far", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 1 1 0\n", StatusCode::kObjBadIndex, 3},
      {"negative beyond the first", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf -4 -2 -1\n", StatusCode::kObjBadIndex, 4},
      {"missing UV", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nf 1/1 2/2 3/1\n", StatusCode::kObjBadIndex, 5},
      {"missing normal", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1//1 2//1 3//1\n", StatusCode::kObjBadIndex, 4},
      {"v/ without a UV", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1/ 2 3\n", StatusCode::kObjBadStatement, 4},
      {"four parts", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1/1/1/1 2 3\n", StatusCode::kObjBadStatement, 4},
      {"letters in an index", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3a\n", StatusCode::kObjBadStatement, 4},
      {"vt without values", "vt\n", StatusCode::kObjBadStatement, 1},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaseMesh mesh;
    const Status status = ParseObj(Text(c.text), mesh);
    // ASSERT leaves the whole test here, since the array comparisons below mean nothing after an
    // unexpected status.
    ASSERT_EQ(status.code(), c.code) << status.Message();
    if (c.code != StatusCode::kOk) {
      // For OBJ errors first() carries the line number, and the message must show the same one.
      EXPECT_EQ(status.first(), c.line);
      EXPECT_NE(status.Message().find("OBJ line " + std::to_string(c.line) + ":"), std::string::npos) << status.Message();
      continue;
    }
    // Positions and UVs are compared as bit patterns, because == would take -0 for +0 and could
    // never match a NaN.
    EXPECT_EQ(BitsOf(mesh.positions), BitsOf(c.positions));
    EXPECT_EQ(BitsOf(mesh.uvs), BitsOf(c.uvs));
    EXPECT_EQ(mesh.faceStarts, c.faceStarts);
    EXPECT_EQ(mesh.cornerPositions, c.cornerPositions);
    EXPECT_EQ(mesh.cornerUvs, c.cornerUvs);
  }
}

// The third argument asks for positions only. The first text holds a face whose indices point past
// the single vertex and a vt line without a number; both must pass unread. The face alone, parsed
// without the flag, is an index error, so it is the flag that makes the difference.
TEST(ObjReader, PositionsOnlySkipsFacesUnchecked) {
  BaseMesh mesh;
  ASSERT_TRUE(ParseObj(Text("v 1 2 3\nf 7 8 9\nvt nonsense\n"), mesh, true).ok());
  EXPECT_EQ(mesh.positions, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(mesh.numFaces(), 0u);
  EXPECT_EQ(ParseObj(Text("v 1 2 3\nf 7 8 9\n"), mesh).code(), StatusCode::kObjBadIndex);
}

TEST(ObjReader, TinyValuesRoundAsStrtodDoes) {
  // Below half the smallest subnormal: 0; just above it: the smallest subnormal.
  BaseMesh mesh;
  // The smallest subnormal is about 1.4e-45 and half of it about 7.0e-46. So 8e-46 rounds up to
  // bit pattern 1, while 1e-50 rounds to zero and keeps its sign, giving 0x80000000 for the
  // negative one.
  ASSERT_TRUE(ParseObj(Text("v 1e-50 -1e-50 8e-46\n"), mesh).ok());
  EXPECT_EQ(BitsOf(mesh.positions), (std::vector<std::uint32_t>{0x00000000u, 0x80000000u, 0x00000001u}));
}

// A tie in numbers: above 2^24 floats are 2 apart, so 16777217 lies midway between 16777216 and
// 16777218 and goes to 16777216, whose last mantissa bit is 0. For the same reason 16777219 goes
// up to 16777220. Rounding first to a shorter decimal or adding digits in single precision would
// miss such cases.
TEST(ObjReader, CoordinatesInEveryDecimalFormAreTheNearestFloat) {
  // The reference is std::from_chars on each text: short and long digit
  // strings, fixed and exponent forms, ties between two floats (which go to
  // the even one), values that need more than 15 digits or an exponent
  // beyond 22, leading zeros, a point without digits after it.
  std::vector<std::string> texts = {"16777217", "16777219", "-16777217.0", "1.6777217e7", "0.5", ".5", "5.",
                                    "-0", "-0.0e3", "0e-400", "000123.456000", "1e22", "1e23", "1e-22",
                                    "1e-23", "3.4028235e38", "3.40282356e38", "1.17549435e-38", "1.4e-45",
                                    "123456789012345", "1234567890123456", "0.1000000000000000055511151231257827",
                                    "1.000000059604644775390625", "1.0000000596046448", "9007199254740993"};
  // The longest text comes from "%.4f" near 1e37: a sign, 38 digits, the point and 4 decimals, 44
  // characters in all, so 64 leaves room.
  char text[64];
  for (std::uint32_t b : RandomFloatBits(4000, 11)) {
    const float f = FromBits(b);
    // Infinities and NaN are dropped, and so are magnitudes near the ends of the range. The
    // non-zero values that remain are normal floats whose printed forms and upper neighbours stay
    // finite. Zero of either sign is kept.
    if (!std::isfinite(f) || std::fabs(f) > 1e37f || (std::fabs(f) < 1e-37f && f != 0.0f)) continue;
    for (const char* format : {"%.9g", "%.6e", "%.17g", "%.4f", "%.12g"}) {
      // The cast to double is exact, so each format shortens or spells out the true value of f.
      // Nine significant digits are enough to name one float; "%.6e" and "%.4f" may give the text
      // of a neighbour or of zero, which is fine since the expected value is taken from the text
      // and not from f.
      std::snprintf(text, sizeof text, format, static_cast<double>(f));
      texts.emplace_back(text);
    }
    // Halfway between f and the next float up, written with 17 digits.
    std::snprintf(text, sizeof text, "%.17g",
                  (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2);
    // The midpoint is exact in double but may need more than 17 digits in decimal. The text can
    // therefore fall on the tie or a hair to either side of it, where a reader that rounds twice
    // would pick the wrong neighbour.
    texts.emplace_back(text);
  }
  while (texts.size() % 3 != 0) texts.emplace_back("1");
  std::string obj;
  std::vector<float> expected;
  // Three texts make one v line. The padding with "1" above makes the count a multiple of three,
  // without which texts[i + 2] would run past the end.
  for (std::size_t i = 0; i < texts.size(); i += 3) {
    obj += "v " + texts[i] + " " + texts[i + 1] + " " + texts[i + 2] + "\n";
  }
  for (const std::string& t : texts) {
    float value = 0.0f;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    // The reference must have used the whole text; a number read from a prefix only would be a
    // wrong expectation. std::from_chars accepts no leading '+', so none of the texts may start
    // with one.
    ASSERT_TRUE(result.ec == std::errc() && result.ptr == t.data() + t.size()) << t;
    expected.push_back(value);
  }
  BaseMesh mesh;
  ASSERT_TRUE(ParseObj(Text(obj), mesh).ok());
  ASSERT_EQ(mesh.positions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Positions come back in the order of the texts, so index i names the text that was misread.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(mesh.positions[i]), std::bit_cast<std::uint32_t>(expected[i])) << texts[i];
  }
}

// Random patterns join the chosen ones, and each must survive writing and parsing unchanged. The
// chosen ones come first so that the third and fourth points have known contents for the text
// check at the end.
TEST(ObjWriter, RoundTripIsBitForBit) {
  std::vector<std::uint32_t> bits = {
      0x00000000u, 0x80000000u,              // +0, -0
      0x00000001u, 0x80000001u, 0x007FFFFFu,  // subnormals: 1e-45 and the largest
      0x00800000u, 0x7F7FFFFFu, 0xFF7FFFFFu,  // smallest normal, +-FLT_MAX
      0x3DCCCCCDu, 0x4B800001u, 0x3F800001u,  // 0.1, 2^24 + 2, 1 + ulp
      0x7F800000u, 0xFF800000u, 0x501502F9u,  // +-infinity, 1e10
  };
  for (std::uint32_t b : RandomFloatBits(3000, 7)) {
    // NaNs are left out because this test compares every bit, and the text of a NaN is not
    // expected to carry its payload. The next test covers what does survive.
    if (!std::isnan(FromBits(b))) bits.push_back(b);
  }
  while (bits.size() % 3 != 0) bits.push_back(0x3F800000u);
  std::vector<float> values;
  for (std::uint32_t b : bits) values.push_back(FromBits(b));
  const auto points = static_cast<std::uint32_t>(values.size() / 3);
  std::string text;
  // Without a mesh the frame has v lines only. The values array must hold 3 * points floats, which
  // the padding to a multiple of three guarantees.
  AppendObjFrame(text, points, values.data(), nullptr);
  BaseMesh back;
  ASSERT_TRUE(ParseObj(Text(text), back).ok());
  // Comparing the whole vectors checks the number of points along with every bit.
  EXPECT_EQ(BitsOf(back.positions), bits);
  // The shortest text: 0.1 is written "0.1", FLT_MAX with 9 digits at most.
  EXPECT_NE(text.find("v 3.4028235e+38 -3.4028235e+38 0.1\nv 16777218 1.0000001 inf\n"), std::string::npos)
      << text.substr(0, 300);
}

// Only the sign and the fact of being NaN are checked after the round trip, not the payload.
// signbit is needed for the sign since comparisons with a NaN are false whichever sign it has.
TEST(ObjWriter, NanIsWrittenAndReadBackAsNan) {
  const float values[3] = {std::nanf(""), -std::nanf(""), 1.0f};
  std::string text;
  AppendObjFrame(text, 1, values, nullptr);
  BaseMesh back;
  ASSERT_TRUE(ParseObj(Text(text), back).ok()) << text;
  EXPECT_TRUE(std::isnan(back.positions[0]) && std::isnan(back.positions[1]));
  EXPECT_TRUE(std::signbit(back.positions[1]));
}

TEST(ObjWriter, MeshFacesAndUvsComeBackAsRead) {
  const std::string source =
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0.30000001 1\n"
      "f 1/1 2/2 3/3 4/4\n"      // a quad
      "f 2 5 3\n"                 // no UVs
      "f 1/4 2/3 5/2 3/1 4/2\n";  // a pentagon
  BaseMesh mesh;
  ASSERT_TRUE(ParseObj(Text(source), mesh).ok());
  // These positions take the place of the mesh's own: AppendObjFrame gets the points from the
  // frame and only the UVs and faces from the mesh. The array holds 5 * 3 floats, one triple for
  // each vertex that the faces refer to.
  const std::vector<float> frame = {0, -0.0f, 0, 1e-45f, 0, 0, 1, 1, 0, 0, 1, 0, 3e38f, 0, 0};
  OutputFile unused;
  std::string text;
  AppendObjFrame(text, 5, frame.data(), &mesh);
  BaseMesh back;
  ASSERT_TRUE(ParseObj(Text(text), back).ok()) << text;
  EXPECT_EQ(BitsOf(back.positions), BitsOf(frame));
  EXPECT_EQ(BitsOf(back.uvs), BitsOf(mesh.uvs));
  // The faces have 4, 3 and 5 corners, so the starts are 0, 4, 4 + 3 = 7 and 7 + 5 = 12.
  EXPECT_EQ(back.faceStarts, (std::vector<std::uint32_t>{0, 4, 7, 12}));
  EXPECT_EQ(back.cornerPositions, mesh.cornerPositions);
  EXPECT_EQ(back.cornerUvs, mesh.cornerUvs);
  // Corners that hold kNoUv must be written as bare indices, even though other faces of the same
  // mesh have UVs.
  EXPECT_NE(text.find("f 2 5 3\n"), std::string::npos);
  EXPECT_NE(text.find("f 1/4 2/3 5/2 3/1 4/2\n"), std::string::npos);
}

// A valid pattern has exactly one number field, either a %d form or one run of '#', whose length
// is the zero-padded width. The width includes the sign, so -7 in "%04d" is "-007", and it is a
// minimum, so 12345 is not cut. A doubled %% stands for one percent sign.
TEST(FrameNames, Expand) {
  struct Case {
    const char* pattern;
    std::int64_t frame;
    const char* name;  // null: kBadFramePattern
  };
  const Case cases[] = {
      {"walk_%04d.obj", 7, "walk_0007.obj"},
      {"walk_%04d.obj", 12345, "walk_12345.obj"},
      {"walk_%04d.obj", -7, "walk_-007.obj"},
      {"walk_%d.obj", 10, "walk_10.obj"},
      {"walk_%3d.obj", 5, "walk_  5.obj"},
      {"walk_####.obj", 42, "walk_0042.obj"},
      {"f/#.obj", 42, "f/42.obj"},
      {"100%%_%02d.obj", 3, "100%_03.obj"},
      {"walk.obj", 1, nullptr},
      {"walk_%d_%d.obj", 1, nullptr},
      {"walk_##_%d.obj", 1, nullptr},
      {"walk_%s.obj", 1, nullptr},
      {"walk_%04x.obj", 1, nullptr},
      {"walk_%", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string name;
    const Status status = ExpandFramePattern(c.pattern, c.frame, name);
    // The quick test and the expansion must agree on every pattern, or a caller that asks first
    // could still be refused afterwards.
    EXPECT_EQ(IsFramePattern(c.pattern), c.name != nullptr);
    if (c.name == nullptr) {
      EXPECT_EQ(status.code(), StatusCode::kBadFramePattern);
    } else {
      ASSERT_TRUE(status.ok());
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST(FrameNames, SortByTheNumberInTheName) {
  // One set of names and the sequence it must form. The names are judged together, because a dash
  // can be a separator or a minus sign depending on the other names.
  struct Case {
    const char* label;
    std::vector<std::string> names;
    StatusCode code;
    // Indices into names, listed by rising frame number: for frames 14, 10 and 12 the order is {1,
    // 2, 0}.
    std::vector<std::size_t> order;
    std::int64_t start;
    std::int64_t step;
    // The index of the name that was refused, for a duplicate the later of the two. On success it
    // is the number of names, which is no valid index.
    std::size_t failed;
    // Details of the status, compared for kDuplicateFrame and kUnevenFrames. For a duplicate,
    // first is the frame number as an unsigned value, so frame -1 is expected as
    // static_cast<std::uint64_t>(-1).
    std::uint64_t first = 0;
    std::uint64_t second = 0;
  };
  // The dash rows belong together. If all names have one dash before the digits, it is a separator
  // and the frames are positive. If "walk-1" stands beside "walk1" and "walk0", or "walk--001"
  // beside "walk-0000", the extra dash is a sign.
  const std::vector<Case> cases = {
      {"Blender's unpadded numbers", {"w/walk1.obj", "w/walk10.obj", "w/walk2.obj", "w/walk3.obj", "w/walk4.obj",
                                     "w/walk5.obj", "w/walk6.obj", "w/walk7.obj", "w/walk8.obj", "w/walk9.obj"},
       StatusCode::kOk, {0, 2, 3, 4, 5, 6, 7, 8, 9, 1}, 1, 1, 10},
      {"padded, a step of 2, digits in the folder", {"v2/c_0014.obj", "v2/c_0010.obj", "v2/c_0012.obj"},
       StatusCode::kOk, {1, 2, 0}, 10, 2, 3},
      {"one file", {"x_0005.obj"}, StatusCode::kOk, {0}, 5, 1, 1},
      {"digits after the number are the number", {"a7b.obj", "a8b.obj"}, StatusCode::kOk, {0, 1}, 7, 1, 2},
      {"no number", {"walk1.obj", "walk.obj"}, StatusCode::kNoFrameNumber, {}, 0, 0, 1},
      {"a duplicate", {"walk1.obj", "walk01.obj", "walk2.obj"}, StatusCode::kDuplicateFrame, {}, 0, 0, 1, 1},
      {"uneven steps", {"walk1.obj", "walk2.obj", "walk4.obj"}, StatusCode::kUnevenFrames, {}, 0, 0, 2, 4, 2},
      // Negative frames as ExpandFramePattern writes them: a pre-roll.
      {"a pre-roll, padded", {"w_-003.obj", "w_-002.obj", "w_-001.obj", "w_0000.obj", "w_0001.obj"},
       StatusCode::kOk, {0, 1, 2, 3, 4}, -3, 1, 5},
      {"a pre-roll, padded, shuffled", {"w_0001.obj", "w_-001.obj", "w_-003.obj", "w_0000.obj", "w_-002.obj"},
       StatusCode::kOk, {2, 4, 1, 3, 0}, -3, 1, 5},
      {"a pre-roll, unpadded", {"w_1.obj", "w_-1.obj", "w_0.obj"}, StatusCode::kOk, {1, 2, 0}, -1, 1, 3},
      {"all negative", {"-4.obj", "-6.obj", "-2.obj"}, StatusCode::kOk, {1, 0, 2}, -6, 2, 3},
      {"a dash as the separator", {"walk-0002.obj", "walk-0001.obj", "walk-0003.obj"}, StatusCode::kOk,
       {1, 0, 2}, 1, 1, 3},
      {"a dash pattern's own sign", {"walk--001.obj", "walk-0000.obj", "walk-0001.obj"}, StatusCode::kOk,
       {0, 1, 2}, -1, 1, 3},
      {"a sign after a letter beside unsigned names", {"walk1.obj", "walk-1.obj", "walk0.obj"}, StatusCode::kOk,
       {1, 2, 0}, -1, 1, 3},
      {"a padded field's signs beside unpadded ones", {"w-12.obj", "w -8.obj", "w -4.obj"}, StatusCode::kOk,
       {0, 1, 2}, -12, 4, 3},
      {"a sign that makes a duplicate", {"w_-001.obj", "w_0001.obj", "w_-01.obj"}, StatusCode::kDuplicateFrame,
       {}, 0, 0, 2, static_cast<std::uint64_t>(-1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SequenceOrder order;
    // No row expects 99, so a call that leaves failed unset is noticed on the success rows too.
    std::size_t failed = 99;
    const Status status = SortSequence(c.names, order, failed);
    ASSERT_EQ(status.code(), c.code) << status.Message();
    EXPECT_EQ(failed, c.failed);
    if (c.code == StatusCode::kOk) {
      EXPECT_EQ(order.order, c.order);
      EXPECT_EQ(order.startFrame, c.start);
      EXPECT_EQ(order.step, c.step);
    } else if (c.code != StatusCode::kNoFrameNumber) {
      EXPECT_EQ(status.first(), c.first);
      EXPECT_EQ(status.second(), c.second);
    }
  }
  std::int64_t frame = 0;
  // This number would fit in 64 bits and is still refused, while the longer run of digits below is
  // accepted because its leading zeros add nothing to the value 42.
  EXPECT_FALSE(FrameNumberOf("walk_1234567890123456789.obj", frame));
  EXPECT_TRUE(FrameNumberOf("walk_0000000000000000000000042.obj", frame));
  EXPECT_EQ(frame, 42);
  EXPECT_TRUE(FrameNumberOf("x/w_-003.obj", frame));
  EXPECT_EQ(frame, -3);
  // For a name on its own, a dash after a letter separates, so this is 3, whereas the dash after
  // an underscore above is a sign. The "-7" in the folder name plays no part.
  EXPECT_TRUE(FrameNumberOf("x-7/walk-0003.obj", frame));
  EXPECT_EQ(frame, 3);
  // What the writer writes, the reader reads: every frame of a pre-roll, by
  // name alone, and as a set (where "w-012" beside "w0000" is -12 too).
  for (const char* pattern : {"w_%04d.obj", "w_%d.obj", "w####.obj", "w-%03d.obj", "%03d.obj"}) {
    std::vector<std::string> names;
    for (std::int64_t f = -12; f <= 12; ++f) {
      std::string name;
      ASSERT_EQ(ExpandFramePattern(pattern, f, name), Status());
      names.push_back(name);
      // This pattern writes frame -12 as "w-012.obj", which by itself reads as 12 because the dash
      // follows a letter. Only the set below, with names like "w0000.obj" in it, can tell that it
      // is a sign.
      if (std::string_view(pattern) != "w####.obj") {
        ASSERT_TRUE(FrameNumberOf(name, frame)) << name;
        EXPECT_EQ(frame, f) << name;
      }
    }
    // Reversing puts frame -12 last, at index 24 of the 25 names. A sort that merely kept the
    // given order would fail the check on order.front().
    std::reverse(names.begin(), names.end());
    SequenceOrder order;
    std::size_t failed = 0;
    ASSERT_EQ(SortSequence(names, order, failed), Status()) << pattern;
    EXPECT_EQ(order.startFrame, -12) << pattern;
    EXPECT_EQ(order.step, 1) << pattern;
    EXPECT_EQ(order.order.front(), names.size() - 1) << pattern;
  }
}

TEST(ObjReader, AByteOrderMarkIsSkipped) {
  // A BOM before the first statement, with \r\n line ends: all 5 vertices.
  BaseMesh mesh;
  // The escape \xBF ends before the v because v is not a hexadecimal digit. A text that began with
  // an f statement would need the literal split there, or the f would become part of the escape.
  ASSERT_EQ(ParseObj(Text("\xEF\xBB\xBFv 1 2 3\r\nv 4 5 6\r\nv 7 8 9\r\nv 1 1 1\r\nv 2 2 2\r\nf 1 2 3\r\n"), mesh),
            Status());
  EXPECT_EQ(mesh.numVertices(), 5u);
  EXPECT_EQ(mesh.positions[0], 1.0f);
  EXPECT_EQ(mesh.numFaces(), 1u);
  // Only at the start: elsewhere it is an unknown statement, skipped as before.
  ASSERT_EQ(ParseObj(Text("v 1 2 3\n\xEF\xBB\xBFv 4 5 6\n"), mesh, true), Status());
  // One vertex, not six: ParseObj replaces what the mesh held from the call before.
  EXPECT_EQ(mesh.numVertices(), 1u);
}

// The positions of sample s, point p: distinct, exact, with tricky values.
std::vector<float> SampleValues(std::uint32_t s, std::uint32_t points) {
  std::vector<float> xyz(3 * std::size_t{points});
  // Value i of sample s is about s * 0.1 + i * 0.001 - 0.5, so sample 2 has roughly -0.296 at i =
  // 4. A swapped sample or coordinate therefore shows up as a difference.
  for (std::uint32_t i = 0; i < xyz.size(); ++i) xyz[i] = static_cast<float>(s) * 0.1f + static_cast<float>(i) * 1e-3f - 0.5f;
  // The first x becomes -0 in odd samples and the smallest subnormal in even ones, both easily
  // lost on the way through text. This write needs at least one point.
  xyz[0] = s % 2 ? -0.0f : 1e-45f;
  return xyz;
}

TEST(ObjSequence, WrittenOnThreadsAndReadBackBitForBit) {
  TempDir dir;
  constexpr std::uint32_t kSamples = 23;
  constexpr std::uint32_t kPoints = 3;
  BaseMesh mesh;
  ASSERT_TRUE(ParseObj(Text("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"), mesh).ok());
  ObjSequenceOutput output;
  output.pattern = dir / "walk_%d.obj";
  // The frames are 1, 3, 5 and so on up to 45. Without zero padding, "walk_11" sorts before
  // "walk_3" as text, so reading them back depends on the numeric order.
  for (std::uint32_t s = 0; s < kSamples; ++s) output.frames.push_back(1 + 2 * s);
  output.numPoints = kPoints;
  output.mesh = &mesh;
  output.threads = 4;
  std::size_t failed = 0;
  // With four threads the callback may run for several samples at once, so it keeps its values in
  // a local vector and writes only to the buffer it is given.
  ASSERT_TRUE(WriteObjSequence(output, [](std::uint32_t s, float* xyz) {
                auto values = SampleValues(s, kPoints);
                std::copy(values.begin(), values.end(), xyz);
                return Status();
              }, failed).ok());
  // On success failed is the number of samples, one past the last valid index.
  EXPECT_EQ(failed, kSamples);
  EXPECT_EQ(dir.List().size(), kSamples);  // no temporary file left

  // Read back in the order of their names, unpadded as Blender writes them.
  std::vector<std::string> names;
  // A directory iterator gives the entries in no particular order, which is why SortSequence must
  // come before Open: the reader takes the position of a path as its sample index.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().string());
  SequenceOrder order;
  ASSERT_TRUE(SortSequence(names, order, failed).ok());
  EXPECT_EQ(order.startFrame, 1);
  EXPECT_EQ(order.step, 2);
  std::vector<std::string> sorted;
  for (std::size_t i : order.order) sorted.push_back(names[i]);
  ObjSequenceReader reader;
  ASSERT_TRUE(reader.Open(sorted).ok());
  ASSERT_EQ(reader.numPoints(), kPoints);
  ASSERT_EQ(reader.numSamples(), kSamples);
  std::vector<float> all(kSamples * kPoints * 3);
  std::uint32_t failedSample = 0;
  ASSERT_TRUE(reader.ReadAll(all.data(), 5, failedSample).ok());
  for (std::uint32_t s = 0; s < kSamples; ++s) {
    const auto want = SampleValues(s, kPoints);
    // ReadAll stores the samples back to back, sample s starting at float s * kPoints * 3,
    // whichever thread read it.
    EXPECT_EQ(BitsOf(std::vector<float>(all.begin() + s * kPoints * 3, all.begin() + (s + 1) * kPoints * 3)), BitsOf(want))
        << s;
  }
  // Every file keeps the mesh's faces.
  BaseMesh file;
  ASSERT_TRUE(ReadObj(sorted[5].c_str(), file).ok());
  EXPECT_EQ(file.cornerPositions, mesh.cornerPositions);
  EXPECT_EQ(file.cornerUvs, mesh.cornerUvs);
}

TEST(ObjSequence, AFileWithOtherVerticesIsNamed) {
  TempDir dir;
  WriteFile(dir / "w1.obj", Bytes{'v', ' ', '1', ' ', '2', ' ', '3', '\n'});
  WriteFile(dir / "w2.obj", Bytes{'v', ' ', '1', ' ', '2', ' ', '3', '\n'});
  const std::string two = "v 1 2 3\nv 4 5 6\n";
  WriteFile(dir / "w3.obj", Bytes(two.begin(), two.end()));
  ObjSequenceReader reader;
  // Open succeeds although the third file has another vertex count, and below although a file is
  // missing. Such errors appear only when the sample is read. The first file sets the count that
  // the others are measured against.
  ASSERT_TRUE(reader.Open({dir / "w1.obj", dir / "w2.obj", dir / "w3.obj"}).ok());
  std::vector<float> all(9);
  std::uint32_t failed = 0;
  const Status status = reader.ReadAll(all.data(), 1, failed);
  EXPECT_EQ(status.code(), StatusCode::kSequencePointCount);
  // The index counts from 0, so 2 is "w3.obj", and path(failed) turns it back into the file to
  // name.
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(reader.path(failed), dir / "w3.obj");
  EXPECT_EQ(status.Message(), "it has 2 vertices, the first file of the sequence has 1");
  // A missing file is the open failure, for that sample.
  ASSERT_TRUE(reader.Open({dir / "w1.obj", dir / "gone.obj"}).ok());
  EXPECT_EQ(reader.ReadAll(all.data(), 2, failed).code(), StatusCode::kOpenFailed);
  EXPECT_EQ(failed, 1u);
}

TEST(ObjSequence, WriteRefusalsAndFailures) {
  TempDir dir;
  BaseMesh mesh;
  ASSERT_TRUE(ParseObj(Text("v 0 0 0\nv 1 0 0\n"), mesh).ok());
  // Fills 9 floats, which matches the numPoints of 3 set below; a smaller numPoints would make it
  // write past the sample.
  const SampleReader zeros = [](std::uint32_t, float* xyz) {
    std::fill(xyz, xyz + 9, 0.0f);
    return Status();
  };
  ObjSequenceOutput output;
  output.pattern = dir / "w_%02d.obj";
  output.frames = {0, 1, 2};
  output.numPoints = 3;
  output.mesh = &mesh;
  std::size_t failed = 0;
  const Status count = WriteObjSequence(output, zeros, failed);
  EXPECT_EQ(count.code(), StatusCode::kMeshPointCount);
  EXPECT_EQ(count.Message(), "the mesh has 2 vertices, the cache has 3 points");
  // The counts are compared before a file is created, so a refusal leaves the folder empty. The
  // same holds for the bad pattern and the repeated frame below.
  EXPECT_TRUE(dir.List().empty());

  output.mesh = nullptr;
  output.pattern = dir / "w.obj";
  EXPECT_EQ(WriteObjSequence(output, zeros, failed).code(), StatusCode::kBadFramePattern);
  output.pattern = dir / "w_%02d.obj";
  // Samples 0 and 2 would both be written to "w_00.obj".
  output.frames = {0, 5, 0};
  EXPECT_EQ(WriteObjSequence(output, zeros, failed).code(), StatusCode::kDuplicateFrame);
  EXPECT_TRUE(dir.List().empty());
  output.frames = {0, 1, 2};

  // A sample that fails to read is reported for its sample; nothing is
  // written, not even the samples before it.
  output.pattern = dir / "w_%02d.obj";
  output.threads = 1;
  const Status status = WriteObjSequence(output, [&](std::uint32_t s, float* xyz) {
    return s == 1 ? Status(StatusCode::kReadError, EIO) : zeros(s, xyz);
  }, failed);
  EXPECT_EQ(status.code(), StatusCode::kReadError);
  EXPECT_EQ(failed, 1u);
  EXPECT_TRUE(dir.List().empty());

  // A folder that does not exist: the open failure.
  output.pattern = dir / "missing/w_%02d.obj";
  EXPECT_EQ(WriteObjSequence(output, zeros, failed).code(), StatusCode::kCreateFailed);
}

#if !defined(__SANITIZE_ADDRESS__)  // ASan's allocator aborts where it would return null
TEST(ObjSequence, FrameBuffersThatCannotBeHadAreOutOfMemoryAndWriteNothing) {
  // 50 million points: 600 MB of floats and 2.5 GB of text room for the one
  // worker, under an address-space limit 256 MiB above what the child uses.
  TempDir dir;
  // The limit applies to a whole process, so it is set in a child and the other tests keep their
  // memory. The body's return value comes back as the status; 100 marks a limit that could not be
  // set.
  const int status = InChild([&] {
    if (!LimitAddressSpace(std::uint64_t{256} << 20)) return 100;
    ObjSequenceOutput output;
    output.pattern = dir / "w_%02d.obj";
    output.frames = {0};
    output.numPoints = 50'000'000;
    std::size_t failed = 0;
    return static_cast<int>(WriteObjSequence(output, [](std::uint32_t, float*) { return Status(); }, failed).code());
  });
  EXPECT_EQ(status, static_cast<int>(StatusCode::kOutOfMemory));
  EXPECT_TRUE(dir.List().empty());
}

TEST(ObjSequence, AFileLargerThanMemoryIsOutOfMemoryOnAWorker) {
  // A sparse 4 GiB frame between two small ones, read on worker threads
  // under an address-space limit 256 MiB above what the child uses.
  TempDir dir;
  const Bytes small{'v', ' ', '1', ' ', '2', ' ', '3', '\n'};
  WriteFile(dir / "w_1.obj", small);
  WriteFile(dir / "w_3.obj", small);
  const std::string large = dir / "w_2.obj";
  WriteFile(large, small);
  // Extending the file with truncate makes everything after the first line read as zero bytes
  // without storing them, so the 4 GiB need hardly any disk space where the file system supports
  // sparse files.
  ASSERT_EQ(truncate(large.c_str(), off_t{4} << 30), 0);
  const int status = InChild([&] {
    ObjSequenceReader reader;
    // Open runs before the limit is set, so only the reading of the samples has to cope with the
    // shortage.
    if (!reader.Open({dir / "w_1.obj", large, dir / "w_3.obj"}).ok()) return 101;
    if (!LimitAddressSpace(std::uint64_t{256} << 20)) return 100;
    std::vector<float> xyz(9);
    std::uint32_t failed = 0;
    const Status read = reader.ReadSamples(0, 3, xyz.data(), &failed, 3);
    // 0 means that the right error was reported for the right sample, the large file at index 1.
    // Any other outcome returns its code plus 1, so that a code of 0 cannot pass for success.
    return read.code() == StatusCode::kOutOfMemory && failed == 1 ? 0 : 1 + static_cast<int>(read.code());
  });
  EXPECT_EQ(status, 0) << "a negative status is the signal the child died of";
}
#endif


// ---- A sequence output is all or nothing ------------------------------------------------

struct AllOrNothingCase {
  // Becomes part of the test's name, so it must be unique in the table and consist of letters,
  // digits and underscores.
  const char* name;
  bool replace;
  bool oldFrames;      // every frame's name holds an old file first
  int takenFrame;      // -1, or a frame whose name another file holds first
  int failRead;        // -1, or the sample whose read fails
  int spoilWhenLast;   // -1, or a frame whose name becomes a folder while the last sample is read
  StatusCode expect;
  int failedSample;    // kSamples: none
};

// The samples 0 to 9 stand for the frames -3 to 6, so negative frame numbers take part in every
// row.
constexpr std::uint32_t kSeqSamples = 10;
class SequenceAllOrNothing : public ::testing::TestWithParam<AllOrNothingCase> {};

TEST_P(SequenceAllOrNothing, EveryFrameOrTheFolderAsItWas) {
  const AllOrNothingCase& c = GetParam();
  TempDir dir;
  // Takes a sample index, not a frame number: index 0 is frame -3, "w_-03.obj", and index 4 is
  // "w_001.obj". The pattern and the offset of 3 must match output.pattern and output.frames
  // below, or the checks would look at the wrong files.
  const auto frameName = [&](int frame) {
    std::string name;
    EXPECT_EQ(ExpandFramePattern(dir / "w_%03d.obj", frame - 3, name), Status());
    return name;
  };
  const std::string old = "v 9 9 9\n";
  if (c.oldFrames) {
    for (std::uint32_t k = 0; k < kSeqSamples; ++k) WriteFile(frameName(static_cast<int>(k)), Bytes(old.begin(), old.end()));
  }
  if (c.takenFrame >= 0) WriteFile(frameName(c.takenFrame), Bytes{'x'});
  const std::vector<std::string> before = dir.List();
  std::map<std::string, Bytes> contents;
  // The snapshot of the folder is taken after the old files are in place and before the write; a
  // failed write must bring the folder back to it.
  for (const std::string& name : before) contents[name] = ReadFile(dir / name);

  ObjSequenceOutput output;
  output.pattern = dir / "w_%03d.obj";
  for (std::uint32_t k = 0; k < kSeqSamples; ++k) output.frames.push_back(static_cast<std::int64_t>(k) - 3);
  output.numPoints = 1;
  // With one worker no other sample is being read while the callback for the last one swaps a name
  // for a folder.
  output.threads = c.spoilWhenLast >= 0 ? 1 : 4;
  output.options.replace = c.replace;
  ObjSequenceResult result;
  const Status status = WriteObjSequence(output, [&](std::uint32_t s, float* xyz) {
    if (static_cast<int>(s) == c.failRead) return Status(StatusCode::kReadError, EIO);
    if (c.spoilWhenLast >= 0 && s == kSeqSamples - 1) {
      // Removing is harmless when the name does not exist yet. The folder put in its place cannot
      // be overwritten by renaming a file onto it, which makes the final step fail for this frame
      // after all the samples have been read.
      std::filesystem::remove(frameName(c.spoilWhenLast));
      std::filesystem::create_directory(frameName(c.spoilWhenLast));
      // The test itself removed this old file, so it must not be expected back. Where there was
      // none, the erase does nothing.
      contents.erase(std::filesystem::path(frameName(c.spoilWhenLast)).filename().string());
    }
    xyz[0] = static_cast<float>(s);
    xyz[1] = xyz[2] = 0.0f;
    return Status();
  }, result);
  EXPECT_EQ(status.code(), c.expect) << status.Message();
  EXPECT_EQ(result.failedSample, static_cast<std::size_t>(c.failedSample));
  if (c.expect == StatusCode::kOk) {
    EXPECT_EQ(result.failedFile, "");
    EXPECT_EQ(result.replaced, c.oldFrames ? kSeqSamples : 0u);
    EXPECT_EQ(result.written + result.replaced, kSeqSamples);
    EXPECT_EQ(dir.List().size(), kSeqSamples);
    for (std::uint32_t k = 0; k < kSeqSamples; ++k) {
      // Without a mesh a file is a single v line, so sample 3 is exactly "v 3 0 0\n".
      const std::string want = "v " + std::to_string(k) + " 0 0\n";
      EXPECT_EQ(ReadFile(frameName(static_cast<int>(k))), Bytes(want.begin(), want.end())) << k;
    }
    return;
  }
  EXPECT_EQ(result.failedFile, frameName(c.failedSample));
  // Frames that had already got their final names before the failure do not count, since they must
  // have been taken back.
  EXPECT_EQ(result.written + result.replaced, 0u);
  // Every old file as it was, no new name, no temporary.
  std::vector<std::string> files;
  for (const std::string& name : dir.List()) {
    // Leaves out the folder that the callback created, which rightly stays.
    if (!std::filesystem::is_directory(dir / name)) files.push_back(name);
  }
  std::vector<std::string> kept;
  for (const auto& [name, bytes] : contents) kept.push_back(name);
  // The names in the map are sorted, so this comparison needs dir.List() to return them in the
  // same order.
  EXPECT_EQ(files, kept);
  for (const auto& [name, bytes] : contents) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
}

// The same folder in the way gives two results: kOutputExists when replacing is off and
// kRenameFailed when it is on. The last row has no old files, so the frames renamed before the
// failing one must be removed again rather than restored.
INSTANTIATE_TEST_SUITE_P(
    Table, SequenceAllOrNothing,
    ::testing::Values(
        AllOrNothingCase{"New", false, false, -1, -1, -1, StatusCode::kOk, kSeqSamples},
        AllOrNothingCase{"Replaced", true, true, -1, -1, -1, StatusCode::kOk, kSeqSamples},
        AllOrNothingCase{"ReadFailsMidway", false, false, -1, 6, -1, StatusCode::kReadError, 6},
        AllOrNothingCase{"ReadFailsOverOldFrames", true, true, -1, 6, -1, StatusCode::kReadError, 6},
        AllOrNothingCase{"OneNameTaken", false, false, 4, -1, -1, StatusCode::kOutputExists, 4},
        AllOrNothingCase{"NameTakenWhileWriting", false, false, -1, -1, 5, StatusCode::kOutputExists, 5},
        AllOrNothingCase{"RenameFailsOverOldFrames", true, true, -1, -1, 5, StatusCode::kRenameFailed, 5},
        AllOrNothingCase{"RenameFailsAmongNewFrames", true, false, -1, -1, 7, StatusCode::kRenameFailed, 7}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SequenceAllOrNothing, ASignalWhileWritingLeavesNoFrame) {
  // SIGINT while frame 150 of 300 is made: the process ends by the signal,
  // and the folder holds only the old frame it had.
  TempDir dir;
  WriteFile(dir / "w_0007.obj", Bytes{'o', 'l', 'd'});
  // Empties the stdio buffers before the fork, so that the child does not inherit pending output
  // that could be printed twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Called in the child only, which leaves the signal handling of the test process as it was.
    RemoveTemporariesOnSignals();
    ObjSequenceOutput output;
    output.pattern = dir / "w_%04d.obj";
    for (std::int64_t k = 0; k < 300; ++k) output.frames.push_back(k);
    output.numPoints = 2;
    output.threads = 2;
    // Replacing must be on, since the old "w_0007.obj" has the name of frame 7 and would otherwise
    // end the write before the signal is raised.
    output.options = {.replace = true, .sync = false};
    ObjSequenceResult result;
    (void)WriteObjSequence(output, [](std::uint32_t s, float* xyz) {
      // Raised from inside the callback, on whichever thread makes this sample, while other frames
      // may be in progress.
      if (s == 150) raise(SIGINT);
      std::fill(xyz, xyz + 6, static_cast<float>(s));
      return Status();
    }, result);
    // Reached only if the signal did not end the process; the parent then sees a normal exit and
    // fails. _exit skips destructors, so the child cannot clean up the TempDir that the parent
    // still has to inspect.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WTERMSIG has a meaning only for a process that was ended by a signal, so this is asserted
  // first.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"w_0007.obj"}));
  EXPECT_EQ(ReadFile(dir / "w_0007.obj"), (Bytes{'o', 'l', 'd'}));
}

}  // namespace
}  // namespace ovrel::test
