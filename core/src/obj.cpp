#include "ovrel/obj.h"

#include "file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <new>
#include <thread>

#include "c_locale.h"
#include "float_text.h"
#include "parallel.h"

namespace ovrel {
namespace {

// With this cap the largest 0-based index is 0xFFFFFFFE, and the running corner totals in
// `faceStarts` still fit 32 bits.
constexpr std::uint64_t kMaxCount = 0xFFFFFFFFu;  // vertices, UVs, corners: 32-bit indices

// Space, tab, CR, FF and VT, by table: the tokenizer asks for every byte.
constexpr auto kBlanks = [] {
  std::array<bool, 256> blank{};
  for (const unsigned char c : {' ', '\t', '\r', '\f', '\v'}) blank[c] = true;
  return blank;
}();
bool IsBlank(char c) noexcept { return kBlanks[static_cast<unsigned char>(c)]; }

// One line, cut into whitespace-separated tokens on demand.
class Tokens {
 public:
  Tokens(const char* begin, const char* end) noexcept : at_(begin), end_(end) {}
  // The next token, or an empty view at the end of the line.
  std::string_view Next() noexcept {
    while (at_ != end_ && IsBlank(*at_)) ++at_;
    const char* start = at_;
    while (at_ != end_ && !IsBlank(*at_)) ++at_;
    return {start, static_cast<std::size_t>(at_ - start)};
  }
  // The next token read as a float, as ParseFloat(Next(), value) does, in
  // one scan where it has the common shape. False at the end of the line
  // (`present` false) or for a token that is no float (`present` true).
  bool NextFloat(float& value, bool& present) noexcept;

