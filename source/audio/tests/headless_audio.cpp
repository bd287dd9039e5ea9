// Set from a static object, so the environment is in place before any test
// makes an audio object (OpenAL reads it once, at its first device).
#include "audio/tests/headless_audio.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace veldrin::audio::testing {
namespace {

struct WaveWriter {
  WaveWriter() {
    const std::string stem = "veldrin_audio_" + std::to_string(::getpid());
    const auto folder = std::filesystem::temp_directory_path();
    wav = folder / (stem + ".wav");
    conf = folder / (stem + ".conf");
    std::ofstream(conf, std::ios::trunc) << "[general]\nchannels = mono\nsample-type = int16\n"
                                         << "[wave]\nfile = " << wav.string() << "\n";
    setenv("ALSOFT_DRIVERS", "wave", 1);
    setenv("ALSOFT_CONF", conf.c_str(), 1);
  }
  ~WaveWriter() {
    std::error_code ignored;
    std::filesystem::remove(wav, ignored);
    std::filesystem::remove(conf, ignored);
  }
  std::filesystem::path wav;
  std::filesystem::path conf;
};

const WaveWriter writer;

}  // namespace

const std::filesystem::path& RenderedWavPath() { return writer.wav; }

}  // namespace veldrin::audio::testing
