// Resource loading on llvmpipe, each beside the bare work it wraps:
// - a 2048² PNG through the texture resource beside stbi_load_from_memory,
//   glTexImage2D and glGenerateMipmap of the same pixels (goal: at least
//   0.8x the bare speed);
// - a 2048² DXT5 DDS beside glCompressedTexImage2D of its levels (goal: at
//   least 0.9x);
// - 10^3 linked materials loaded and resolved beside parsing their JSON
//   alone (goal: within 3x);
// - one combination compiled through the shader resource beside a bare GL
//   compile and link of the same texts (goal: within 1.1x).
#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kiln3d/code_resource.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/tests/headless_gl.h"
#include "kiln3d/tests/texture_files.h"
#include "kiln3d/texture_resource.h"
#include "lib/json/node.h"
#include "support/run_benchmarks.h"

namespace {

using Kiln3D::Modules;
namespace gl = Kiln3D::gl;

// Edge length of both test images. It is a power of two, so the DDS levels halve exactly down to
// 1.
constexpr int kSize = 2048;
constexpr int kMaterials = 1000;

// Builds the PNG once, on the first call, and returns the same bytes from then on. Both PNG
// benchmarks call it ahead of their timed loops, so encoding the file is never measured.
const std::string& Png() {
  static const std::string file = [] {
    std::vector<uint8_t> pixels(size_t{kSize} * kSize * 4);
    // The bytes vary along a row and from row to row, so the image is not one flat colour. A row
    // is 8192 bytes, so row y starts with the low byte of 4y: row 0 with 0, row 1 with 4.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7) ^ (i >> 11));
    return Kiln3D::testing::PngFile(kSize, kSize, pixels);
  }();
  return file;
}

// Returns the cached DXT5 file and, if levels is not null, the number of levels in it. The count
// is a static of its own because the initialiser that fills it runs once, while later calls still
// have to report it.
const std::string& Dds(uint32_t* levels) {
  static uint32_t count = 0;
  static const std::string file = [] {
    const uint8_t colour[4] = {200, 100, 50, 255};
    const std::string chain = Kiln3D::testing::DxtChain(4, kSize, kSize, colour, &count);
    Kiln3D::testing::DdsSpec spec;
    spec.width = spec.height = kSize;
    // DxtChain writes count through its last argument, so this line has to follow that call.
    spec.mipCount = count;
    spec.fourCC = Kiln3D::testing::FourCCOf("DXT5");
    return Kiln3D::testing::DdsFile(spec, chain);
  }();
  if (levels) *levels = count;
  return file;
}

// Registers a resource under the name and returns it for the caller to fill from memory through
// load(). Pair each call with a removal, since the loops add the same names again in every
// iteration.
Kiln3D::Resource* Added(int32_t type, const std::string& name) {
  Kiln3D::ResourceManager& r = Modules::resMan();
  r.addResource(type, name, Kiln3D::ResourceFlags::SkipLoader, true);
  return r.findResource(type, name);
}

// Takes the resource out of the manager and then has unused ones released. The caller's pointer
// must not be used afterwards.
void Drop(Kiln3D::Resource* resource) {
  Modules::resMan().removeResource(resource, true);
  Modules::resMan().releaseUnusedResources();
}

void BM_TexturePng2048(benchmark::State& state) {
  const std::string& file = Png();
  for (auto _ : state) {
    Kiln3D::Resource* texture = Added(Kiln3D::TextureResource::kType, "bench.png");
    benchmark::DoNotOptimize(texture->load(file.data(), int32_t(file.size())));
    // GL may queue the upload and return early; waiting here keeps that work inside the timed
    // part. The other loops that issue GL calls wait for the same reason.
    gl::glFinish();
    state.PauseTiming();
    // Removal is untimed, and it frees the name for the next iteration.
    Drop(texture);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TexturePng2048)->Unit(benchmark::kMillisecond);

void BM_BarePng2048(benchmark::State& state) {
  const std::string& file = Png();
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    // The last argument asks for four channels whatever the file holds, which matches GL_RGBA in
    // the upload below; n receives the file's own channel count.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()),
                                            int(file.size()), &w, &h, &n, 4);
    GLuint texture = 0;
    gl::glGenTextures(1, &texture);
    gl::glActiveTexture(GL_TEXTURE15);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl::glGenerateMipmapEXT(GL_TEXTURE_2D);
    gl::glFinish();
    stbi_image_free(pixels);
    state.PauseTiming();
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    gl::glDeleteTextures(1, &texture);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BarePng2048)->Unit(benchmark::kMillisecond);

void BM_TextureDxt5Dds2048(benchmark::State& state) {
  const std::string& file = Dds(nullptr);
  for (auto _ : state) {
    Kiln3D::Resource* texture = Added(Kiln3D::TextureResource::kType, "bench.dds");
    benchmark::DoNotOptimize(texture->load(file.data(), int32_t(file.size())));
    gl::glFinish();
    state.PauseTiming();
    Drop(texture);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TextureDxt5Dds2048)->Unit(benchmark::kMillisecond);

// Uploads the levels straight from the file's bytes, with no parsing of the header. It shares the
// DDS file with the case it is compared with.
void BM_BareDxt5Levels2048(benchmark::State& state) {
  uint32_t levels = 0;
  const std::string& file = Dds(&levels);
  for (auto _ : state) {
    GLuint texture = 0;
    gl::glGenTextures(1, &texture);
    gl::glActiveTexture(GL_TEXTURE15);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    // The pixel data follows the 4-byte magic and the 124-byte DDS header.
    const char* cursor = file.data() + 128;
    for (uint32_t level = 0, size = kSize; level<levels; ++level, size = size> 1 ? size / 2 : 1) {
      // DXT5 stores each 4 x 4 block in 16 bytes, and a level smaller than a block still takes a
      // whole one. Level 0 is 512 x 512 x 16 = 4,194,304 bytes; a level of edge 2 has 2 / 4 = 0,
      // raised to 1, so 16 bytes.
      const GLsizei bytes = GLsizei(std::max(size / 4, 1u) * std::max(size / 4, 1u) * 16);
      gl::glCompressedTexImage2D(GL_TEXTURE_2D, GLint(level), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
                                 GLsizei(size), GLsizei(size), 0, bytes, cursor);
      cursor += bytes;
    }
    gl::glFinish();
    state.PauseTiming();
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    gl::glDeleteTextures(1, &texture);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareDxt5Levels2048)->Unit(benchmark::kMillisecond);

// Material i links material i - 1 and has one sampler and input of its own.
std::vector<std::string> MaterialTexts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kMaterials; ++i) {
    // The root object stays open at the end of this text, so that the link can be appended before
    // the last brace closes it. For i = 9 the sampler is s1, its map t/9.png and the link m8.
    std::string text = R"({"samplers": [{"name": "s)" + std::to_string(i % 8) + R"(", "map": "t/)" +
                       std::to_string(i) +
                       R"(.png"}],)"
                       R"("inputs": [{"name": "tint", "default": [1, 0.5, 0.25, 1]}],)"
                       R"("shaders": {"L": {"shader": "s.shader", "state": "s.state",)"
                       R"("inputs": [{"name": "u", "bind_to_material_input": "tint"}]}})";
    // Material 0 has no link and ends the chain, which m999 reaches through all the others.
    if (i > 0) text += R"(, "materials": {"base": {"name": "m)" + std::to_string(i - 1) + R"("}})";
    texts.push_back(text + "}");
  }
  return texts;
}