 private:
  const char* at_;
  const char* end_;
};

// A float token, read exactly (round to nearest). Values below the smallest
// subnormal round as strtod rounds them (to 0 or the smallest subnormal);
// values beyond the largest float are refused, as are partial tokens ("1e").
bool ParseFloat(std::string_view token, float& value) noexcept;

// Powers of ten that double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common shape of a coordinate, -?D*(.D*)?([eE][+-]?D+)? with at least
// one digit before the exponent, at most 19 digits, their value at most 2^53
// and a decimal exponent within 22 of them, read exactly without
// from_chars: the digits w and 10^|q| are exact doubles, so w * 10^q (or
// w / 10^-q) is the double nearest the decimal value (one rounded
// operation), and rounding that double to float gives the float nearest the
// decimal value unless the double lies exactly halfway between two floats
// (then no midpoint lies strictly between the value and its double, which
// is nearer to it). Returns the end of the number read from `at` (which
// the caller holds against the token's end), or null, with `value`
// untouched, for anything else (ParseFloat then reads it).
const char* ScanSimpleFloat(const char* at, const char* end, float& value) noexcept {
  const bool negative = at != end && *at == '-';
  if (negative) ++at;
  std::uint64_t digits = 0;
  const char* start = at;
  for (; at != end && static_cast<unsigned>(*at - '0') < 10; ++at) digits = digits * 10 + static_cast<unsigned>(*at - '0');
  std::ptrdiff_t count = at - start;
  int exponent = 0;
  if (at != end && *at == '.') {
    const char* fraction = ++at;
    for (; at != end && static_cast<unsigned>(*at - '0') < 10; ++at) {
      digits = digits * 10 + static_cast<unsigned>(*at - '0');
    }
    exponent = -static_cast<int>(std::min<std::ptrdiff_t>(at - fraction, 64));
    count += at - fraction;
  }
  // More than 19 digits may have wrapped around.
  if (count == 0 || count > 19 || digits > (std::uint64_t{1} << 53)) return nullptr;
  if (at != end && (*at == 'e' || *at == 'E')) {
    ++at;
    const bool down = at != end && *at == '-';
    if (at != end && (*at == '-' || *at == '+')) ++at;
    int given = 0;
    const char* first = at;
    for (; at != end && static_cast<unsigned>(*at - '0') < 10; ++at) {
      if (at - first == 3) return nullptr;
      given = given * 10 + (*at - '0');
    }
    if (at == first) return nullptr;
    exponent += down ? -given : given;
  }
  double exact = static_cast<double>(digits);
  if (digits != 0) {
    if (exponent < -22 || exponent > 22) return nullptr;
    exact = exponent < 0 ? exact / kExactPowers[-exponent] : exact * kExactPowers[exponent];
    // Halfway between two floats: the 29 bits below a float's mantissa
    // are 1 then zeros (normal floats only: the range here keeps away from
    // subnormals and overflow).
    if ((std::bit_cast<std::uint64_t>(exact) & 0x1FFFFFFFu) == 0x10000000u) return nullptr;
  }
  value = static_cast<float>(negative ? -exact : exact);
  return at;
}

bool ParseFloat(std::string_view token, float& value) noexcept {
  if (token.empty()) return false;
  const char* tokenEnd = token.data() + token.size();
  float simple = 0.0f;
  if (ScanSimpleFloat(token.data(), tokenEnd, simple) == tokenEnd) {
    value = simple;
    return true;
  }
  const char* begin = token.data();
  const char* end = begin + token.size();
  // from_chars takes no leading '+'; OBJ writers sometimes give one.
  if (*begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+') ++begin;
  const auto result = std::from_chars(begin, end, value, std::chars_format::general);
  if (result.ec == std::errc() && result.ptr == end) return true;
  if (result.ec != std::errc::result_out_of_range || result.ptr != end) return false;
  // Out of range: underflow is rounded (it may still be a subnormal),
  // overflow is an error. strtof needs a terminated copy; a token that long is
  // no number anyway.
  char copy[128];
  const std::size_t size = static_cast<std::size_t>(end - begin);
  if (size >= sizeof copy) return false;
  std::memcpy(copy, begin, size);
  copy[size] = '\0';
  value = internal::StrtofC(copy, nullptr);
  return std::isfinite(value);
}

bool Tokens::NextFloat(float& value, bool& present) noexcept {
  while (at_ != end_ && IsBlank(*at_)) ++at_;
  present = at_ != end_;
  if (!present) return false;
  const char* stop = ScanSimpleFloat(at_, end_, value);
  if (stop != nullptr && (stop == end_ || IsBlank(*stop))) {
    at_ = stop;
    return true;
  }
  return ParseFloat(Next(), value);
}

bool ParseInt(std::string_view token, std::int64_t& value) noexcept {
  if (token.empty()) return false;
  const char* begin = token.data();
  const char* end = begin + token.size();
  if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  const auto result = std::from_chars(begin, end, value);
  // The whole token has to be used up, so "1.0" and "3x" are refused although they start with
  // digits.
  return result.ec == std::errc() && result.ptr == end;
}

// A 1-based or negative (from the last one so far) index into `count`
// elements as a 0-based index; false for 0 or beyond the elements so far.
bool ResolveIndex(std::int64_t index, std::uint64_t count, std::uint32_t& resolved) noexcept {
  // With 8 elements, 1 resolves to 0 and 8 to 7, while 9 is refused.
  if (index > 0 && static_cast<std::uint64_t>(index) <= count) {
    resolved = static_cast<std::uint32_t>(index - 1);
    return true;
  }
  // With 8 elements, -1 resolves to 7 and -8 to 0. Negating `count` instead of `index` avoids
  // overflow when `index` is the smallest 64-bit value.
  if (index < 0 && index >= -static_cast<std::int64_t>(count)) {
    resolved = static_cast<std::uint32_t>(static_cast<std::int64_t>(count) + index);
    return true;
  }
  return false;
}

Status AtLine(StatusCode code, std::uint64_t line) noexcept { return Status(code, 0, line); }

// The lines of OBJ text, each without its newline and its comment (from '#').
class Lines {
 public:
  // A UTF-8 byte order mark at the start (some Windows editors write one) is
  // no part of the first line.
  explicit Lines(std::span<const unsigned char> text) noexcept
      : at_(reinterpret_cast<const char*>(text.data())), end_(at_ + text.size()) {
    if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) at_ += 3;
  }
  // The next line as [begin, end); false after the last one.
  bool Next(const char*& begin, const char*& end) noexcept {
    if (at_ == end_) return false;
    ++number_;
    const char* lineEnd = static_cast<const char*>(std::memchr(at_, '\n', static_cast<std::size_t>(end_ - at_)));
    if (lineEnd == nullptr) lineEnd = end_;
    begin = at_;
    at_ = lineEnd == end_ ? end_ : lineEnd + 1;
    if (const void* hash = std::memchr(begin, '#', static_cast<std::size_t>(lineEnd - begin))) {
      lineEnd = static_cast<const char*>(hash);
    }
    end = lineEnd;
    return true;
  }
  // The 1-based number of the line Next gave last.
  std::uint64_t number() const noexcept { return number_; }

 private:
  const char* at_;
  const char* end_;
  std::uint64_t number_ = 0;
};

// The rest of a `v` line after its keyword: x y z, then an optional w or a
// colour (r g b, perhaps with a w before it), read and checked, not kept.
// kObjBadStatement or kObjBadNumber at `line`.
Status ParseVertex(Tokens& tokens, std::uint64_t line, float xyz[3]) noexcept {
  for (int c = 0; c < 3; ++c) {
    bool present = false;
    if (!tokens.NextFloat(xyz[c], present)) {
      return AtLine(present ? StatusCode::kObjBadNumber : StatusCode::kObjBadStatement, line);
    }
  }
  int extra = 0;
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next(), ++extra) {
    float ignored;
    if (!ParseFloat(token, ignored)) return AtLine(StatusCode::kObjBadNumber, line);
  }
  if (extra == 2 || extra > 4) return AtLine(StatusCode::kObjBadStatement, line);
  return Status();
}

// The `v` lines of OBJ text, checked as ParseObj checks them with
// positionsOnly, stored straight into `xyz` while fewer than `capacity`
// points have come; `found` counts every one.
Status ParsePositionsInto(std::span<const unsigned char> text, float* xyz, std::uint64_t capacity,
                          std::uint64_t& found) noexcept {
  found = 0;
  Lines lines(text);
  const char* content = nullptr;
  const char* lineEnd = nullptr;
  while (lines.Next(content, lineEnd)) {
    Tokens tokens(content, lineEnd);
    if (tokens.Next() != "v") continue;
    float point[3];
    if (Status status = ParseVertex(tokens, lines.number(), point); !status.ok()) return status;
    if (found >= kMaxCount) return Status(StatusCode::kObjTooLarge);
    if (found < capacity) std::memcpy(xyz + 3 * found, point, sizeof point);
    ++found;
  }
  return Status();
}


char* PutFloat(char* at, float value) {
  // Shortest text that reads back as the same float: at most 15 characters.
  return internal::PutShortestFloat(at, value);
}

char* PutIndex(char* at, std::uint32_t zeroBased) {
  // Widened before adding 1, so that the largest 32-bit index does not wrap to 0.
  return std::to_chars(at, at + 16, std::uint64_t{zeroBased} + 1).ptr;
}

// The UV and face lines of a mesh, the same for every frame.
void AppendMeshTail(std::string& text, const BaseMesh& mesh) {
  char line[96];
  // Testing `i + 1` handles an empty array and leaves out an odd value at the end.
  for (std::size_t i = 0; i + 1 < mesh.uvs.size(); i += 2) {
    char* at = line;
    *at++ = 'v';
    *at++ = 't';
    *at++ = ' ';
    at = PutFloat(at, mesh.uvs[i]);
    *at++ = ' ';
    at = PutFloat(at, mesh.uvs[i + 1]);
    *at++ = '\n';
    text.append(line, at);
  }
  for (std::uint32_t f = 0; f < mesh.numFaces(); ++f) {
    text += 'f';
    // The corners of face f run from `faceStarts[f]` up to but not including `faceStarts[f + 1]`,
    // so the table needs one entry more than there are faces.
    for (std::uint32_t c = mesh.faceStarts[f]; c < mesh.faceStarts[f + 1]; ++c) {
      char* at = line;
      *at++ = ' ';
      at = PutIndex(at, mesh.cornerPositions[c]);
      // Position 0 with UV 4 is written as " 1/5"; a corner without a UV gets the position alone,
      // even if its neighbours have one.
      if (!mesh.cornerUvs.empty() && mesh.cornerUvs[c] != kNoUv) {
        *at++ = '/';
        at = PutIndex(at, mesh.cornerUvs[c]);
      }
      text.append(line, at);
    }
    text += '\n';
  }
}

// The "v x y z" lines of `numPoints` points, written at `at`, which has room
// for kPositionLineChars a point and kPositionsSlack more (the float
// writer's scratch room past its text); returns the end.
constexpr std::size_t kPositionLineChars = 3 * (internal::kShortestFloatChars + 1) + 2;
constexpr std::size_t kPositionsSlack = internal::kShortestFloatRoom;

char* PutPositions(char* at, std::uint32_t numPoints, const float* xyz) {
  for (std::uint32_t p = 0; p < numPoints; ++p) {
    *at++ = 'v';
    for (int c = 0; c < 3; ++c) {
      *at++ = ' ';
      at = PutFloat(at, xyz[3 * std::size_t{p} + c]);
    }
    *at++ = '\n';
  }
  return at;
}

void AppendPositions(std::string& text, std::uint32_t numPoints, const float* xyz) {
  const std::size_t start = text.size();
  text.resize(start + std::size_t{numPoints} * kPositionLineChars + kPositionsSlack);
  char* const begin = text.data();
  text.resize(static_cast<std::size_t>(PutPositions(begin + start, numPoints, xyz) - begin));
}

Status WriteText(OutputFile& out, const std::string& text) {
  // The caller gets the status of the failed write, and the output is aborted so that partial text
  // is not committed.
  Status status = out.Write(text.data(), text.size());
  if (!status.ok()) {
    out.Abort();
    return status;
  }
  return out.Commit();
}

// Threads for `jobs` jobs: `asked`, else one per free core (FreeCoreCount),
// at most 8, or more (up to one per free core) while their buffers of
// `jobBytes` each stay within 128 MiB: small OBJ frames are text-bound,
// large ones memory-bound.
unsigned ThreadCount(unsigned asked, std::size_t jobs, std::uint64_t jobBytes = 0) {
  constexpr std::uint64_t kBuffers = std::uint64_t{128} << 20;
  const std::uint64_t byBytes = jobBytes != 0 ? kBuffers / jobBytes : 0;
  const unsigned cap = static_cast<unsigned>(std::max<std::uint64_t>(8, std::min<std::uint64_t>(byBytes, 1024)));
  unsigned threads = asked != 0 ? asked : std::min(cap, internal::FreeCoreCount());
  if (jobs < threads) threads = static_cast<unsigned>(std::max<std::size_t>(jobs, 1));
  return threads;
}


}  // namespace

