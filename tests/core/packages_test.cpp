// Axis spaces, package presets and MDD times. The expected permutations come
// from each space's axes drawn as directions in one physical frame (right,
// up, toward the viewer), and from rotation matrices built here with cos/sin.
#include "ovrel/packages.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace ovrel {
namespace {

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;  // rows

// Columns: the physical direction of the space's +X, +Y, +Z, in the frame
// (right, up, toward the viewer), which is right-handed.
Mat AxesOf(AxisSpace space) {
  // The letters name where an arrow points in the physical frame, so away is the reverse of
  // toward. Handedness comes out of which of them a space puts in its third place.
  const Vec right{1, 0, 0}, up{0, 1, 0}, toward{0, 0, 1}, away{0, 0, -1};
  std::array<Vec, 3> columns{};
  // There is no default branch: a space without a case keeps the zero columns, which gives a
  // determinant of 0. A new space needs a case here and an entry in kAllSpaces.
  switch (space) {
    case AxisSpace::kYUpRight: columns = {right, up, toward}; break;  // three.js, Maya, Houdini
    case AxisSpace::kYUpLeft: columns = {right, up, away}; break;     // LightWave
    case AxisSpace::kZUpRight: columns = {right, away, up}; break;    // Blender, Max: +Y into the screen
    case AxisSpace::kZUpLeft: columns = {right, toward, up}; break;
  }
  Mat m{};
  // Mat is stored by rows while the switch fills columns, so this transposes. For kZUpRight the
  // rows become (1,0,0), (0,0,1), (0,-1,0), which takes the point (1, 2, 3) to the physical
  // position (1, 3, -2).
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = columns[c][r];
  return m;
}

// Cofactor expansion along the first row. The axis matrices hold only 0, 1 and -1, so the result
// carries no rounding error and can be compared with EXPECT_EQ.
double Det(const Mat& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Treats v as a column vector, so in nested calls the inner matrix acts first. With a signed
// permutation matrix each output is one input or its negation, exactly.
Vec Mul(const Mat& m, const Vec& v) {
  Vec out{};
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
  return out;
}

// Stands in for the inverse wherever the matrix is orthogonal, as axis matrices and signed
// permutations are. It would be wrong for a matrix with scale or shear.
Mat Transpose(const Mat& m) {
  Mat t{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[r][c] = m[c][r];
  return t;
}

// Maps (y, z) to (c*y - s*z, s*y + c*z), so an angle of -pi/2 gives (z, -y). In floating point the
// cosine of pi/2 is tiny but not zero, which is why results built from this need a tolerance.
Mat RotationX(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return Mat{Vec{1, 0, 0}, Vec{0, c, -s}, Vec{0, s, c}};
}

// Expected values are worked out in double and rounded here once, at the end. Rounding to nearest
// is symmetric in sign, so negating before or after it gives the same float and exact comparison
// stays valid.
std::array<float, 3> ToFloat(const Vec& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// The pair test loops over this list twice, covering 16 ordered pairs. A space left out here is
// not compared with the others.
constexpr AxisSpace kAllSpaces[] = {AxisSpace::kZUpRight, AxisSpace::kZUpLeft, AxisSpace::kYUpRight,
                                    AxisSpace::kYUpLeft};
// Within each point the three components are nonzero and differ in magnitude, so a wrong axis or a
// lost sign changes the result.
const Vec kSamplePoints[] = {{1, 2, 3}, {-0.5, 7.25, -1e3}, {3.5e-3, -2.0, 0.125}};

TEST(AxisSpaceTest, NamesParseBackAndOthersAreRefused) {
  const struct {
    const char* name;
    AxisSpace space;
  } cases[] = {{"z-up-right", AxisSpace::kZUpRight},
               {"z-up-left", AxisSpace::kZUpLeft},
               {"y-up-right", AxisSpace::kYUpRight},
               {"y-up-left", AxisSpace::kYUpLeft}};
  for (const auto& c : cases) {
    // ASSERT stops the test at the first name that fails to parse, while the name check below only
    // records a failure and goes on.
    ASSERT_EQ(ParseAxisSpace(c.name), c.space) << c.name;
    EXPECT_EQ(AxisSpaceName(c.space), c.name);
  }
  // Matching is exact: case, hyphens and the handedness suffix all count, and a trailing space is
  // not trimmed.
  for (const char* bad : {"", "Z-up-right", "z-up", "zupright", "y-up-right ", "x-up-right"}) {
    EXPECT_FALSE(ParseAxisSpace(bad)) << '"' << bad << '"';
  }
}

TEST(AxisSpaceTest, HandednessOfTheReferenceAxes) {
  // Guards the test's own table: right-handed spaces have determinant +1.
  EXPECT_EQ(Det(AxesOf(AxisSpace::kZUpRight)), 1);
  EXPECT_EQ(Det(AxesOf(AxisSpace::kYUpRight)), 1);
  // In the left-handed spaces one axis is reversed against the physical frame. For kZUpLeft the
  // rows are (1,0,0), (0,0,1), (0,1,0), and the expansion gives 1 * (0*0 - 1*1) = -1.
  EXPECT_EQ(Det(AxesOf(AxisSpace::kZUpLeft)), -1);
  EXPECT_EQ(Det(AxesOf(AxisSpace::kYUpLeft)), -1);
}

TEST(AxisSpaceTest, EveryPairMatchesTheChangeOfBasis) {
  for (AxisSpace from : kAllSpaces) {
    for (AxisSpace to : kAllSpaces) {
      // Goes through the physical frame: the axes of `from` take coordinates to physical
      // directions, and the transposed axes of `to` read them back as target coordinates. From
      // kZUpRight to kYUpLeft, (1, 2, 3) becomes physical (1, 3, -2) and then (1, 3, 2).
      const Mat change = [&] {
        const Mat a = AxesOf(from), bt = Transpose(AxesOf(to));
        Mat m{};
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) m[r][c] = bt[r][0] * a[0][c] + bt[r][1] * a[1][c] + bt[r][2] * a[2][c];
        return m;
      }();
      const AxisPermutation p = PermutationBetween(from, to);
      for (const Vec& point : kSamplePoints) {
        // Exact equality is intended, since a change between these spaces only moves and negates
        // components.
        EXPECT_EQ(p.Apply(ToFloat(point)), ToFloat(Mul(change, point)))
            << AxisSpaceName(from) << " -> " << AxisSpaceName(to);
      }
      // No two spaces share the same axes, so the identity must appear for the 4 equal pairs and
      // for none of the 12 mixed ones.
      EXPECT_EQ(p.IsIdentity(), from == to);
    }
  }
}

TEST(AxisSpaceTest, NamedChangesAreTheDocumentedOnes) {
  const std::array<float, 3> p{1, 2, 3};
  const struct {
    AxisSpace from, to;
    std::array<float, 3> written;
  } cases[] = {
      {AxisSpace::kZUpRight, AxisSpace::kYUpRight, {1, 3, -2}},   // Blender's PC2 "Convert to Y-up"
      {AxisSpace::kZUpRight, AxisSpace::kYUpLeft, {1, 3, 2}},     // the plain Y/Z swap
      {AxisSpace::kZUpLeft, AxisSpace::kYUpRight, {1, 3, 2}},     // the swap again
      {AxisSpace::kYUpRight, AxisSpace::kYUpLeft, {1, 2, -3}},
      {AxisSpace::kZUpRight, AxisSpace::kZUpLeft, {1, -2, 3}},
      {AxisSpace::kYUpRight, AxisSpace::kZUpRight, {1, -3, 2}},   // back from Blender's Y-up PC2
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PermutationBetween(c.from, c.to).Apply(p), c.written)
        << AxisSpaceName(c.from) << " -> " << AxisSpaceName(c.to);
  }
  // Compares the permutation objects rather than their effect on one point, tying the space pair
  // to the swap option with no inversions.
  EXPECT_EQ(PermutationBetween(AxisSpace::kZUpRight, AxisSpace::kYUpLeft), AxisPermutation::FromOptions(true, false, false, false));
}

TEST(AxisSpaceTest, BlendersExporterRotationAndItsInverse) {
  // io_export_pc2.py: Matrix.Rotation(-pi/2, 4, 'X') applied to the mesh.
  const Mat exporter = RotationX(-M_PI / 2);
  const Mat back = RotationX(M_PI / 2);
  const AxisPermutation toYUp = PermutationBetween(AxisSpace::kZUpRight, AxisSpace::kYUpRight);
  const AxisPermutation toZUp = PermutationBetween(AxisSpace::kYUpRight, AxisSpace::kZUpRight);
  for (const Vec& point : kSamplePoints) {
    // This side is computed in double by the real rotation and then rounded, so it differs
    // slightly from the permuted point, whose components are moved without arithmetic.
    const std::array<float, 3> rotated = ToFloat(Mul(exporter, point));
    const std::array<float, 3> permuted = toYUp.Apply(ToFloat(point));
    // Undoing the exporter's rotation with the permutation gives the point
    // back, as the inverse rotation does.
    const std::array<float, 3> restored = toZUp.Apply(rotated);
    const std::array<float, 3> unrotated = ToFloat(Mul(back, Mul(exporter, point)));
    for (int k = 0; k < 3; ++k) {
      // The tolerance grows with the size of the point, because a tiny cosine times a large
      // component leaks into the other axis and single precision gets coarser. For (-0.5, 7.25,
      // -1000) it is about 0.001.
      const double tolerance = 1e-6 * (1 + std::fabs(point[0]) + std::fabs(point[1]) + std::fabs(point[2]));
      EXPECT_NEAR(permuted[k], rotated[k], tolerance);
      // The left side is single precision and the right side double, so a value such as 0.0035
      // differs by rounding even when the permutation is right.
      EXPECT_NEAR(restored[k], point[k], tolerance);
      EXPECT_NEAR(unrotated[k], point[k], tolerance);
    }
  }
}

// All 48 signed permutations, to check the algebra against matrices.
std::array<AxisPermutation, 48> AllPermutations() {
  std::array<AxisPermutation, 48> all{};
  const std::array<std::array<std::uint8_t, 3>, 6> orders{
      {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
  int n = 0;
  // Six orders times eight sign masks fill the 48 slots exactly, at index 8 * order + mask. Slot
  // 9, for instance, holds order {0, 2, 1} with mask 1. The array has no room for a further order.
  for (const auto& order : orders)
    for (std::uint8_t mask = 0; mask < 8; ++mask) all[n++] = AxisPermutation{order, mask};
  return all;
}

Mat MatrixOf(const AxisPermutation& p) {
  Mat m{};
  // Output k takes input source[k], and bit k of the mask negates that output, so mask bits count
  // written axes and not the ones read. Source {0, 2, 1} with mask 0b100 turns (1, 2, 3) into (1,
  // 3, -2).
  for (int k = 0; k < 3; ++k) m[k][p.source[k]] = (p.flipMask >> k & 1) ? -1.0 : 1.0;
  return m;
}

TEST(AxisPermutationTest, ThenAndInverseAgreeWithMatrixProducts) {
  const auto all = AllPermutations();
  // These components are exactly representable in single precision, so the conversions lose
  // nothing.
  const Vec point{1.5, -2.25, 4.0};
  for (const AxisPermutation& a : all) {
    const Vec viaInverse = Mul(Transpose(MatrixOf(a)), point);  // orthogonal: inverse = transpose
    EXPECT_EQ(a.Inverse().Apply(ToFloat(point)), ToFloat(viaInverse));
    EXPECT_TRUE(a.Then(a.Inverse()).IsIdentity());
    for (const AxisPermutation& b : all) {
      // a.Then(b) applies a first, so b's matrix stands on the left of the product. All 2304
      // ordered pairs are tried, and as permutations do not commute in general, a reversed order
      // would fail.
      EXPECT_EQ(a.Then(b).Apply(ToFloat(point)), ToFloat(Mul(MatrixOf(b), Mul(MatrixOf(a), point))));
    }
  }
}

TEST(AxisPermutationTest, NegationFlipsOnlyTheSignBit) {
  const float quietNanWithPayload = std::bit_cast<float>(0x7FC12345u);
  // These are the inputs on which arithmetic negation can go wrong: 0 - 0 gives +0 instead of -0,
  // and arithmetic on a NaN need not give the sign or payload expected here.
  const float in[3] = {0.0f, -0.0f, quietNanWithPayload};
  const AxisPermutation flipAll{{0, 1, 2}, 0b111};
  float out[3];
  flipAll.Apply(in, out);
  // Compared as bits because float equality takes +0 and -0 as equal and a NaN as unequal even to
  // itself.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(out[0]), 0x80000000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(out[1]), 0x00000000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(out[2]), 0xFFC12345u);
  // Round trip through every permutation is bit-exact.
  for (const AxisPermutation& p : AllPermutations()) {
    float there[3], back[3];
    p.Apply(in, there);
    p.Inverse().Apply(there, back);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::bit_cast<std::uint32_t>(back[k]), std::bit_cast<std::uint32_t>(in[k]));
  }
}

TEST(AxisPermutationTest, WindowOptionsMatchTheirTable) {
  const std::array<float, 3> p{1, 2, 3};
  const struct {
    // The inversions act on the written axes, after the swap. With swap and iy, (1, 2, 3) becomes
    // (1, 3, 2) and then (1, -3, 2); inverting before the swap would give (1, 3, -2).
    bool swap, ix, iy, iz;
    std::array<float, 3> written;
  } cases[] = {{false, false, false, false, {1, 2, 3}}, {false, true, false, true, {-1, 2, -3}},
               {true, false, false, false, {1, 3, 2}},   {true, false, true, false, {1, -3, 2}},
               {true, false, false, true, {1, 3, -2}},   {true, true, true, true, {-1, -3, -2}}};
  for (const auto& c : cases) {
    EXPECT_EQ(AxisPermutation::FromOptions(c.swap, c.ix, c.iy, c.iz).Apply(p), c.written);
  }
}

TEST(PackageTest, NamesParseBackAndOthersAreRefused) {
  const struct {
    const char* name;
    Package package;
  } cases[] = {{"blender", Package::kBlender},     {"max", Package::kMax},
               {"maya", Package::kMaya},           {"houdini", Package::kHoudini},
               {"lightwave", Package::kLightWave}, {"cinema4d", Package::kCinema4D},
               {"threejs", Package::kThreeJs}};
  for (const auto& c : cases) {
    ASSERT_EQ(ParsePackage(c.name), c.package) << c.name;
    EXPECT_EQ(PackageName(c.package), c.name);
    // Ties the combined list of names to the parser, so a package that parses but is absent from
    // the list fails here.
    EXPECT_NE(std::string(PackageNames()).find(c.name), std::string::npos);
  }
  for (const char* bad : {"", "Blender", "3dsmax", "three.js", "c4d", "unity"}) EXPECT_FALSE(ParsePackage(bad)) << bad;
}

TEST(PackageTest, PresetTrips) {
  const std::array<float, 3> p{1, 2, 3};
  using F = CacheFormat;
  const struct {
    Package from;
    F in;
    Package to;
    F out;
    std::array<float, 3> written;
  } cases[] = {
      // Blender PC2 with its Y-up default back into Blender's Mesh Cache: undo (x, z, -y).
      {Package::kBlender, F::kPc2, Package::kBlender, F::kMdd, {1, -3, 2}},
      // Blender's MDD exporter writes Blender's axes: to Blender PC2 unchanged.
      {Package::kBlender, F::kMdd, Package::kBlender, F::kPc2, {1, 2, 3}},
      // Blender's Y-up PC2 is already three.js's space.
      {Package::kBlender, F::kPc2, Package::kThreeJs, F::kMdd, {1, 2, 3}},
      {Package::kBlender, F::kPc2, Package::kHoudini, F::kMdd, {1, 2, 3}},
      // Max (Z-up right) to LightWave (Y-up left): the plain swap.
      {Package::kMax, F::kPc2, Package::kLightWave, F::kMdd, {1, 3, 2}},
      {Package::kMax, F::kPc2, Package::kBlender, F::kMdd, {1, 2, 3}},
      // Maya (Y-up right) to Blender: (x, y, z) -> (x, -z, y).
      {Package::kMaya, F::kPc2, Package::kBlender, F::kMdd, {1, -3, 2}},
      {Package::kHoudini, F::kMdd, Package::kBlender, F::kPc2, {1, -3, 2}},
      {Package::kLightWave, F::kMdd, Package::kMaya, F::kPc2, {1, 2, -3}},
      {Package::kMax, F::kPc2, Package::kCinema4D, F::kMdd, {1, 3, 2}},
      // OBJ as each package's OBJ exporter and importer default: Blender's are
      // Forward -Z, Up Y (a Y-up file), so its OBJ export into Mesh Cache undoes
      // (x, z, -y) and its Z-up MDD export becomes (x, z, -y) for its importer.
      {Package::kBlender, F::kObj, Package::kBlender, F::kPc2, {1, -3, 2}},
      {Package::kBlender, F::kObj, Package::kBlender, F::kMdd, {1, -3, 2}},
      {Package::kBlender, F::kMdd, Package::kBlender, F::kObj, {1, 3, -2}},
      {Package::kBlender, F::kPc2, Package::kBlender, F::kObj, {1, 2, 3}},
      {Package::kBlender, F::kObj, Package::kThreeJs, F::kObj, {1, 2, 3}},
      // Max's OBJ exporter flips Y and Z by default; its PC2 stays Z-up.
      {Package::kMax, F::kPc2, Package::kMax, F::kObj, {1, 3, -2}},
      {Package::kMax, F::kObj, Package::kMax, F::kPc2, {1, -3, 2}},
      // Cinema 4D's OBJ files are right-handed (Flip Z Axis): LightWave's MDD mirrors Z.
      {Package::kCinema4D, F::kObj, Package::kLightWave, F::kMdd, {1, 2, -3}},
      {Package::kLightWave, F::kObj, Package::kLightWave, F::kMdd, {1, 2, 3}},
      {Package::kMaya, F::kObj, Package::kHoudini, F::kObj, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PresetPermutation(c.from, c.in, c.to, c.out).Apply(p), c.written)
        << PackageName(c.from) << " -> " << PackageName(c.to);
  }
}

TEST(PackageTest, TimeConventions) {
  EXPECT_EQ(ConventionsOf(Package::kHoudini).mddTimes, MddTimeBase::kSecondsFromFrameOne);
  EXPECT_TRUE(ConventionsOf(Package::kBlender).mddReaderIgnoresTimes);
  EXPECT_TRUE(ConventionsOf(Package::kBlender).mddWriterTimesFromZero);
  // Blender and Houdini are left out because their conventions differ and are checked above.
  for (Package other : {Package::kMax, Package::kMaya, Package::kLightWave, Package::kCinema4D, Package::kThreeJs}) {
    EXPECT_EQ(ConventionsOf(other).mddTimes, MddTimeBase::kSecondsFromFrameZero) << PackageName(other);
    EXPECT_FALSE(ConventionsOf(other).mddReaderIgnoresTimes) << PackageName(other);
  }
}

// Expected bits from the exact formula evaluated in double and rounded to
// single once (worked out with Python's float and struct).
TEST(MddTimeTest, SecondsPerConvention) {
  // The single-precision value nearest 0.1, given by its bits so that the input is fixed exactly.
  const float tenth = std::bit_cast<float>(0x3DCCCCCDu);
  const struct {
    float start, rate;
    double fps;
    std::uint32_t i;
    MddTimeBase base;
    std::uint32_t bits;
  } cases[] = {
      {1, 1, 30, 0, MddTimeBase::kSecondsFromFrameZero, 0x3D088889u},   // 1/30
      {1, 1, 30, 0, MddTimeBase::kSecondsFromFrameOne, 0x00000000u},    // Houdini: frame 1 is 0 s
      {1, 1, 30, 29, MddTimeBase::kSecondsFromFrameZero, 0x3F800000u},  // frame 30 at 30 fps
      {10, 0.5f, 24, 4, MddTimeBase::kSecondsFromFrameZero, 0x3F000000u},
      {tenth, tenth, 25, 7, MddTimeBase::kSecondsFromFrameZero, 0x3D03126Fu},
      // Single-precision steps would give other bits here.
      {1, tenth, 29.97, 123, MddTimeBase::kSecondsFromFrameOne, 0x3ED22150u},
      {-5, 2, 60, 1000, MddTimeBase::kSecondsFromFrameZero, 0x42050000u},
      {1001, 1, 23.976, 100000, MddTimeBase::kSecondsFromFrameZero, 0x4583A4B3u},
  };
  for (const auto& c : cases) {
    // The time is (start + i * rate) / fps, with 1 taken from the frame first for
    // kSecondsFromFrameOne. Start 10, rate 0.5, i 4 at 24 fps gives 12 / 24 = 0.5, bits
    // 0x3F000000. Comparing bits catches an error in the last place.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(MddSecondsTime(c.i, c.start, c.rate, c.fps, c.base)), c.bits)
        << "start " << c.start << " rate " << c.rate << " fps " << c.fps << " i " << c.i;
  }
}

TEST(MddTimeTest, FramesRecoveredFromSeconds) {
  const struct {
    std::uint32_t count;
    float t0, t1;
    double fps;
    MddTimeBase base;
    float start, rate;
  } cases[] = {
      {10, 0.0f, 0.04f, 25, MddTimeBase::kSecondsFromFrameZero, 0, 1},    // Blender's exporter at 25 fps
      {10, 0.0f, 0.5f, 24, MddTimeBase::kSecondsFromFrameOne, 1, 12},     // Houdini, every 12th frame
      {10, 1.0f, 1.25f, 24, MddTimeBase::kSecondsFromFrameZero, 24, 6},
      {1, 2.0f, 0.0f, 30, MddTimeBase::kSecondsFromFrameZero, 60, 1},     // one sample: rate 1
      {0, 2.0f, 3.0f, 30, MddTimeBase::kSecondsFromFrameZero, 0, 1},
  };
  for (const auto& c : cases) {
    // Start is t0 * fps, plus 1 when seconds count from frame one, and the rate is (t1 - t0) *
    // fps: 0 and 0.5 at 24 fps give start 1 and rate 12. With one sample t1 is ignored, and with
    // none both times are, leaving 0 and 1.
    const Timing t = FrameTimingFromMddSeconds(c.count, c.t0, c.t1, c.fps, c.base);
    // A few units in the last place are allowed, since times such as 0.04f are not exact in
    // binary.
    EXPECT_FLOAT_EQ(t.startFrame, c.start);
    EXPECT_FLOAT_EQ(t.sampleRate, c.rate);
  }
  // Written and read back with the same convention, a whole-frame timing returns exactly.
  for (MddTimeBase base : {MddTimeBase::kSecondsFromFrameZero, MddTimeBase::kSecondsFromFrameOne}) {
    // Start 1 and rate 2 at 24 fps give 1/24 and 3/24 from frame zero, or 0 and 2/24 from frame
    // one. Some of these are inexact, so the equality below requires the rounding to vanish on the
    // way back.
    const float t0 = MddSecondsTime(0, 1, 2, 24, base), t1 = MddSecondsTime(1, 1, 2, 24, base);
    const Timing t = FrameTimingFromMddSeconds(5, t0, t1, 24, base);
    EXPECT_EQ(t.startFrame, 1.0f);
    EXPECT_EQ(t.sampleRate, 2.0f);
  }
}

TEST(LoadHintTest, BlenderMeshCacheSettingsMakeSampleZeroPlayAtItsFrame) {
  // Mesh Cache, Frame mode: sample = Frame Scale * frame - Frame Start, so for
  // start 10 and 0.5 frames per sample the settings are 20 and 2.
  const std::string hint = LoadHint({Package::kBlender, CacheFormat::kMdd, 10.0f, 0.5f, 24.0});
  EXPECT_NE(hint.find("Format MDD"), std::string::npos) << hint;
  EXPECT_NE(hint.find("Time Mode Frame"), std::string::npos) << hint;
  // The start is 10 / 0.5 = 20 and the scale 1 / 0.5 = 2, so frame 10 plays sample 0 and frame
  // 10.5 sample 1. The comma in the searched text keeps 20 from matching 200 or 20.5.
  EXPECT_NE(hint.find("Frame Start 20,"), std::string::npos) << hint;
  EXPECT_NE(hint.find("Frame Scale 2,"), std::string::npos) << hint;
  EXPECT_NE(hint.find("Time Mode Time, Frame Start 0, Frame Scale 1, scene at 24 fps"), std::string::npos) << hint;
  EXPECT_EQ(hint.find('\n'), std::string::npos);
  // Without a frame rate the PC2 hint must still be complete in frames and must not mention
  // seconds.
  const std::string pc2 = LoadHint({Package::kBlender, CacheFormat::kPc2, 1.0f, 1.0f, std::nullopt});
  EXPECT_NE(pc2.find("Format PC2, Time Mode Frame, Frame Start 1, Frame Scale 1"), std::string::npos) << pc2;
  EXPECT_EQ(pc2.find("Seconds"), std::string::npos) << pc2;
  for (Package p : {Package::kMax, Package::kMaya, Package::kHoudini, Package::kLightWave, Package::kCinema4D,
                    Package::kThreeJs}) {
    const std::string line = LoadHint({p, CacheFormat::kMdd, 1.0f, 1.0f, 30.0});
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: the line must open with the package title and a colon.
    EXPECT_EQ(line.rfind(std::string(PackageTitle(p)) + ":", 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace ovrel
