#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/resource.h"

namespace Kiln3D {

// One piece of GLSL: the text without its #include lines (remembered by
// place) and without its #version line (kept apart, since the engine's own
// lines go between it and the code).
class CodeResource : public Resource {
 public:
  static constexpr int32_t kType = 5;

  CodeResource(const std::string& name, int32_t flags);
  ~CodeResource() override;

  static Resource* factoryFunc(const std::string& name, int32_t flags);

  Resource* clone() override;
  void initDefault() override;
  void release() override;
  bool load(const char* data, int32_t size) override;

  // Includes expanded; empty when not loaded. An include cycle stops at the
  // repeated resource, which adds nothing.
  std::string expandedCode();
  bool isComplete();
  bool dependsOn(const CodeResource* code);
  std::string getVersionLine() const { return _versionLine; }
  const std::string& getCode() const { return _code; }

  // Marks every shader whose code reaches code for compiling, then compiles
  // those whose code is complete.
  static void updateDependentShaders(const CodeResource* code);

 private:
  struct Include {
    CountedResourceRef<CodeResource> resource;
    size_t offset;
  };
  using Path = std::vector<const CodeResource*>;

  bool failLoad(const char* message);
  // False when this resource is already on the path (logged).
  bool enter(Path& path) const;
  void expand(Path& path, std::string& out);
  bool complete(Path& path);
  bool reaches(Path& path, const CodeResource* code);

  std::string _versionLine;
  std::string _code;
  std::vector<Include> _includes;
};

}  // namespace Kiln3D