Status ParseObj(std::span<const unsigned char> text, BaseMesh& mesh, bool positionsOnly) {
  mesh = BaseMesh{};
  Lines lines(text);
  std::uint64_t normals = 0;
  std::vector<std::uint32_t> corners;  // of one face: position, UV pairs
  const char* content = nullptr;
  const char* lineEnd = nullptr;
  while (lines.Next(content, lineEnd)) {
    const std::uint64_t line = lines.number();
    Tokens tokens(content, lineEnd);
    const std::string_view keyword = tokens.Next();
    if (keyword == "v") {
      float xyz[3];
      if (Status status = ParseVertex(tokens, line, xyz); !status.ok()) return status;
      if (mesh.positions.size() / 3 >= kMaxCount) return Status(StatusCode::kObjTooLarge);
      mesh.positions.insert(mesh.positions.end(), xyz, xyz + 3);
    } else if (positionsOnly) {
      continue;
    } else if (keyword == "vt") {
      float uvw[3] = {0.0f, 0.0f, 0.0f};
      int count = 0;
      for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next(), ++count) {
        if (count == 3) return AtLine(StatusCode::kObjBadStatement, line);
        if (!ParseFloat(token, uvw[count])) return AtLine(StatusCode::kObjBadNumber, line);
      }
      if (count == 0) return AtLine(StatusCode::kObjBadStatement, line);
      if (mesh.uvs.size() / 2 >= kMaxCount) return Status(StatusCode::kObjTooLarge);
      mesh.uvs.insert(mesh.uvs.end(), uvw, uvw + 2);
    } else if (keyword == "vn") {
      ++normals;  // counted so that v//vn corners can be checked
    } else if (keyword == "f") {
      corners.clear();
      for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
        // v, v/vt, v//vn or v/vt/vn
        std::string_view parts[3];
        int count = 0;
        for (std::size_t start = 0;;) {
          const std::size_t slash = token.find('/', start);
          if (count == 3) return AtLine(StatusCode::kObjBadStatement, line);
          parts[count++] = token.substr(start, slash == std::string_view::npos ? slash : slash - start);
          if (slash == std::string_view::npos) break;
          start = slash + 1;
        }
        std::int64_t index = 0;
        std::uint32_t position = 0;
        std::uint32_t uv = kNoUv;
        if (!ParseInt(parts[0], index)) return AtLine(StatusCode::kObjBadStatement, line);
        if (!ResolveIndex(index, mesh.positions.size() / 3, position)) return AtLine(StatusCode::kObjBadIndex, line);
        if (count >= 2 && !parts[1].empty()) {
          if (!ParseInt(parts[1], index)) return AtLine(StatusCode::kObjBadStatement, line);
          if (!ResolveIndex(index, mesh.uvs.size() / 2, uv)) return AtLine(StatusCode::kObjBadIndex, line);
        } else if (count == 2) {
          return AtLine(StatusCode::kObjBadStatement, line);  // "v/" names no UV
        }
        if (count == 3) {
          std::uint32_t normal = 0;
          if (!ParseInt(parts[2], index)) return AtLine(StatusCode::kObjBadStatement, line);
          if (!ResolveIndex(index, normals, normal)) return AtLine(StatusCode::kObjBadIndex, line);
        }
        corners.push_back(position);
        corners.push_back(uv);
      }
      if (corners.size() < 6) return AtLine(StatusCode::kObjBadStatement, line);
      if (mesh.cornerPositions.size() + corners.size() / 2 > kMaxCount) return Status(StatusCode::kObjTooLarge);
      if (mesh.faceStarts.empty()) mesh.faceStarts.push_back(0);
      for (std::size_t i = 0; i < corners.size(); i += 2) {
        mesh.cornerPositions.push_back(corners[i]);
        mesh.cornerUvs.push_back(corners[i + 1]);
      }
      mesh.faceStarts.push_back(static_cast<std::uint32_t>(mesh.cornerPositions.size()));
    }
    // Anything else is not part of a point cache's mesh.
  }
  // A mesh whose corners carry no UV at all keeps no per-corner UV table.
  if (std::all_of(mesh.cornerUvs.begin(), mesh.cornerUvs.end(), [](std::uint32_t uv) { return uv == kNoUv; })) {
    mesh.cornerUvs.clear();
  }
  return Status();
}

