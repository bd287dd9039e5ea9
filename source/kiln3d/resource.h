#pragma once

#include <cstdint>
#include <string>

namespace Kiln3D {

namespace ResourceFlags {
// Never offered to the resource loop for loading.
constexpr int32_t NoQuery = 1;
// addResource does not call the loader.
constexpr int32_t SkipLoader = 256;
}  // namespace ResourceFlags

// What the manager counts of its registered resources, so that a walk over
// the table that could find nothing is skipped.
struct ResourceTally {
  // Neither loaded nor no-query: what the resource loop asks for.
  uint32_t unloaded = 0;
  // Both reference counts 0: what releaseUnusedResources frees.
  uint32_t unreferenced = 0;
};

// The base of everything the engine loads or creates as data. The base
// behaviour of each slot is what a type gets when it serves nothing there:
// the element slots report through Modules::setError and answer neutrally.
class Resource {
 public:
  Resource(int32_t type, const std::string& name, int32_t flags);
  virtual ~Resource() = default;

  // A copy registered under a new name, or null when the type cannot clone.
  virtual Resource* clone();
  virtual void initDefault();
  // Frees the loaded data and drops the references it holds on others.
  virtual void release();
  // Loads once; no data (null or size 0) makes the resource no-query.
  virtual bool load(const char* data, int32_t size);
  virtual bool copyBufferData(Resource* source, int32_t x, int32_t y, int32_t width,
                              int32_t height);
  virtual int32_t getElemCount(int32_t elem);
  virtual int32_t getElemParamI(int32_t elem, int32_t elemIdx, int32_t param);
  virtual void setElemParamI(int32_t elem, int32_t elemIdx, int32_t param, int32_t value);
  virtual float getElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx);
  virtual void setElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx,
                             float value);
  virtual std::string getElemParamStr(int32_t elem, int32_t elemIdx, int32_t param);
  virtual void setElemParamStr(int32_t elem, int32_t elemIdx, int32_t param,
                               const std::string& value);
  virtual void* mapStream(int32_t elem, int32_t elemIdx, int32_t stream, bool read, bool write);
  virtual void unmapStream(int32_t count);
  virtual uint64_t getMemoryUsage() const;

  // The first element index whose string parameter equals value, or -1.
  int32_t findElem(int32_t elem, int32_t param, const std::string& value);
  // release, initDefault, not loaded; handle, name, counts and no-query stay.
  void unload();

  int32_t getType() const { return _type; }
  const std::string& getName() const { return _name; }
  const std::string& getInitialName() const { return _initialName; }
  uint32_t getHandle() const { return _handle; }
  int32_t getFlags() const { return _flags; }
  bool isLoaded() const { return _loaded; }
  bool isNoQuery() const { return _noQuery; }

  // References held by engine objects (materials, nodes, start-up). Only
  // their holders change it, through CountedResourceRef or by hand.
  uint32_t getRefCount() const { return _refCount; }
  void setRefCount(uint32_t count) {
    tallied([&] { _refCount = count; });
  }
  // References held by callers of the flat API.
  uint32_t getUserRefCount() const { return _userRefCount; }
  void setUserRefCount(uint32_t count) {
    tallied([&] { _userRefCount = count; });
  }

 protected:
  // A copy is registered on its own: it is not in the source's tally.
  Resource(const Resource& other);
  Resource& operator=(const Resource&) = delete;

  void setLoaded(bool loaded) {
    tallied([&] { _loaded = loaded; });
  }

  int32_t _type;
  std::string _name;
  std::string _initialName;
  uint32_t _handle = 0;
  int32_t _flags;

 private:
  bool countsUnloaded() const { return !_loaded && !_noQuery; }
  bool countsUnreferenced() const { return _refCount == 0 && _userRefCount == 0; }
  // Runs a write of the four counted fields, keeping the tally of the
  // manager the resource is registered with.
  template <typename Write>
  void tallied(Write write) {
    if (!_tally) {
      write();
      return;
    }
    const bool unloaded = countsUnloaded(), unreferenced = countsUnreferenced();
    write();
    _tally->unloaded += uint32_t{countsUnloaded()} - uint32_t{unloaded};
    _tally->unreferenced += uint32_t{countsUnreferenced()} - uint32_t{unreferenced};
  }

  bool _loaded = false;
  bool _noQuery;
  uint32_t _refCount = 0;
  uint32_t _userRefCount = 0;
  // The manager's tally while registered there, else null.
  ResourceTally* _tally = nullptr;

  friend class ResourceManager;
};

}  // namespace Kiln3D