void BM_LinkedMaterials(benchmark::State& state) {
  const std::vector<std::string> texts = MaterialTexts();
  for (auto _ : state) {
    std::vector<Kiln3D::MaterialResource*> materials;
    for (int i = 0; i < kMaterials; ++i) {
      auto* m = static_cast<Kiln3D::MaterialResource*>(
          Added(Kiln3D::MaterialResource::kType, "m" + std::to_string(i)));
      // Loading in index order means that m(i - 1) is already registered and loaded when material
      // i names it.
      m->load(texts[size_t(i)].data(), int32_t(texts[size_t(i)].size()));
      materials.push_back(m);
    }
    // Runs once every material is loaded, so resolving the whole chain is part of the measured
    // time.
    for (Kiln3D::MaterialResource* m : materials) benchmark::DoNotOptimize(m->getContextIds());
    state.PauseTiming();
    // All the materials are removed before the single release, since they link one another.
    for (Kiln3D::MaterialResource* m : materials) Modules::resMan().removeResource(m, true);
    Modules::resMan().releaseUnusedResources();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LinkedMaterials)->Unit(benchmark::kMillisecond);

void BM_MaterialJsonOnly(benchmark::State& state) {
  const std::vector<std::string> texts = MaterialTexts();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      // Node and error are fresh for each text, so building and destroying the tree is timed along
      // with the parse.
      veldrin::json::Node node;
      std::string error;
      benchmark::DoNotOptimize(veldrin::json::Node::Parse(text, node, error));
    }
  }
}
BENCHMARK(BM_MaterialJsonOnly)->Unit(benchmark::kMillisecond);