Status ReadObj(const char* path, BaseMesh& mesh, bool positionsOnly) {
  std::vector<unsigned char> bytes;
  if (Status status = internal::ReadWholeFile(path, bytes); !status.ok()) return status;
  return ParseObj(bytes, mesh, positionsOnly);
}

void AppendObjFrame(std::string& text, std::uint32_t numPoints, const float* xyz, const BaseMesh* mesh) {
  // The vertices come from `xyz`, not from `mesh->positions`, and the face indices are only right
  // if both have the same count.
  assert(mesh == nullptr || mesh->numVertices() == numPoints);
  AppendPositions(text, numPoints, xyz);
  if (mesh != nullptr) AppendMeshTail(text, *mesh);
}

Status WriteObjFrame(OutputFile& out, std::uint32_t numPoints, const float* xyz, const BaseMesh* mesh) {
  std::string text;
  AppendObjFrame(text, numPoints, xyz, mesh);
  return WriteText(out, text);
}

// --- Sequences --------------------------------------------------------------

namespace {

// Where the one frame field of `pattern` is: [begin, end), and its printf
// width and zero padding. False unless there is exactly one field.
struct FrameField {
  std::size_t begin = 0;
  std::size_t end = 0;
  int width = 0;
  bool zeros = false;
};

bool FindFrameField(std::string_view pattern, FrameField& field) noexcept {
  int found = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '%') {
      // The pair is skipped as a whole, so "%%d" is literal text and not a field.
      if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      // The zero is noted as a flag and then read as a digit too, which adds nothing to the width.
      const bool zeros = j < pattern.size() && pattern[j] == '0';
      int width = 0;
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
        width = width * 10 + (pattern[j] - '0');
        // Checked at each digit, so a long run of digits cannot overflow `width`.
        if (width > 64) return false;
        ++j;
      }
      if (j >= pattern.size() || pattern[j] != 'd') return false;  // no other directive
      // A second field overwrites the first, so `field` is meaningful only when the function
      // returns true.
      field = {i, j + 1, width, zeros};
      ++found;
      i = j + 1;
    } else if (pattern[i] == '#') {
      std::size_t j = i;
      while (j < pattern.size() && pattern[j] == '#') ++j;
      if (j - i > 64) return false;
      field = {i, j, static_cast<int>(j - i), true};
      ++found;
      i = j;
    } else {
      ++i;
    }
  }
  return found == 1;
}

