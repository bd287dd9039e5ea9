// The render device's hot paths on llvmpipe, each beside the bare GL (or
// a bare call) doing the same work on the same context:
// - tiny draws through the state cache, state mostly repeated (goal: no
//   slower than binding everything every draw; "gl_calls" per draw);
// - commitStates plus three timeline guards with the timeline off (goal:
//   within 10x of a bare function call);
// - 2048² format-1 uploads (goal: at least 0.9x raw glTexImage2D).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "core/timeline_counter_guard.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/tests/counting_gl.h"
#include "kiln3d/tests/headless_gl.h"
#include "kiln3d/texture_formats.h"
#include "support/run_benchmarks.h"

namespace {

using Kiln3D::Modules;
using Kiln3D::RenderDevice;
namespace gl = Kiln3D::gl;

// With a finish every 1000 draws, a run of 100,000 waits for the driver 100 times. This bounds the
// queued work and charges the drawing itself to the loop, equally in both cases.
constexpr int kDraws = 100000;
constexpr int kFinishEvery = 1000;
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A 16×16 target, one triangle, the default colour shader and a bound
// texture: what every draw of both cases uses.
struct TinyScene {
  // Does all the one-time work through the device. Uniform values belong to the GL program, so the
  // constants set here persist and neither kind of draw has to send them again.
  TinyScene() {
    RenderDevice& d = Modules::renderDevice();
    target = d.createRenderBuffer(16, 16, Kiln3D::TextureFormats::BGRA8, true, 1, 0, 0, false);
    // Three vertices of three floats, 12 bytes each, which is the stride both draws pass.
    const float triangle[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    vertices = d.createVertexBuffer(sizeof triangle, GL_STATIC_DRAW, triangle);
    texture = d.createTexture(GL_TEXTURE_2D, 4, 4, 1, Kiln3D::TextureFormats::BGRA8, false, false,
                              false, false);
    // 4 * 4 texels of 4 bytes make the 64.
    std::vector<uint8_t> white(64, 255);
    d.uploadTextureData(texture, 0, 0, white.data());
    const Kiln3D::ShaderCombination& shader = Modules::renderer().defaultColorShader();
    program = d.getShader(shader.shaderObj).oglProgramObj;
    // The shader must be current before its constants are set, because they go to the current
    // program. It is unset again afterwards.
    d.setShader(shader.shaderObj);
    const float scale = 1, colour[4] = {1, 0, 0, 1};
    d.setShaderConst(shader.uni_viewProjMat, 4, kIdentity, 1);
    d.setShaderConst(shader.uni_worldMat, 4, kIdentity, 1);
    d.setShaderConst(shader.uni_modelScale, 0, &scale, 1);
    d.setShaderConst(Modules::renderer().defaultColorLocation(), 3, colour, 1);
    d.setShader(0);
    location = gl::glGetAttribLocation(program, "vertPos");
  }
  // The target is unbound before it is destroyed, and the states are reset last, once the objects
  // they could refer to are gone.
  ~TinyScene() {
    RenderDevice& d = Modules::renderDevice();
    d.setRenderBuffer(0);
    d.destroyRenderBuffer(target);
    d.destroyBuffer(vertices);
    d.destroyTexture(texture);
    d.resetStates();
  }

  // Requests the full state on every draw, though nothing changes after the first; leaving out the
  // repeats is the device's job and what this case measures.
  void CachedDraw() {
    RenderDevice& d = Modules::renderDevice();
    d.setShader(Modules::renderer().defaultColorShader().shaderObj);
    d.setVertexLayout(Modules::renderer().vertexLayouts().posOnly);
    d.setVertexBuffer(0, vertices, 0, 12);
    d.setTexture(0, texture, 0);
    d.draw(GL_TRIANGLES, 0, 3);
  }
  // Uses the GL names that Bind looked up, so Bind has to run first. The order within matters too:
  // the attribute pointer refers to the buffer bound at that moment, and the texture goes to the
  // active unit.
  void BareDraw() const {
    gl::glUseProgram(program);
    gl::glBindBuffer(GL_ARRAY_BUFFER, glVertices);
    gl::glVertexAttribPointer(location, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    gl::glEnableVertexAttribArray(location);
    gl::glActiveTexture(GL_TEXTURE0);
    gl::glBindTexture(GL_TEXTURE_2D, glTexture);
    gl::glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  void Bind() {
    RenderDevice& d = Modules::renderDevice();
    d.setRenderBuffer(target);
    d.setViewport(0, 0, 16, 16);
    glVertices = d.getBufferGLObj(vertices);
    glTexture = d.getTexture(texture).glObj;
  }

  uint32_t target = 0, vertices = 0, texture = 0;
  GLuint program = 0, glVertices = 0, glTexture = 0;
  GLint location = -1;
};

// Averages over 1000 draws, so one-time binds at the start hardly show. BareDraw makes seven GL
// calls, so 7000 / 1000 gives 7. The counter lives only in this function, and the caller runs it
// before the timed loop.
template <typename Draw>
double CallsPerDraw(Draw draw) {
  Kiln3D::testing::CountingGl counted;
  for (int i = 0; i < kFinishEvery; ++i) draw();
  return static_cast<double>(counted.total()) / kFinishEvery;
}

void BM_CachedDraws(benchmark::State& state) {
  TinyScene scene;
  scene.Bind();
  state.counters["gl_calls"] = CallsPerDraw([&] { scene.CachedDraw(); });
  int n = 0;
  for (auto _ : state) {
    scene.CachedDraw();
    if (++n % kFinishEvery == 0) gl::glFinish();
  }
  // Waits for the last draws before the scene's destructor deletes the objects they use.
  gl::glFinish();
}
BENCHMARK(BM_CachedDraws)->Iterations(kDraws);

// Baseline: every bind and the draw, each time, on the same context.
void BM_BareGlDraws(benchmark::State& state) {
  TinyScene scene;
  scene.Bind();
  // Bind goes through the device, which may still hold the target and viewport as pending. Bare GL
  // calls would not flush them, so they are committed here.
  Modules::renderDevice().commitStates();
  state.counters["gl_calls"] = CallsPerDraw([&] { scene.BareDraw(); });
  int n = 0;
  for (auto _ : state) {
    scene.BareDraw();
    if (++n % kFinishEvery == 0) gl::glFinish();
  }
  gl::glFinish();
  // The program was bound behind the device's back, so it is unbound before the scene's destructor
  // hands over to the device again.
  gl::glUseProgram(0);
}
BENCHMARK(BM_BareGlDraws)->Iterations(kDraws);

void BM_CommitStatesWithGuards(benchmark::State& state) {
  RenderDevice& d = Modules::renderDevice();
  // Commits viewport and scissor beforehand, so that the timed calls find no viewport change
  // waiting and show the cost of having nothing to do.
  d.commitStates(Kiln3D::PendingBits::Viewport | Kiln3D::PendingBits::Scissor);
  for (auto _ : state) {
    // The guards are named variables so that they last to the end of the iteration; their
    // construction and destruction are both part of the timing.
    veldrin::perfmon::TimelineCounterGuard a("commitStates");
    veldrin::perfmon::TimelineCounterGuard b("applyVertexLayout");
    veldrin::perfmon::TimelineCounterGuard c("drawIndexed");
    benchmark::DoNotOptimize(d.commitStates(Kiln3D::PendingBits::Viewport));
  }
}
BENCHMARK(BM_CommitStatesWithGuards);

// The clobber gives the body a side effect. Without it the compiler could see a pure function and
// reuse one result even though inlining is off.
__attribute__((noinline)) bool BareCall(uint32_t mask) {
  benchmark::ClobberMemory();
  return mask != 0;
}

// Baseline: one function call the compiler cannot inline.
void BM_BareCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BareCall(1));
}
BENCHMARK(BM_BareCall);

// One image is 2048 * 2048 * 4 = 16,777,216 bytes.
constexpr int kUploadSize = 2048;

void BM_UploadBgra2048(benchmark::State& state) {
  RenderDevice& d = Modules::renderDevice();
  const std::vector<uint8_t> pixels(size_t{kUploadSize} * kUploadSize * 4, 128);
  // Created once, outside the loop, so only the uploads are timed.
  const uint32_t texture =
      d.createTexture(GL_TEXTURE_2D, kUploadSize, kUploadSize, 1, Kiln3D::TextureFormats::BGRA8,
                      false, false, false, false);
  for (auto _ : state) {
    d.uploadTextureData(texture, 0, 0, pixels.data());
    // An upload may return before the driver is done; finishing in every iteration makes the time
    // cover the whole transfer.
    gl::glFinish();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
  d.destroyTexture(texture);
}
BENCHMARK(BM_UploadBgra2048)->Unit(benchmark::kMillisecond);

// Baseline: glTexImage2D of the same bytes into a texture of our own.
void BM_RawTexImage2048(benchmark::State& state) {
  const std::vector<uint8_t> pixels(size_t{kUploadSize} * kUploadSize * 4, 128);
  GLuint texture = 0;
  gl::glGenTextures(1, &texture);
  // Unit 15 keeps this binding clear of unit 0, which the draw benchmarks use.
  gl::glActiveTexture(GL_TEXTURE15);
  gl::glBindTexture(GL_TEXTURE_2D, texture);
  for (auto _ : state) {
    // Specifies the whole image anew each time, from BGRA bytes into RGBA8 storage.
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kUploadSize, kUploadSize, 0, GL_BGRA,
                     GL_UNSIGNED_BYTE, pixels.data());
    gl::glFinish();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
  gl::glBindTexture(GL_TEXTURE_2D, 0);
  gl::glDeleteTextures(1, &texture);
}
BENCHMARK(BM_RawTexImage2048)->Unit(benchmark::kMillisecond);

// The limits are ratios of time, so a goal of 0.9 times the baseline's throughput becomes 1 / 0.9,
// about 1.11 times its time.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_CachedDraws", "BM_BareGlDraws", 1.0},
    {"BM_CommitStatesWithGuards", "BM_BareCall", 10.0},
    {"BM_UploadBgra2048", "BM_RawTexImage2048", 1.0 / 0.9},
};

}  // namespace

int main(int argc, char** argv) {
  const std::string error = Kiln3D::testing::HeadlessGl::start();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_kiln_device: %s\n", error.c_str());
    return 1;
  }
  // Needs the context started above. On failure that context is stopped here, as no destructor
  // does it.
  if (!Modules::init(2, 0, false, false)) {
    std::fprintf(stderr, "bench_kiln_device: the engine did not start\n");
    Kiln3D::testing::HeadlessGl::stop();
    return 1;
  }
  // All scenes and textures are gone when this returns, so the modules can be released while the
  // context still exists, and the context stopped last.
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  Modules::release();
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
