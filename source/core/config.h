#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/singleton.h"
#include "lib/json/node.h"

namespace veldrin::core {

// The process's settings, merged from "brindlemoor.json" in the root
// directory, "user_settings.json" in the data directory and the command
// line's name=value arguments, each overriding the one before. Read with
// dotted keys and a typed default; a change is also written to
// "user_settings.json", and only there.
class Config : public Singleton<Config> {
 public:
  static constexpr ExitSlot kExitSlot = ExitSlot::kConfig;

  // Made empty; the process-wide one is Config::GetInstance(), loaded once
  // at start-up.
  Config();

  // Throws when a file is missing or malformed or the command line cannot
  // be merged; the user's file is not written then.
  void Load(int argc, char** argv);

  template <typename T>
  T Get(const std::string& key, const T& fallback) const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return settings_.Get<T>(key, fallback);
  }
  std::string Get(const std::string& key, const char* fallback) const {
    return Get<std::string>(key, fallback);
  }
  // Throws json::InvalidJson when the key is missing.
  template <typename T>
  T Get(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return settings_.Get<T>(key);
  }
  bool Has(const std::string& key) const;

  template <typename T>
  void Set(const std::string& key, const T& value) {
    SetNode(key, json::Encode<T>(value));
  }
  void Set(const std::string& key, const char* value) { Set<std::string>(key, value); }

  const std::filesystem::path& GetRootDirectory() const { return rootDirectory_; }
  std::filesystem::path GetSaveDirectory() const { return dataDirectory_ / "saved_games"; }
  std::string GetUserId() const { return userId_; }
  std::string GetSessionId() const { return sessionId_; }
  // "mod_order" as texts; empty when missing.
  std::vector<std::string> GetModOrder() const;
  static std::string GetVersionString();

  // Reports that could not be logged while loading (the log starts after
  // the configuration): written on "core.config" once the log exists.
  void LogHeldMessages();

  // One command-line argument into the tree: "name=value" typed as an
  // integer, a real, true/false or text; a bare "name" is true.
  static void ParseArgument(json::Node& tree, const std::string& argument);
  // The source's values into the destination where their kinds agree.
  static void MergeNodes(json::Node& destination, const json::Node& source);

  static json::Node ReadJsonFile(const std::filesystem::path& path);
  // Through a temporary file beside it, so a failed write keeps the old
  // file; a failure is logged, not thrown.
  static void WriteJsonFile(const std::filesystem::path& path, const json::Node& tree);

 private:
  void SetNode(const std::string& key, const json::Node& value);
  void InitIds();

  std::filesystem::path rootConfigFile_;
  std::filesystem::path userSettingsFile_;
  std::filesystem::path dataDirectory_;
  std::filesystem::path rootDirectory_;
  json::Node settings_;
  mutable std::recursive_mutex mutex_;
  std::string sessionId_;
  std::string userId_;
  std::vector<std::string> heldMessages_;
};

}  // namespace veldrin::core