// Text of `pattern` between `from` and `to` with %% as %.
void AppendLiteral(std::string& out, std::string_view pattern, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    out += pattern[i];
    // FindFrameField has refused a '%' that is neither doubled nor part of the field, so the
    // skipped character is the second half of a pair.
    if (pattern[i] == '%') ++i;  // the second % of a %%
  }
}

}  // namespace

bool IsFramePattern(std::string_view pattern) noexcept {
  FrameField field;
  return FindFrameField(pattern, field);
}

Status ExpandFramePattern(std::string_view pattern, std::int64_t frame, std::string& name) {
  FrameField field;
  // `name` is cleared only after this check and keeps its old text if the pattern is bad.
  if (!FindFrameField(pattern, field)) return Status(StatusCode::kBadFramePattern);
  name.clear();
  AppendLiteral(name, pattern, 0, field.begin);
  char digits[24];
  // Negating as unsigned also works for the smallest 64-bit value, whose magnitude does not fit
  // the signed type.
  const auto magnitude = frame < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(frame) : static_cast<std::uint64_t>(frame);
  const std::size_t count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  // The sign counts towards the width, as in printf: frame -5 gives "-005" for %04d and "  -5" for
  // %4d.
  const std::size_t length = count + (frame < 0 ? 1 : 0);
  const std::size_t pad = static_cast<std::size_t>(field.width) > length ? static_cast<std::size_t>(field.width) - length : 0;
  // Spaces go before the sign but zeros after it, hence the two separate appends.
  if (!field.zeros) name.append(pad, ' ');
  if (frame < 0) name += '-';
  if (field.zeros) name.append(pad, '0');
  name.append(digits, count);
  AppendLiteral(name, pattern, field.end, pattern.size());
  return Status();
}

