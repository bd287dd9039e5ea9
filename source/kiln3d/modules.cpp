#include "kiln3d/modules.h"

#include <string>

#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/stat_manager.h"

namespace Kiln3D {

EngineLog* Modules::_engineLog = nullptr;
EngineConfig* Modules::_engineConfig = nullptr;
ResourceManager* Modules::_resourceManager = nullptr;
StatManager* Modules::_statManager = nullptr;
bool Modules::_errorFlag = false;

namespace {

// One text for the process, reused by every setError.
std::string& ErrorText() {
  static std::string text;
  return text;
}

}  // namespace

void Modules::initCore() {
  if (!_engineLog) _engineLog = new EngineLog();
  if (!_engineConfig) _engineConfig = new EngineConfig();
  if (!_resourceManager) _resourceManager = new ResourceManager();
  if (!_statManager) _statManager = new StatManager();
}

void Modules::release() {
  delete _resourceManager;
  _resourceManager = nullptr;
  delete _statManager;
  _statManager = nullptr;
  delete _engineLog;
  _engineLog = nullptr;
  delete _engineConfig;
  _engineConfig = nullptr;
}

void Modules::reset() {
  if (_resourceManager) _resourceManager->releaseUnusedResources();
}

void Modules::setError(const char* message, const char* functionName) {
  std::string& text = ErrorText();
  text.clear();
  if (message) text.append(message);
  if (functionName) text.append(functionName);
  _errorFlag = true;
  if (_engineLog) _engineLog->writeDebugInfo("%s", text.c_str());
}

bool Modules::getError() {
  const bool raised = _errorFlag;
  _errorFlag = false;
  return raised;
}

}  // namespace Kiln3D
