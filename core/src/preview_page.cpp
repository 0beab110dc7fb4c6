// The page: one HTML file holding the viewer script (three.js bundled at
// build time), the shown samples' positions and the triangles as base64, and
// a JSON block that describes them (core/preview/viewer.js reads it).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "byte_order.h"
#include "ovrel/preview.h"
#include "preview_internal.h"

namespace ovrel::internal {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the base64 of `size` bytes; a size that is not a multiple of 3 ends
// the text (its padding).
void AppendBase64(std::string& text, const unsigned char* bytes, std::size_t size) {
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    text += kBase64[v >> 18];
    text += kBase64[v >> 12 & 63];
    text += kBase64[v >> 6 & 63];
    text += kBase64[v & 63];
  }
  if (i < size) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | (i + 1 < size ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    text += kBase64[v >> 18];
    text += kBase64[v >> 12 & 63];
    text += i + 1 < size ? kBase64[v >> 6 & 63] : '=';
    text += '=';
  }
}

std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// JSON inside a <script> element: "</" may not appear there, and "<\/" is
// the same string to JSON.
std::string ScriptJson(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') out += '\\';
  }
  return out;
}

constexpr const char* kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="ovrel-convert --preview">
<title>@TITLE@</title>
<style>
  html, body { margin: 0; height: 100%; background: #1e2228; color: #d2d6dc; font: 14px sans-serif; overflow: hidden; }
  #view { position: absolute; inset: 0 0 48px 0; width: 100%; height: calc(100% - 48px); display: block; }
  #caption { position: absolute; left: 12px; top: 10px; pointer-events: none; text-shadow: 0 1px 2px #000; }
  #caption b { font-size: 15px; }
  #bar { position: absolute; left: 0; right: 0; bottom: 0; height: 48px; display: flex; align-items: center;
         gap: 12px; padding: 0 12px; background: #2a2f37; box-sizing: border-box; }
  #bar button { width: 72px; height: 30px; font: inherit; }
  #slider { flex: 1; }
  #frame { min-width: 240px; font-variant-numeric: tabular-nums; }
  .back { color: #e0452f; }
</style>
</head>
<body>
<canvas id="view"></canvas>
<div id="caption"><b>@TITLE@</b><br>@AXES@<br>@KIND@ &middot; drag to orbit, wheel to zoom<span id="status"></span></div>
<div id="bar"><button id="play" type="button">Play</button><input id="slider" type="range" min="0" max="0" step="1" value="0" aria-label="sample"><span id="frame"></span></div>
)";

void Replace(std::string& text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

std::string SpaceWords(AxisSpace space) {
  switch (space) {
    case AxisSpace::kZUpRight: return "Z up, right-handed";
    case AxisSpace::kZUpLeft: return "Z up, left-handed";
    case AxisSpace::kYUpRight: return "Y up, right-handed";
    case AxisSpace::kYUpLeft: break;
  }
  return "Y up, left-handed";
}

}  // namespace

Status MakePreviewPage(const PreviewInput& input, std::string& text) {
  text.clear();
  if (input.numPoints == 0 || input.numSamples == 0) return Status(StatusCode::kPreviewEmpty);
  if (input.mesh != nullptr && input.mesh->numVertices() != input.numPoints) {
    return Status(StatusCode::kMeshPointCount, 0, input.mesh->numVertices(), input.numPoints);
  }
  const std::string_view viewer = PreviewViewerScript();
  if (viewer.empty()) return Status(StatusCode::kPreviewNoViewer);
  const std::uint64_t sampleBytes = std::uint64_t{input.numPoints} * 12;
  const std::uint64_t fit = std::max<std::uint64_t>(2, kPreviewPageBytes / sampleBytes);
  const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(input.numSamples, fit));
  const std::vector<std::uint32_t> shown = SpreadSamples(input.numSamples, wanted);
  const AxisPermutation toView = ViewFrameOf(input.space);

  const std::string title = input.title.empty() ? std::string("Ovrel preview") : input.title;
  // The page's size, so that the text is made once: base64 takes 4 bytes per 3.
  const std::size_t cornerCount = input.mesh ? input.mesh->cornerPositions.size() * 3 : 0;
  text.reserve(std::char_traits<char>::length(kHead) + (sampleBytes * shown.size() + 2) / 3 * 4 +
               (cornerCount * 4 + 2) / 3 * 4 + viewer.size() + (std::size_t{64} << 10) + shown.size() * 32);
  text = kHead;
  const bool up = input.space == AxisSpace::kZUpRight || input.space == AxisSpace::kZUpLeft;
  Replace(text, "@TITLE@", EscapeHtml(title));
  Replace(text, "@AXES@", "as read in " + SpaceWords(input.space) + " axes; the grid is its ground (" +
                              std::string(up ? "Z" : "Y") + " = 0)");
  Replace(text, "@KIND@", input.mesh ? std::string("<span class=\"back\">red</span>: back faces")
                                     : GroupDigits(input.numPoints) + " points");

  // Positions: every shown sample in the view frame, little-endian float32.
  text += "<script id=\"ovrel-positions\" type=\"application/octet-stream\">";
  std::vector<float> read(std::size_t{input.numPoints} * 3);
  std::vector<unsigned char> bytes(read.size() * 4);
  Bounds bounds;
  for (const std::uint32_t k : shown) {
    if (Status status = input.read(k, read.data()); !status.ok()) return status;
    float view[3];
    for (std::uint32_t i = 0; i < input.numPoints; ++i) {
      toView.Apply(&read[std::size_t{i} * 3], view);
      for (int c = 0; c < 3; ++c) {
        StoreU32(&bytes[(std::size_t{i} * 3 + std::size_t(c)) * 4], FloatBits(view[c]), ByteOrder::kLittle);
        read[std::size_t{i} * 3 + std::size_t(c)] = view[c];
      }
    }
    bounds.Add(read.data(), input.numPoints);
    AppendBase64(text, bytes.data(), bytes.size());  // a multiple of 12 bytes: no padding inside
  }
  text += "</script>\n<script id=\"ovrel-indices\" type=\"application/octet-stream\">";
  if (input.mesh != nullptr) {
    const std::vector<std::uint32_t> triangles = Triangles(*input.mesh);
    std::vector<unsigned char> corners(triangles.size() * 4);
    for (std::size_t i = 0; i < triangles.size(); ++i) StoreU32(&corners[i * 4], triangles[i], ByteOrder::kLittle);
    AppendBase64(text, corners.data(), corners.size());
  }
  text += "</script>\n";

  nlohmann::json meta;
  meta["title"] = title;
  meta["points"] = input.numPoints;
  meta["writtenSamples"] = input.numSamples;
  meta["shownSamples"] = shown;
  nlohmann::json frames = nlohmann::json::array();
  std::vector<double> starts;  // seconds from the first shown sample
  const double fps = input.fps.value_or(24.0);
  bool increasing = true;
  for (const std::uint32_t k : shown) {
    const double frame = FrameOfSample(input, k);
    frames.push_back(FormatFloat(static_cast<float>(frame)));
    starts.push_back((frame - FrameOfSample(input, shown.front())) / fps);
    increasing = increasing && std::isfinite(starts.back()) && (starts.size() == 1 || starts.back() > starts[starts.size() - 2]);
  }
  meta["frames"] = frames;
  // Each shown sample plays from its time until the next one's; the last one
  // for the mean interval (a sample's frame at the frame rate). Times that do
  // not increase (a sample rate of 0, NaN) play one sample per frame.
  double seconds = shown.size() >= 2 ? starts.back() / static_cast<double>(shown.size() - 1) : 1.0 / fps;
  if (!increasing || !(seconds > 0)) {
    seconds = 1.0 / fps;
    for (std::size_t j = 0; j < starts.size(); ++j) starts[j] = static_cast<double>(j) * seconds;
  }
  meta["sampleSeconds"] = seconds;
  meta["starts"] = starts;
  meta["bounds"] = {{"min", bounds.min}, {"max", bounds.max}};
  nlohmann::json axes = nlohmann::json::array();
  for (int a = 0; a < 3; ++a) {
    float unit[3] = {0.0f, 0.0f, 0.0f};
    unit[a] = 1.0f;
    float direction[3];
    toView.Apply(unit, direction);
    axes.push_back({{"name", std::string(1, static_cast<char>('X' + a))},
                    {"direction", {direction[0], direction[1], direction[2]}}});
  }
  meta["axes"] = axes;
  meta["up"] = up ? "Z" : "Y";
  meta["space"] = std::string(AxisSpaceName(input.space));
  text += "<script id=\"ovrel-meta\" type=\"application/json\">" + ScriptJson(meta) + "</script>\n<script>";
  text += viewer;
  text += "</script>\n</body>\n</html>\n";
  return Status();
}

}  // namespace ovrel::internal