namespace {

// The frame field of a sequence file's name: the last run of decimal digits
// in the file name (folders ignored) before its extension, with a '-' right
// before it. That '-' is the writer's sign ("w_-003", "walk--003", "-003")
// when it opens the file name or follows a character that is not a letter
// or digit; after a letter or digit ("walk-0003", "walk-7") it may be either.
struct NameFrame {
  std::int64_t magnitude = 0;
  std::string_view before;  // the path before the '-' (or before the digits without one)
  bool minus = false;       // a '-' right before the digits
  bool sureSign = false;    // ... which can only be a sign
};

bool SplitFrame(std::string_view path, NameFrame& field) noexcept {
  const std::size_t slash = path.rfind('/');
  const std::size_t fileStart = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view file = path.substr(fileStart);
  if (const std::size_t dot = file.rfind('.'); dot != std::string_view::npos && dot != 0) file = file.substr(0, dot);
  std::size_t end = file.size();
  while (end > 0 && (file[end - 1] < '0' || file[end - 1] > '9')) --end;
  std::size_t begin = end;
  while (begin > 0 && file[begin - 1] >= '0' && file[begin - 1] <= '9') --begin;
  if (begin == end) return false;
  // Leading zeros do not count towards the limit.
  std::size_t first = begin;
  while (first + 1 < end && file[first] == '0') ++first;
  if (end - first > 18) return false;
  field = NameFrame{};
  std::from_chars(file.data() + first, file.data() + end, field.magnitude);
  field.minus = begin > 0 && file[begin - 1] == '-';
  const std::size_t before = begin - (field.minus ? 1 : 0);
  if (field.minus) {
    const char c = before > 0 ? file[before - 1] : ' ';
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    field.sureSign = !alnum;
  }
  field.before = path.substr(0, fileStart + before);
  return true;
}

}  // namespace

bool FrameNumberOf(std::string_view path, std::int64_t& frame) noexcept {
  NameFrame field;
  if (!SplitFrame(path, field)) return false;
  frame = field.sureSign ? -field.magnitude : field.magnitude;
  return true;
}

