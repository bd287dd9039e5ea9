#pragma once

#include <string>

namespace veldrin::client {

// Icons are rendered at this many pixels a side.
constexpr int kIconRenderSize = 256;

// The square around the visible (alpha not 0) pixels of a raw icon render
// (blue, green, red, alpha, bottom row first, kIconRenderSize a side),
// copied into `square` in the same layout; parts outside the render stay
// transparent. No visible pixel gives the whole render. Returns the side.
int CropIcon(const std::string& pixels, std::string& square);

// The raw square as an RGBA PNG with the top row first; false when libpng
// fails (a side of 0 among them).
bool EncodeIconPng(const std::string& square, int side, std::string& png);

// "saved_objects/generated_icons/" + the uri with ":" and "/" turned into
// "." + ".png"; empty when the uri makes no plain file name.
std::string GetIconPath(const std::string& uri);

}  // namespace veldrin::client
