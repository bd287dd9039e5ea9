/*
 * Loads a piece of shader text, taking out its #include and #version lines, and puts the included
 * text back on demand. load records each include with its offset in the stripped text; expand,
 * complete and reaches walk those includes recursively, passing along a path of the resources
 * being visited so that cycles stop. A finished load clears the shaders that depend on the
 * resource and has shaders compiled again.
 */
#include "kiln3d/code_resource.h"

#include <algorithm>
#include <cstring>

#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/shader_resource.h"

namespace Kiln3D {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

CodeResource::CodeResource(const std::string& name, int32_t flags) : Resource(kType, name, flags) {
  initDefault();
}

CodeResource::~CodeResource() { release(); }

Resource* CodeResource::factoryFunc(const std::string& name, int32_t flags) {
  return new CodeResource(name, flags);
}

Resource* CodeResource::clone() { return new CodeResource(*this); }

void CodeResource::initDefault() {}

void CodeResource::release() { _includes.clear(); }

bool CodeResource::failLoad(const char* message) {
  release();
  initDefault();
  Modules::log().writeError("Code resource '%s': %s", _name.c_str(), message);
  return false;
}

bool CodeResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  const size_t length = static_cast<size_t>(size);
  std::string out;
  out.reserve(length);
  bool lineComment = false, blockComment = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    // Comments are copied into the code like other text; the two flags only keep a directive
    // inside one from being acted on.
    if (i + 1 < length && !lineComment && !blockComment) {
      if (c == '/' && data[i + 1] == '/') lineComment = true;
      if (c == '/' && data[i + 1] == '*') blockComment = true;
    }
    if (lineComment && IsLineEnd(c)) lineComment = false;
    if (blockComment && c == '*' && i + 1 < length && data[i + 1] == '/') blockComment = false;

    // Eight characters are '#' and the seven letters compared, so the compare stays inside the
    // data.
    if (!lineComment && !blockComment && length - i >= 8 && c == '#') {
      const bool include = std::memcmp(data + i + 1, "include", 7) == 0;
      const bool version = std::memcmp(data + i + 1, "version", 7) == 0;
      if (include || version) {
        size_t end = i + 7;
        while (end < length && !IsLineEnd(data[end])) ++end;
        if (include) {
          // The name lies between the first and last quote of the line, so a name in angle
          // brackets is refused.
          const char* first = std::find(data + i + 7, data + end, '"');
          const char* last = first;
          for (const char* p = first; p < data + end; ++p)
            if (*p == '"') last = p;
          // An empty name could never be resolved: refused like a broken one.
          if (first == data + end || last == first || last == first + 1)
            return failLoad("Invalid #include syntax");
          const std::string name(first + 1, last);
          ResourceManager& resources = Modules::resMan();
          resources.addResource(kType, name, 0, false);
          auto* included = static_cast<CodeResource*>(resources.findResource(kType, name));
          // The offset is where the directive stood. If the stripped text so far is "ab" and a
          // line end, it is 3, and the directive's own line end is copied after it.
          if (included)
            _includes.push_back({CountedResourceRef<CodeResource>(included), out.size()});
        } else {
          if (end == length) break;
          _versionLine.assign(data + i, end - i);
        }
        // The line end itself is copied by the next round.
        i = end - 1;
        continue;
      }
    }
    out.push_back(c);
  }
  // Cuts the text at the first NUL byte. An include recorded beyond the cut has its offset clamped
  // by expand.
  _code = out.substr(0, std::min(out.size(), std::strlen(out.c_str())));
  // Comes last because dependsOn walks the includes just collected.
  updateDependentShaders(this);
  return true;
}

bool CodeResource::enter(Path& path) const {
  if (std::find(path.begin(), path.end(), this) == path.end()) return true;
  Modules::log().writeError("Code resource '%s': %s", _name.c_str(), "Include cycle");
  return false;
}

void CodeResource::expand(Path& path, std::string& out) {
  if (!isLoaded() || !enter(path)) return;
  path.push_back(this);
  std::string text = _code;
  size_t inserted = 0;
  for (const Include& include : _includes) {
    std::string part;
    include.resource->expand(path, part);
    // Offsets refer to the unexpanded code, so each is shifted by what was already inserted:
    // offsets 3 and 5, with a first part of 10 characters, insert at 3 and 15.
    text.insert(std::min(include.offset + inserted, text.size()), part);
    inserted += part.size();
  }
  // The path holds only the current chain, so a resource included by two siblings is expanded
  // twice and is no cycle.
  path.pop_back();
  out += text;
}

bool CodeResource::complete(Path& path) {
  // One unloaded resource or one cycle below makes the whole incomplete.
  if (!isLoaded() || !enter(path)) return false;
  path.push_back(this);
  bool result = true;
  for (const Include& include : _includes) {
    if (!include.resource->complete(path)) {
      result = false;
      break;
    }
  }
  path.pop_back();
  return result;
}

bool CodeResource::reaches(Path& path, const CodeResource* code) {
  // Tested before the path check and without asking whether it is loaded, so a resource counts as
  // depending on itself.
  if (this == code) return true;
  if (!enter(path)) return false;
  path.push_back(this);
  bool result = false;
  for (const Include& include : _includes) {
    if (include.resource->reaches(path, code)) {
      result = true;
      break;
    }
  }
  path.pop_back();
  return result;
}

std::string CodeResource::expandedCode() {
  Path path;
  std::string out;
  expand(path, out);
  return out;
}

bool CodeResource::isComplete() {
  Path path;
  return complete(path);
}

bool CodeResource::dependsOn(const CodeResource* code) {
  Path path;
  return reaches(path, code);
}

void CodeResource::updateDependentShaders(const CodeResource* code) {
  ResourceManager& resources = Modules::resMan();
  std::vector<ShaderResource*> shaders;
  for (Resource* r = resources.getNextResource(ShaderResource::kType, false); r;
       r = resources.getNextResource(ShaderResource::kType, true))
    shaders.push_back(static_cast<ShaderResource*>(r));
  for (ShaderResource* shader : shaders) {
    CodeResource* vertex = shader->vertexCode();
    CodeResource* fragment = shader->fragmentCode();
    if (!vertex || !fragment) continue;
    if (vertex->dependsOn(code) || fragment->dependsOn(code)) shader->clearCompiled();
  }
  // Compiling may add resources, which ends a walk: the list was taken first.
  for (ShaderResource* shader : shaders) {
    // Runs for every shader that has both codes, not just for those cleared above.
    if (shader->vertexCode() && shader->fragmentCode()) shader->compileAllCombinations();
  }
}

}  // namespace Kiln3D
