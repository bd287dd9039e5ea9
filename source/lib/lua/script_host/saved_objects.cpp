/*
 * Keeps Lua values as JSON files at folder/name.json below a root in the system's temp directory.
 * Each read, write, removal or listing first checks the names it was given, then does its disk
 * work inside a try block. A failure there is logged and becomes an invalid object, false or a
 * shorter list, so the calling script carries on.
 */
#include "lib/lua/script_host/saved_objects.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <luabind/luabind.hpp>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/path_names.h"
#include "core/path_text.h"
#include "core/system.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/lua_json.h"

namespace veldrin::lua {

namespace {

const char kSavedObjects[] = "saved_objects";

std::filesystem::path Root() {
  return core::System::GetInstance().GetTempDirectory() / kSavedObjects;
}

// Folders and names from Lua are single path components: nothing a script
// passes reaches outside the root or makes folders of its own choosing.
bool IsComponent(const char* part, bool mayBeEmpty) {
  // The null test must come first, since the next line reads the first character.
  if (part == nullptr) return false;
  return (mayBeEmpty && *part == '\0') || core::IsPathComponent(part);
}

// True means the caller must give up. Null names are replaced before logging because streaming a
// null char pointer is undefined.
bool RefusedUnless(bool plain, const char* folder, const char* name) {
  if (plain) return false;
  LOG(lua.code, 1) << "refusing the saved object \"" << (folder ? folder : "(nil)") << "\", \""
                   << (name ? name : "(nil)") << "\": folder and name must be plain names inside "
                   << kSavedObjects;
  return true;
}

bool StaysInside(const char* folder, const char* name) {
  return !RefusedUnless(IsComponent(folder, false) && IsComponent(name, false), folder, name);
}

// Callers check both parts first: joining an absolute path would discard the root. The extension
// is appended, not substituted, so "v1.2" gives "v1.2.json".
std::filesystem::path ObjectPath(const char* folder, const char* name, const char* extension) {
  return Root() / folder / (std::string(name) + extension);
}

}  // namespace

SavedObjects::SavedObjects(lua_State* L, LuaJson& json) : L_(L), json_(json) {}

luabind::object SavedObjects::ReadObject(const char* folder, const char* name) {
  if (!StaysInside(folder, name)) return luabind::object();
  const std::filesystem::path path = ObjectPath(folder, name, ".json");
  try {
    // An object that was never saved is an ordinary answer and is not logged.
    if (!std::filesystem::is_regular_file(path)) return luabind::object();
    json::Node document;
    std::string error;
    // Parse failures arrive as a return value; throwing sends them through the same log line as
    // other errors.
    if (!json::Node::ParseFile(path.string(), document, error)) throw json::InvalidJson(error);
    return json_.JsonToLua(document);
  } catch (const std::exception& error) {
    LOG(lua.code, 1) << "failed to read " << path.string() << ": " << error.what();
    return luabind::object();
  }
}

bool SavedObjects::WriteObject(const char* folder, const char* name, const luabind::object& value) {
  if (!StaysInside(folder, name)) return false;
  const std::filesystem::path path = ObjectPath(folder, name, ".json");
  try {
    std::filesystem::create_directories(path.parent_path());
    // The text exists before the file is touched: a value that does not
    // convert leaves an existing file as it was.
    const std::string text = json_.LuaToJson(value).WriteFormatted();
    core::ReplaceFileContents(path, text);
    return true;
  } catch (const std::exception& error) {
    LOG(lua.code, 1) << "failed to create " << core::QuotePath(path) << ": " << error.what();
    return false;
  }
}

bool SavedObjects::RemoveObject(const char* folder, const char* name) {
  if (!StaysInside(folder, name)) return false;
  const std::filesystem::path object = ObjectPath(folder, name, ".json");
  try {
    // Removing a file that does not exist is no error, so the result is true even when nothing was
    // there. If this call throws, the .png beside it stays.
    std::filesystem::remove(object);
    std::filesystem::remove(ObjectPath(folder, name, ".png"));
    return true;
  } catch (const std::exception& error) {
    LOG(lua.code, 1) << "failed to remove " << core::QuotePath(object) << ": " << error.what();
    return false;
  }
}

// An empty subfolder lists the folder itself. The result is a table in every case, empty when
// refused or when the directory is missing.
luabind::object SavedObjects::EnumObjects(const char* folder, const char* subfolder) {
  luabind::object names = luabind::newtable(L_);
  if (RefusedUnless(IsComponent(folder, false) && IsComponent(subfolder, true), folder,
                    subfolder)) {
    return names;
  }
  const std::filesystem::path directory = Root() / folder / subfolder;
  try {
    if (!std::filesystem::is_directory(directory)) return names;
    int index = 1;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(directory)) {
      if (entry.is_regular_file() && entry.path().extension() == ".json") {
        // The index advances only on a match, so the array has no gaps: a.json, b.png and c.json
        // give two names, in whatever order the directory yields them. Only the last extension is
        // cut, which returns "v1.2.json" to "v1.2".
        names[index++] = entry.path().stem().string();
      }
    }
  } catch (const std::exception& error) {
    // Names gathered before the failure are still returned.
    LOG(lua.code, 1) << "failed to enum objects at " << directory.string() << ": " << error.what();
  }
  return names;
}

}  // namespace veldrin::lua
