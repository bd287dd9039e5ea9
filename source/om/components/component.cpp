#include "om/components/component.h"

#include "om/entity.h"

namespace veldrin::om {

void Component::InitializeRecordFields(int& fieldCount) {
  AddRecordField("entity", entity_, fieldCount);
}

void Component::FinishLoadFromJson() {}

void Component::RefreshFromJson(const json::Node&) {}

void Component::SetEntityPtr(const std::shared_ptr<Entity>& entity) { entity_ = entity; }

}  // namespace veldrin::om
