#pragma once

#include <cstdint>

// Text and the statistics panels drawn as overlays through the flat API.
// Client thread only; the panel and statistics state are process-wide.
namespace Kiln3DUtils {

// At most 64 characters, each a quad of size x size advancing by half the
// size; the font texture holds 16 x 16 cells.
void showText(const char* text, float x, float y, float size, float r, float g, float b,
              int32_t fontMaterialRes);

// mode 1: the "Frame Stats" panel; 2 or more: the memory and CPU-time panels
// too; 0 or less: nothing drawn, but the shown values still refresh.
void showFrameStats(int32_t fontMaterialRes, int32_t panelMaterialRes, int mode);

}  // namespace Kiln3DUtils
