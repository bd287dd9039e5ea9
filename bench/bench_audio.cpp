// The sound pool's GetSound, the first decode of an effect and the
// channels' Update while both cross-fade, each beside the SFML calls it
// makes, done directly. Runs on OpenAL's null driver unless ALSOFT_DRIVERS
// says otherwise.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SFML/Audio/Music.hpp>
#include <SFML/Audio/OutputSoundFile.hpp>
#include <SFML/Audio/Sound.hpp>
#include <SFML/Audio/SoundBuffer.hpp>

#include "audio/audio_manager.h"
#include "audio/sound_pool.h"
#include "core/config.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;

constexpr int kPaths = 50;

std::string EncodeTone(double seconds, double frequency) {
  const auto path = std::filesystem::temp_directory_path() / "veldrin_bench_tone.wav";
  const unsigned rate = 44100;
  std::vector<sf::Int16> samples(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<sf::Int16>(8000 * std::sin(2 * M_PI * frequency * i / rate));
  {
    sf::OutputSoundFile file;
    file.openFromFile(path.string(), rate, 1);
    file.write(samples.data(), samples.size());
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(path);
  return bytes.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A root with one folder mod: 50 short effects, a 1 s effect and a 30 s
// music track, loaded as the engine's configuration.
struct Mods {
  std::filesystem::path root = std::filesystem::temp_directory_path() /
                               ("veldrin_bench_audio_" + std::to_string(::getpid()));
  std::vector<std::string> effects;
  std::string second = "bench/second.wav";
  std::string secondBytes = EncodeTone(1.0, 440);
  std::string music = "bench/music.wav";
  std::string musicBytes = EncodeTone(30.0, 220);

  Mods() {
    WriteFile(root / "brindlemoor.json", "{}");
    WriteFile(root / "mods/bench/manifest.json", "{\"info\": {\"version\": 3}}");
    for (int i = 0; i < kPaths; ++i) {
      effects.push_back("bench/effect" + std::to_string(i) + ".wav");
      WriteFile(root / "mods" / effects.back(), EncodeTone(0.1, 300 + 10 * i));
    }
    WriteFile(root / "mods" / second, secondBytes);
    WriteFile(root / "mods" / music, musicBytes);
    std::string rootArg = "root-dir=" + root.string();
    std::string program = "bench_audio";
    char* argv[] = {program.data(), rootArg.data()};
    core::Config::GetInstance().Load(2, argv);
    res::ResourceManager::GetInstance().Reset();
  }
  ~Mods() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

Mods& TheMods() {
  static Mods mods;
  return mods;
}

// The pool's case: buffers decoded before timing, a limit of 8 that 50
// paths never reach before the pool's 200, sounds stopped by the caller.
void BM_GetSoundLimited(benchmark::State& state) {
  Mods& mods = TheMods();
  audio::SoundPool pool;
  for (const std::string& path : mods.effects) pool.GetSound(path, 8)->stop();
  size_t next = 0;
  const uint64_t scansBefore = pool.GetScanCount();
  for (auto _ : state) {
    const std::shared_ptr<audio::Sound> sound = pool.GetSound(mods.effects[next], 8);
    sound->stop();
    next = next + 1 == mods.effects.size() ? 0 : next + 1;
  }
  const double scans = static_cast<double>(pool.GetScanCount() - scansBefore);
  state.counters["calls_per_scan"] =
      scans > 0 ? static_cast<double>(state.iterations()) / scans : 0;
}
BENCHMARK(BM_GetSoundLimited);

// Baseline: make, play and pause a sound on a decoded buffer, then stop it.
void BM_BaselineMakeSound(benchmark::State& state) {
  Mods& mods = TheMods();
  std::vector<sf::SoundBuffer> buffers(mods.effects.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    std::ifstream in(mods.root / "mods" / mods.effects[i], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    buffers[i].loadFromMemory(bytes.str().data(), bytes.str().size());
  }
  size_t next = 0;
  for (auto _ : state) {
    auto sound = std::make_shared<sf::Sound>(buffers[next]);
    sound->play();
    sound->pause();
    sound->stop();
    benchmark::DoNotOptimize(sound);
    next = next + 1 == buffers.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_BaselineMakeSound);

// The first request of a 1 s effect: open through the resource manager,
// decode, make the sound. A fresh pool each time, made outside the timing.
void BM_FirstGetSound(benchmark::State& state) {
  Mods& mods = TheMods();
  for (auto _ : state) {
    state.PauseTiming();
    auto pool = std::make_unique<audio::SoundPool>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(pool->GetSound(mods.second, 0));
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstGetSound)->Unit(benchmark::kMicrosecond);

// Baseline: decode the same bytes from memory.
void BM_BaselineLoadFromMemory(benchmark::State& state) {
  Mods& mods = TheMods();
  for (auto _ : state) {
    sf::SoundBuffer buffer;
    benchmark::DoNotOptimize(
        buffer.loadFromMemory(mods.secondBytes.data(), mods.secondBytes.size()));
  }
}
BENCHMARK(BM_BaselineLoadFromMemory)->Unit(benchmark::kMicrosecond);

uint32_t benchNow = 1;
uint32_t BenchClock() { return benchNow; }

// Both channels in a cross-fade: one music track fading out and one fading
// in on each, the fades long enough to last the run; 16 ms per pass.
void BM_UpdateCrossFading(benchmark::State& state) {
  Mods& mods = TheMods();
  audio::AudioManager manager(&BenchClock);
  const audio::TrackInfo fadeIn(audio::TrackEntry(mods.music, 0, false), {}, 100, 1 << 30, false);
  for (const char* channel : {"music", "ambient"}) {
    manager.PlayTrack(channel,
                      audio::TrackInfo(audio::TrackEntry(mods.music, 0, false), {}, 100, 0, false));
    manager.PlayTrack(channel, fadeIn);  // the first fades out as long
  }
  manager.Update();
  for (auto _ : state) {
    benchNow += 16;
    manager.Update();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateCrossFading)->Unit(benchmark::kMicrosecond);

// Baseline: what one pass asks of SFML, on four musics made directly: a
// volume each, then the remaining time of each twice (the cross-fade check
// and the loop check).
void BM_BaselineMusicCalls(benchmark::State& state) {
  Mods& mods = TheMods();
  std::vector<std::unique_ptr<sf::Music>> musics;
  for (int i = 0; i < 4; ++i) {
    musics.push_back(std::make_unique<sf::Music>());
    musics.back()->openFromMemory(mods.musicBytes.data(), mods.musicBytes.size());
    musics.back()->play();
  }
  float volume = 0;
  for (auto _ : state) {
    volume = volume > 99 ? 0 : volume + 0.01f;
    for (auto& music : musics) music->setVolume(volume);
    for (int check = 0; check < 2; ++check) {
      for (auto& music : musics) {
        const bool playing = music->getStatus() == sf::SoundSource::Playing;
        benchmark::DoNotOptimize(playing);
        benchmark::DoNotOptimize(music->getDuration().asMilliseconds() -
                                 music->getPlayingOffset().asMilliseconds());
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineMusicCalls)->Unit(benchmark::kMicrosecond);

const std::vector<bench::Pairing> kPairings = {
    {"BM_GetSoundLimited", "BM_BaselineMakeSound", 1.5},
    {"BM_FirstGetSound", "BM_BaselineLoadFromMemory", 1.2},
    {"BM_UpdateCrossFading", "BM_BaselineMusicCalls", 1.5},
};

}  // namespace

int main(int argc, char** argv) {
  setenv("ALSOFT_DRIVERS", "null", 0);
  // Holds SFML's audio device open, so that no case opens and closes it
  // with its first and last audio object.
  const sf::Sound keeper;
  return veldrin::bench::RunBenchmarks(argc, argv, kPairings);
}
