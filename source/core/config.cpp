#include "core/config.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "core/exception.h"
#include "core/log.h"
#include "core/path_text.h"
#include "core/system.h"
#include "core/time_uuid.h"
#include "core/version.h"

namespace veldrin::core {
namespace {

const char kRootConfigFileName[] = "brindlemoor.json";
const char kUserSettingsFileName[] = "user_settings.json";

// The working directory the process had when it was first asked for.
const std::filesystem::path& InitialWorkingDirectory() {
  static const std::filesystem::path directory = std::filesystem::current_path();
  return directory;
}

std::string NewUuid() { return NewTimeUuid(); }

// The whole text as a 32-bit integer ("+" allowed before it).
bool ReadWholeInteger(const std::string& text, int& value) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return false;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// The whole text as a finite real; JSON has no form for the others.
bool ReadWholeReal(const std::string& text, double& value) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return false;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

template <typename T>
bool TrySet(json::Node& tree, const std::string& name, const T& value) {
  try {
    tree.Set(name, value);
    return true;
  } catch (const json::InvalidJson&) {
    return false;
  }
}

}  // namespace

Config::Config() = default;

void Config::ParseArgument(json::Node& tree, const std::string& argument) {
  const std::string text =
      argument.substr(std::min(argument.find_first_not_of('-'), argument.size()));
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    tree.Set(text, true);
    return;
  }
  const std::string name = text.substr(0, equals);
  const std::string value = text.substr(equals + 1);
  if (name.empty()) return;
  int integer = 0;
  if (ReadWholeInteger(value, integer) && TrySet(tree, name, integer)) return;
  double real = 0;
  if (ReadWholeReal(value, real) && TrySet(tree, name, real)) return;
  if (value == "true" || value == "false") {
    tree.Set(name, value == "true");
    return;
  }
  tree.Set(name, value);
}

void Config::MergeNodes(json::Node& destination, const json::Node& source) {
  if (destination.GetType() != source.GetType()) return;
  if (destination.GetType() != json::JSON_NODE) {
    // Scalars take the source's value; an array replaces the whole array.
    const std::string name = destination.GetName();
    destination = source;
    destination.SetName(name);
    return;
  }
  for (const json::Node& member : source) {
    json::Node* existing = destination.FindMemberToChange(member.GetName());
    if (existing) {
      MergeNodes(*existing, member);
    } else {
      destination.AppendChild(member);
    }
  }
}

json::Node Config::ReadJsonFile(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored))
    throw std::invalid_argument(QuotePath(path) + "does not exist");
  json::Node tree;
  std::string error;
  if (!json::Node::ParseFile(path.string(), tree, error))
    throw Exception("Error reading file " + QuotePath(path) + ":\n\n" + error);
  // Every key is read below an object; anything else would make each read
  // of the settings fail later.
  if (tree.GetType() != json::JSON_NODE)
    throw Exception("Error reading file " + QuotePath(path) + ":\n\n" +
                    "The document root must be an object.");
  return tree;
}

void Config::WriteJsonFile(const std::filesystem::path& path, const json::Node& tree) {
  std::filesystem::path temporary = path;
  temporary += "." + std::to_string(::getpid()) + ".tmp";
  std::string failure;
  try {
    const std::string text = tree.WriteFormatted() + "\n";
    std::ofstream file(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
    file << text;
    file.close();
    if (!file) {
      failure = "cannot write " + QuotePath(temporary);
    } else {
      std::filesystem::rename(temporary, path);
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  LOG(core.config, 1) << "Error writing " << QuotePath(path) << ": " << failure;
}

void Config::Load(int argc, char** argv) {
  json::Node commandLine;
  for (int i = 1; i < argc; ++i) ParseArgument(commandLine, argv[i]);

  rootDirectory_ = std::filesystem::path(
      commandLine.Get<std::string>("root-dir", InitialWorkingDirectory().string()));

  dataDirectory_ = System::GetInstance().GetTempDirectory();
  std::error_code ignored;
  if (!std::filesystem::is_directory(dataDirectory_, ignored)) {
    try {
      std::filesystem::create_directory(dataDirectory_);
    } catch (const std::exception& error) {
      throw Exception("Cannot create cache directory " + QuotePath(dataDirectory_) + ":\n\n" +
                      error.what());
    }
  }
  rootConfigFile_ = rootDirectory_ / kRootConfigFileName;
  userSettingsFile_ = dataDirectory_ / kUserSettingsFileName;

  json::Node root = ReadJsonFile(rootConfigFile_);
  json::Node user;
  if (std::filesystem::exists(userSettingsFile_, ignored)) {
    user = ReadJsonFile(userSettingsFile_);
  }
  try {
    MergeNodes(root, user);
  } catch (const std::exception& error) {
    heldMessages_.push_back("Error merging " + QuotePath(userSettingsFile_) + " with " +
                            QuotePath(rootConfigFile_) + ":\n\n" + error.what() +
                            "\n\nIgnoring errors.");
  }
  try {
    MergeNodes(root, commandLine);
  } catch (const std::exception& error) {
    throw Exception("Error merging command line options with " + QuotePath(rootConfigFile_) +
                    ":\n\n" + error.what());
  }
  // The one step of InitIds that can fail ("game" given as no object), tried
  // first: a failed load changes neither the settings nor the user's file.
  json::Node probe = root;
  if (probe.FindPath("game.mod") == probe.end()) probe.Set("game.mod", "brindlemoor");
  settings_ = root;
  InitIds();
}

void Config::InitIds() {
  userId_ = Get<std::string>("user_id", "");
  if (userId_.empty()) {
    userId_ = NewUuid();
    Set<std::string>("user_id", userId_);
  }
  sessionId_ = NewUuid();
  if (settings_.FindPath("game.mod") == settings_.end()) settings_.Set("game.mod", "brindlemoor");
}

bool Config::Has(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return settings_.FindPath(key) != settings_.end();
}

void Config::SetNode(const std::string& key, const json::Node& value) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  settings_.Set(key, value);
  json::Node user;
  std::error_code ignored;
  if (std::filesystem::exists(userSettingsFile_, ignored)) user = ReadJsonFile(userSettingsFile_);
  user.Set(key, value);
  WriteJsonFile(userSettingsFile_, user);
}

std::vector<std::string> Config::GetModOrder() const {
  std::vector<std::string> order;
  if (settings_.FindPath("mod_order") == settings_.end()) return order;
  for (const json::Node& mod : settings_.Get<json::Node>("mod_order"))
    order.push_back(mod.As<std::string>());
  return order;
}

std::string Config::GetVersionString() {
  return "release-" + std::to_string(GetBuildNumber()) + " (" +
         (System::IsProcess64Bit() ? "x64" : "x32") + ")";
}

void Config::LogHeldMessages() {
  for (const std::string& message : heldMessages_) LOG(core.config, 1) << message;
  heldMessages_.clear();
}

}  // namespace veldrin::core
