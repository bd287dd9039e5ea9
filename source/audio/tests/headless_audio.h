#pragma once

#include <filesystem>

namespace veldrin::audio::testing {

// OpenAL Soft's wave writer, set up for this test process before its first
// audio object: mono 16-bit samples, in real time, into this file, which is
// rewritten each time the device opens (with SFML's first audio object).
// Read it only once every audio object is gone.
const std::filesystem::path& RenderedWavPath();

}  // namespace veldrin::audio::testing