Status SortSequence(std::span<const std::string> names, SequenceOrder& order, std::size_t& failedName) {
  failedName = names.size();
  std::vector<std::int64_t> frames(names.size());
  std::vector<NameFrame> fields(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!SplitFrame(names[i], fields[i])) {
      failedName = i;
      return Status(StatusCode::kNoFrameNumber);
    }
  }
  // "walk-7" beside "walk0": the '-' after a letter is a sign too when a
  // name of the set has its digits, or a sure sign, right after the same
  // text (or after it and the spaces of a padded field: "walk  7",
  // "walk -7").
  const auto trimmed = [](std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  };
  std::set<std::string_view> plain;
  for (const NameFrame& field : fields) {
    if (!field.minus || field.sureSign) plain.insert(trimmed(field.before));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const NameFrame& field = fields[i];
    const bool sign = field.sureSign || (field.minus && plain.count(trimmed(field.before)) != 0);
    frames[i] = sign ? -field.magnitude : field.magnitude;
  }
  std::vector<std::size_t> sorted(names.size());
  std::iota(sorted.begin(), sorted.end(), std::size_t{0});
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return frames[a] < frames[b]; });
  SequenceOrder result;
  if (!sorted.empty()) result.startFrame = frames[sorted[0]];
  if (sorted.size() >= 2) result.step = frames[sorted[1]] - frames[sorted[0]];
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    const std::int64_t frame = frames[sorted[k]];
    const std::int64_t before = frames[sorted[k - 1]];
    if (frame == before) {
      failedName = sorted[k];
      return Status(StatusCode::kDuplicateFrame, 0, static_cast<std::uint64_t>(frame));
    }
    if (frame - before != result.step) {
      failedName = sorted[k];
      return Status(StatusCode::kUnevenFrames, 0, static_cast<std::uint64_t>(frame), static_cast<std::uint64_t>(before));
    }
  }
  result.order = std::move(sorted);
  order = std::move(result);
  return Status();
}

Status WriteObjSequence(const ObjSequenceOutput& output, const SampleReader& read, ObjSequenceResult& result) {
  const std::size_t count = output.frames.size();
  result = ObjSequenceResult{};
  result.failedSample = count;
  if (!IsFramePattern(output.pattern)) return Status(StatusCode::kBadFramePattern);
  if (output.mesh != nullptr && output.mesh->numVertices() != output.numPoints) {
    return Status(StatusCode::kMeshPointCount, 0, output.mesh->numVertices(), output.numPoints);
  }
  // Two samples of one frame would write one file twice.
  std::vector<std::int64_t> frames = output.frames;
  std::sort(frames.begin(), frames.end());
  if (const auto twice = std::adjacent_find(frames.begin(), frames.end()); twice != frames.end()) {
    return Status(StatusCode::kDuplicateFrame, 0, static_cast<std::uint64_t>(*twice));
  }
  std::vector<std::string> names(count);
  for (std::size_t k = 0; k < count; ++k) {
    if (Status status = ExpandFramePattern(output.pattern, output.frames[k], names[k]); !status.ok()) return status;
  }
  std::string tail;
  if (output.mesh != nullptr) AppendMeshTail(tail, *output.mesh);
  std::mutex readMutex;
  const std::size_t values = std::size_t{output.numPoints} * 3;
  // First every frame, whole and flushed, under a temporary name beside its
  // target (removed on a failure, by the destructors, or on a signal).
  std::vector<std::unique_ptr<OutputFile>> files(count);
  // A frame's buffers, one set per worker and reused from frame to frame:
  // its floats and its text (the position lines at their longest, and the
  // tail).
  const std::size_t textBytes = std::size_t{output.numPoints} * kPositionLineChars + kPositionsSlack + tail.size();
  const std::uint64_t frameBytes = std::uint64_t{values} * sizeof(float) + textBytes;
  const unsigned threads = ThreadCount(output.threads, count, frameBytes);
  struct Scratch {
    std::unique_ptr<float[]> xyz;
    std::unique_ptr<char[]> text;
  };
  std::vector<Scratch> scratch(threads);
  const auto job = [&](std::size_t sample, unsigned worker) -> Status {
    Scratch& mine = scratch[worker];
    if (!mine.xyz) {
      // Allocated without throwing: a job must not throw.
      mine.xyz.reset(new (std::nothrow) float[values]);
      mine.text.reset(new (std::nothrow) char[textBytes]);
      if (!mine.xyz || !mine.text) {
        mine.xyz.reset();
        return Status(StatusCode::kOutOfMemory);
      }
    }
    {
      std::unique_lock lock(readMutex, std::defer_lock);
      if (!output.readInParallel) lock.lock();
      if (Status status = read(static_cast<std::uint32_t>(sample), mine.xyz.get()); !status.ok()) return status;
    }
    char* const text = mine.text.get();
    char* end = PutPositions(text, output.numPoints, mine.xyz.get());
    if (!tail.empty()) end = std::copy(tail.begin(), tail.end(), end);
    auto out = std::make_unique<OutputFile>();
    if (Status status = out->Open(names[sample].c_str(), output.options); !status.ok()) return status;
    if (Status status = out->Write(text, static_cast<std::size_t>(end - text)); !status.ok()) return status;
    if (Status status = out->Stage(); !status.ok()) return status;
    files[sample] = std::move(out);
    return Status();
  };
  std::size_t failed = count;
  Status status = internal::ParallelFor(count, threads, job, &failed);
  if (status.ok()) {
    // Then the names, all in one pass; a failure gives them back.
    std::vector<OutputFile*> staged(count);
    for (std::size_t k = 0; k < count; ++k) staged[k] = files[k].get();
    std::size_t replaced = 0;
    status = OutputFile::CommitTogether(staged.data(), count, failed, replaced);
    if (failed == count) {
      result.replaced = replaced;
      result.written = count - replaced;
    }
  }
  if (failed < count) {
    result.failedSample = failed;
    result.failedFile = names[failed];
  }
  return status;
}

