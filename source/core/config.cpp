#include "core/config.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/exception.h"
#include "core/log.h"
#include "core/path_text.h"
#include "core/system.h"
#include "core/time_uuid.h"
#include "core/version.h"
#include "lib/json/kind_name.h"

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

// The parser's message with the lines around the fault, without the
// parser's own heading for them.
std::string WithLinesAroundTheError(const std::string& parserError) {
  static const std::string kSource = "\n\nSource:\n";
  const size_t source = parserError.find(kSource);
  if (source == std::string::npos) return parserError;
  const std::string lines = parserError.substr(source + kSource.size());
  return parserError.substr(0, source) + (lines.empty() ? "" : "\n\n" + lines);
}

// A number from the text: the whole text ("+" allowed before it), or
// with `whole` false its leading number after blanks, the rest ignored
// unless it holds digits.
// An integer must fit in 32 bits; a real must be finite, since JSON has
// no form for the others.
template <typename T>
bool ReadNumber(const std::string& text, bool whole, T& value) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  if (!whole) {
    while (begin != end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  }
  const bool plus = begin != end && *begin == '+';
  if (plus) ++begin;
  if (begin == end || (plus && *begin == '-')) return false;
  const auto result = std::from_chars(begin, end, value);
  if (result.ec != std::errc() || (whole && result.ptr != end)) return false;
  // A unit after the number ("800px") is dropped; a text with more digits
  // after its leading number is no number with a unit but an address, a
  // version or a name ("127.0.0.1:9", "1.2.3"), and stays a text.
  for (const char* rest = result.ptr; rest != end; ++rest) {
    if (std::isdigit(static_cast<unsigned char>(*rest))) return false;
  }
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
  return true;
}

// MergeNodes, adding a line naming the dotted key of each value dropped
// for its kind to `dropped` when given.
void Merge(json::Node& destination, const json::Node& source, const std::string& key,
           std::vector<std::string>* dropped) {
  if (destination.GetType() != source.GetType()) {
    if (dropped) {
      dropped->push_back("\"" + key + "\": " + json::KindName(source.GetType()) +
                         " where the setting is " + json::KindName(destination.GetType()));
    }
    return;
  }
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
      Merge(*existing, member, key.empty() ? member.GetName() : key + "." + member.GetName(),
            dropped);
    } else {
      destination.AppendChild(member);
    }
  }
}

// "game" holds "game.mod": anything but an object there fails every read
// of the game's settings. Named with the source that gave it: the first
// that has it, since a later one of another kind was dropped.
void CheckGameIsAnObject(const json::Node& merged,
                         const std::vector<std::pair<std::string, const json::Node*>>& sources) {
  const json::Node* game = merged.FindMember("game");
  if (!game || game->GetType() == json::JSON_NODE) return;
  for (const auto& [where, tree] : sources) {
    if (!tree->FindMember("game")) continue;
    throw Exception(where + ": \"game\" must be an object, not " + json::KindName(game->GetType()));
  }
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
  // A whole number first, so that 1.5 stays a real; then the leading
  // number of a text such as "800px".
  for (const bool whole : {true, false}) {
    int integer = 0;
    if (ReadNumber(value, whole, integer) && TrySet(tree, name, integer)) return;
    double real = 0;
    if (ReadNumber(value, whole, real) && TrySet(tree, name, real)) return;
  }
  if (value == "true" || value == "false") {
    tree.Set(name, value == "true");
    return;
  }
  tree.Set(name, value);
}

void Config::MergeNodes(json::Node& destination, const json::Node& source) {
  Merge(destination, source, "", nullptr);
}

json::Node Config::ReadJsonFile(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    if (std::filesystem::exists(path, ignored))
      throw std::invalid_argument(QuotePath(path) + " is not a file");
    throw std::invalid_argument(QuotePath(path) + "does not exist");
  }
  json::Node tree;
  std::string error;
  if (!json::Node::ParseFile(path.string(), tree, error))
    throw Exception("Error reading file " + QuotePath(path) + ":\n\n" +
                    WithLinesAroundTheError(error));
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

  const json::Node fileTree = ReadJsonFile(rootConfigFile_);
  json::Node root = fileTree;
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
  std::vector<std::string> dropped;
  try {
    Merge(root, commandLine, "", &dropped);
  } catch (const std::exception& error) {
    throw Exception("Error merging command line options with " + QuotePath(rootConfigFile_) +
                    ":\n\n" + error.what());
  }
  // The one step of InitIds that can fail, tried first: a failed load
  // changes neither the settings nor the user's file.
  CheckGameIsAnObject(root, {{"Error reading file " + QuotePath(rootConfigFile_), &fileTree},
                             {"Error reading file " + QuotePath(userSettingsFile_), &user},
                             {"Error in the command line", &commandLine}});
  for (const std::string& drop : dropped)
    heldMessages_.push_back("ignoring the command line's " + drop);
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
