/*
 * Draws text and statistics panels as textured quads, each four vertices of x, y, u and v, handed
 * to k3dShowOverlays. showFrameStats reads the engine's counters, refreshes the stored timings at
 * intervals and then draws panels according to mode. drawStatsPanel must come before
 * addStatsPanelRow, because it sets the shared panel state from which each row takes its place.
 * Numbers pass through one shared stream whose format stays set between calls.
 */
#include "kiln3d/text_overlays.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <string>

#include "kiln3d/k3d_api.h"

namespace Kiln3DUtils {
namespace {

constexpr int kMaxQuads = 64;
// One glyph cell in texture coordinates, 1/16 of the font texture's side.
constexpr float kCell = 0.0625f;
constexpr float kTitleHeight = 0.04f;
constexpr float kRowHeight = 0.035f;
constexpr float kMargin = 0.005f;

// Position of the panel being filled: drawStatsPanel resets it and each added row moves nextRow
// on.
struct PanelState {
  float x = 0.0f;
  float width = 0.0f;
  float firstRowY = 0.0f;
  int32_t nextRow = 0;
  int32_t fontMaterial = 0;
};

// The accumulator starts high so the first call refreshes.
struct FrameStatsState {
  float accumulator = 100.0f;
  float fps = 30.0f;
  float frameTime = 0.0f;
  float animationTime = 0.0f;
  float geoUpdateTime = 0.0f;
  float particleTime = 0.0f;
};

PanelState panel;
FrameStatsState shown;

// Made on first use and kept with its number format. The classic locale
// keeps "16.67" whatever the process locale is.
std::ostringstream& statsStream() {
  // The stream is never deleted, so it outlives static destruction. Flags and precision set by one
  // caller hold for the next.
  static std::ostringstream* stream = [] {
    auto* made = new std::ostringstream;
    made->imbue(std::locale::classic());
    return made;
  }();
  return *stream;
}

void showQuad(float left, float top, float right, float bottom, float r, float g, float b, float a,
              int32_t material) {
  // Corners run top left, bottom left, bottom right, top right. Screen y grows downward while v is
  // 1 at the top edge.
  const float verts[16] = {left,  top,    0.0f, 1.0f, left,  bottom, 0.0f, 0.0f,
                           right, bottom, 1.0f, 0.0f, right, top,    1.0f, 1.0f};
  k3dShowOverlays(verts, 4, r, g, b, a, material, 0);
}

void drawStatsPanel(float x, float y, float width, int rows, const char* title,
                    int32_t fontMaterial, int32_t panelMaterial) {
  // Starting a new panel drops the old one's position, so a panel's rows must be added before the
  // next panel is drawn.
  panel.x = x;
  panel.width = width;
  panel.fontMaterial = fontMaterial;
  panel.firstRowY = y + kTitleHeight + kMargin;
  panel.nextRow = 0;
  showQuad(x, y, x + width, y + kTitleHeight, 0.15f, 0.23f, 0.31f, 0.8f, panelMaterial);
  showText(title, x + kMargin, y + kMargin, 0.03f, 0.7f, 0.85f, 0.95f, fontMaterial);
  // The body's height comes from rows, not from the rows added later, so the two must agree. Seven
  // rows give 7 * 0.035 + 0.005 = 0.25.
  showQuad(x, y + kTitleHeight, x + width, y + kTitleHeight + rows * kRowHeight + kMargin, 0.12f,
           0.12f, 0.12f, 0.5f, panelMaterial);
}

void addStatsPanelRow(const char* label, const std::string& value) {
  const float rowY = panel.firstRowY + static_cast<float>(panel.nextRow) * kRowHeight;
  showText(label, panel.x + kMargin, rowY, 0.028f, 1.0f, 1.0f, 1.0f, panel.fontMaterial);
  // Right-aligns the value: characters advance by half their 0.028 size and the last one takes its
  // full width. "16.67" is 4 * 0.014 + 0.028 = 0.084 wide. The value must not be empty, as size()
  // - 1 is unsigned.
  const float valueWidth = static_cast<float>(value.size() - 1) * 0.014f + 0.028f;
  showText(value.c_str(), panel.x + panel.width - valueWidth - kMargin, rowY, 0.028f, 1.0f, 1.0f,
           1.0f, panel.fontMaterial);
  ++panel.nextRow;
}

// Replacing the buffer clears the previous text but keeps the number format, which affects floats
// and leaves integers alone.
template <typename T>
std::string formatted(T value, const char* unit = "") {
  std::ostringstream& stream = statsStream();
  stream.str(std::string());
  stream << value << unit;
  return stream.str();
}

// Counters are whole numbers: streamed as integers they print no decimals.
std::string counter(int id) { return formatted(static_cast<int64_t>(k3dGetStat(id, false))); }

}  // namespace

void showText(const char* text, float x, float y, float size, float r, float g, float b,
              int32_t fontMaterialRes) {
  if (!text) return;
  float verts[kMaxQuads * 16];
  int quads = 0;
  for (int k = 0;; ++k) {
    // Unsigned, so bytes above 127 pick the lower half of the font texture instead of giving a
    // negative cell.
    const auto code = static_cast<unsigned char>(text[k]);
    const float uLeft = static_cast<float>(code % 16) * kCell;
    // Row 0 lies at the top of the texture. 'A' is 65, so column 1 and row 4, with its left edge
    // at u 0.0625 and its top at v 0.75.
    const float vTop = 1.0f - static_cast<float>(code / 16) * kCell;
    const float left = x + static_cast<float>(k) * size * 0.5f;
    const float right = left + size;
    const float bottom = y + size;
    float* v = verts + quads * 16;
    const float quad[16] = {
        left,  y,      uLeft,         vTop,         left,  bottom, uLeft,         vTop - kCell,
        right, bottom, uLeft + kCell, vTop - kCell, right, y,      uLeft + kCell, vTop};
    std::copy(quad, quad + 16, v);
    ++quads;
    // An empty text draws its terminator; nothing past it is read.
    if (code == 0 || text[k + 1] == 0 || quads == kMaxQuads) break;
  }
  k3dShowOverlays(verts, quads * 4, r, g, b, 1.0f, fontMaterialRes, 0);
}

void showFrameStats(int32_t fontMaterialRes, int32_t panelMaterialRes, int mode) {
  const float frameTime = k3dGetStat(111, false);
  // The statistic is in milliseconds and the accumulator in seconds. At 30 ms a frame, the 24th
  // call after a refresh reaches 0.72 and refreshes again, which keeps the digits steady enough to
  // read.
  shown.accumulator += frameTime / 1000.0f;
  if (shown.accumulator > 0.7f) {
    // A zero frame time shows 0 instead of dividing by it; 30 ms gives 33.33.
    shown.fps = frameTime > 0.0f ? 1000.0f / frameTime : 0.0f;
    shown.frameTime = frameTime;
    shown.animationTime = k3dGetStat(106, false);
    shown.geoUpdateTime = k3dGetStat(107, false);
    shown.particleTime = k3dGetStat(108, false);
    shown.accumulator = 0.0f;
  }
  // Returns after the refresh, so a panel switched on later starts with recent values.
  if (mode < 1) return;

  drawStatsPanel(0.03f, 0.03f, 0.32f, 7, "Frame Stats", fontMaterialRes, panelMaterialRes);
  std::ostringstream& stream = statsStream();
  // Must precede the first formatted float: with the stream's defaults 16.6667 would be shown
  // instead of 16.67.
  stream.setf(std::ios::fixed, std::ios::floatfield);
  stream.precision(2);
  addStatsPanelRow("FPS", formatted(shown.fps));
  addStatsPanelRow("Tris", counter(100));
  addStatsPanelRow("Objects", counter(102));
  addStatsPanelRow("Batches", counter(101));
  addStatsPanelRow("Material", counter(103));
  addStatsPanelRow("Lights", counter(104));
  addStatsPanelRow("Shadow Passes", counter(113));
  if (mode < 2) return;

  drawStatsPanel(0.03f, 0.3f, 0.32f, 3, "VMem", fontMaterialRes, panelMaterialRes);
  // Memory figures and counters are read on each drawn frame; the CPU times below come from the
  // stored snapshot.
  addStatsPanelRow("Available", formatted(k3dGetStat(112, false), "mb"));
  addStatsPanelRow("Textures", formatted(k3dGetStat(109, false), "mb"));
  addStatsPanelRow("Geometry", formatted(k3dGetStat(110, false), "mb"));
  drawStatsPanel(0.03f, 0.44f, 0.32f, 4, "CPU Time", fontMaterialRes, panelMaterialRes);
  addStatsPanelRow("Frame Total", formatted(shown.frameTime, "ms"));
  addStatsPanelRow("Animation", formatted(shown.animationTime, "ms"));
  addStatsPanelRow("Geo Updates", formatted(shown.geoUpdateTime, "ms"));
  addStatsPanelRow("Particles", formatted(shown.particleTime, "ms"));
}

}  // namespace Kiln3DUtils