Status WriteObjSequence(const ObjSequenceOutput& output, const SampleReader& read, std::size_t& failedSample) {
  ObjSequenceResult result;
  const Status status = WriteObjSequence(output, read, result);
  failedSample = result.failedSample;
  return status;
}

Status ObjSequenceReader::Open(std::vector<std::string> paths) {
  assert(!paths.empty());
  paths_.clear();
  numPoints_ = 0;
  BaseMesh first;
  if (Status status = ReadObj(paths.front().c_str(), first, true); !status.ok()) return status;
  numPoints_ = first.numVertices();
  // Set only after the first file was read, so a failed Open leaves the reader with no paths and
  // no points.
  paths_ = std::move(paths);
  return Status();
}

Status ObjSequenceReader::ReadSampleInto(std::uint32_t sample, float* xyz, std::vector<unsigned char>& text) const {
  assert(sample < paths_.size());
  std::size_t used = 0;
  if (Status status = internal::ReadFileInto(paths_[sample].c_str(), text, used); !status.ok()) return status;
  std::uint64_t found = 0;
  if (Status status = ParsePositionsInto({text.data(), used}, xyz, numPoints_, found); !status.ok()) return status;
  if (found != numPoints_) return Status(StatusCode::kSequencePointCount, 0, found, numPoints_);
  return Status();
}

Status ObjSequenceReader::ReadSample(std::uint32_t sample, float* xyz) const {
  std::vector<unsigned char> text;
  return ReadSampleInto(sample, xyz, text);
}

Status ObjSequenceReader::ReadSamples(std::uint32_t first, std::uint32_t count, float* xyz,
                                      std::uint32_t* failedSample, unsigned threads) const {
  assert(std::uint64_t{first} + count <= paths_.size());
  const std::size_t values = std::size_t{numPoints_} * 3;
  const unsigned workers = std::min<unsigned>(threads != 0 ? threads : internal::FreeCoreCount(), std::max(count, 1u));
  // One text buffer per thread, kept from file to file and from call to
  // call (a call made while another runs brings its own).
  std::vector<std::vector<unsigned char>> texts;
  {
    const std::lock_guard lock(textsMutex_);
    texts.swap(texts_);
  }
  texts.resize(std::max<std::size_t>(texts.size(), workers));
  std::size_t failed = 0;
  const Status status = internal::ParallelFor(
      count, workers,
      [&](std::size_t i, unsigned worker) {
        return ReadSampleInto(static_cast<std::uint32_t>(first + i), xyz + i * values, texts[worker]);
      },
      &failed);
  if (failedSample != nullptr) *failedSample = static_cast<std::uint32_t>(first + failed);
  {
    const std::lock_guard lock(textsMutex_);
    if (texts_.size() < texts.size()) texts_.swap(texts);
  }
  return status;
}

Status ObjSequenceReader::ReadAll(float* xyz, unsigned threads, std::uint32_t& failedSample) const {
  return ReadSamples(0, numSamples(), xyz, &failedSample, threads != 0 ? threads : ThreadCount(0, paths_.size()));
}

}  // namespace ovrel