// Each #version directive needs a line of its own, hence the explicit newlines. The FX section
// declares tint and albedo under the names that the fragment text uses for its uniforms.
const std::string kShader =
    "[[FX]]\nfloat4 tint = {1, 1, 1, 1};\nsampler2D albedo;\n"
    "[[VS]]\n#version 120\nattribute vec2 vertPos;\nattribute vec2 texCoords0;\n"
    "varying vec2 uv;\nvoid main() { uv = texCoords0; gl_Position = vec4(vertPos, 0.0, 1.0); }\n"
    "[[FS]]\n#version 120\nuniform sampler2D albedo;\nuniform vec4 tint;\nvarying vec2 uv;\n"
    "void main() { gl_FragColor = texture2D(albedo, uv) * tint; }\n";

void BM_ShaderCombination(benchmark::State& state) {
  auto* shader =
      static_cast<Kiln3D::ShaderResource*>(Added(Kiln3D::ShaderResource::kType, "bench.shader"));
  shader->load(kShader.data(), int32_t(kShader.size()));
  // Loading and fetching the combination happen before the loop, which then recompiles this same
  // one each time. The reference belongs to the shader, so the shader is dropped only after the
  // loop.
  Kiln3D::ShaderCombination& combination = shader->getCombination(0);
  for (auto _ : state) {
    shader->compileCombination(combination);
    gl::glFinish();
  }
  Drop(shader);
}
BENCHMARK(BM_ShaderCombination)->Unit(benchmark::kMillisecond);

// Returns a shader object that the caller must delete. The null length array makes GL read the
// text up to its terminating zero, and GL keeps its own copy of it.
GLuint Compile(GLenum kind, const std::string& text) {
  const GLuint object = gl::glCreateShader(kind);
  const char* source = text.c_str();
  gl::glShaderSource(object, 1, &source, nullptr);
  gl::glCompileShader(object);
  return object;
}

void BM_BareCompileAndLink(benchmark::State& state) {
  auto* shader =
      static_cast<Kiln3D::ShaderResource*>(Added(Kiln3D::ShaderResource::kType, "bare.shader"));
  shader->load(kShader.data(), int32_t(kShader.size()));
  // Called for its effect: the vertex and fragment texts read next are those last produced by the
  // shader resource, so both benchmarks compile the same source.
  shader->getCombination(0);
  // These are copies, so they outlive the shader dropped on the next line.
  const std::string vertex = shader->lastVertexText(), fragment = shader->lastFragmentText();
  Drop(shader);
  for (auto _ : state) {
    const GLuint program = gl::glCreateProgram();
    const GLuint vs = Compile(GL_VERTEX_SHADER, vertex), fs = Compile(GL_FRAGMENT_SHADER, fragment);
    gl::glAttachShader(program, vs);
    gl::glAttachShader(program, fs);
    gl::glLinkProgram(program);
    GLint linked = 0;
    // Asking for the link status makes the driver complete a link it may have deferred, so its
    // cost falls inside the timed part.
    gl::glGetProgramiv(program, GL_LINK_STATUS, &linked);
    benchmark::DoNotOptimize(linked);
    gl::glFinish();
    state.PauseTiming();
    // An attached shader is only marked for deletion here; it goes when the program is deleted
    // below.
    gl::glDeleteShader(vs);
    gl::glDeleteShader(fs);
    gl::glDeleteProgram(program);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareCompileAndLink)->Unit(benchmark::kMillisecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_TexturePng2048", "BM_BarePng2048", 1.0 / 0.8},
    {"BM_TextureDxt5Dds2048", "BM_BareDxt5Levels2048", 1.0 / 0.9},
    {"BM_LinkedMaterials", "BM_MaterialJsonOnly", 3.0},
    {"BM_ShaderCombination", "BM_BareCompileAndLink", 1.1},
};

}  // namespace

// The GL context starts before the engine and stops after it, on the failure path too. The exit
// status is 1 if either fails to start, otherwise whatever RunBenchmarks returns.
int main(int argc, char** argv) {
  const std::string error = Kiln3D::testing::HeadlessGl::start();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_kiln_resources: %s\n", error.c_str());
    return 1;
  }
  if (!Modules::init(2, 0, false, false)) {
    std::fprintf(stderr, "bench_kiln_resources: the engine did not start\n");
    Kiln3D::testing::HeadlessGl::stop();
    return 1;
  }
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  Modules::release();
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
