/*
 * Fills a Selection from setters, a Lua value or a protocol message, and writes it back to a
 * message. The bits in _flags say which parts count, so a part may keep old content while its bit
 * is clear. Entities have no bit: they count whenever their list is not empty.
 */
#include "om/selection.h"

#include <memory>

#include "core/log.h"
#include "lib/lua/lua_values.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/lua_text.h"
#include "om/assert_sites.h"
#include "om/entity.h"
#include "protocols/geometry_values.h"
#include "protocols/store.pb.h"

namespace veldrin::om {

void Selection::SetBlock(const csg::Point3i& block) {
  _block = block;
  _flags |= HAS_BLOCK;
}

void Selection::SetPoints(const csg::Point3& a, const csg::Point3& b) {
  _pointA = a;
  _pointB = b;
  _flags |= HAS_POINTS;
}

void Selection::SetBounds(const csg::Cube3i& bounds) {
  _bounds = bounds;
  _flags |= HAS_BOUNDS;
}

void Selection::SetString(const std::string& text) {
  // The check looks at the flag, not at the text, so it passes again once the flags are cleared.
  ASSERT_SITE((_flags & HAS_STRING) == 0, kSelectionStringOnce);
  _flags |= HAS_STRING;
  _string = text;
}

void Selection::SetNumber(int32_t number) {
  ASSERT_SITE((_flags & HAS_NUMBER) == 0, kSelectionNumberOnce);
  _flags |= HAS_NUMBER;
  _number = number;
}

void Selection::AddEntity(int32_t objectId) { _entities.push_back(objectId); }

void Selection::SetLuaValue(const luabind::adl::object& value) {
  // Clearing the flags first also lets SetString and SetNumber pass their once-only checks when a
  // selection is reused.
  _flags = 0;
  // A selection set again holds the new value's entities only.
  _entities.clear();
  switch (luabind::type(value)) {
    case LUA_TUSERDATA:
      // Entities reach Lua as userdata; a nil never reads as an entity.
      if (const auto entity = luabind::object_cast_nothrow<std::weak_ptr<Entity>>(value)) {
        if (const std::shared_ptr<Entity> live = entity->lock()) AddEntity(live->GetObjectId());
        // An expired entity ends here too, without the log line below. Userdata that holds no
        // entity pointer leaves the switch and is logged.
        return;
      }
      break;
    case LUA_TSTRING:
      SetString(luabind::object_cast<std::string>(value));
      return;
    case LUA_TNUMBER:
      // Saturated, NaN as 0: a plain cast of such a number is undefined.
      SetNumber(lua::ToInt(value));
      return;
    case LUA_TBOOLEAN:
      SetNumber(luabind::object_cast<bool>(value) ? 1 : 0);
      return;
    default:
      break;
  }
  // A mod's effect argument: reported, never a crash.
  LOG(om.object, 1) << "cannot make a selection of a Lua value of type "
                    << marshall::LuaTypeName(value);
}

void Selection::LoadValue(const Protocol::Selection& msg) {
  _flags = 0;
  // Id 0 stands for no entity. AddEntity appends and the list is not cleared here, which is why
  // the target has to be new.
  if (msg.entity() != 0) AddEntity(msg.entity());
  if (msg.has_block()) {
    protocol::LoadValue(msg.block(), _block);
    _flags |= HAS_BLOCK;
  }
  if (msg.has_bounds()) {
    protocol::LoadValue(msg.bounds(), _bounds);
    _flags |= HAS_BOUNDS;
  }
  if (msg.has_string()) SetString(msg.string());
  if (msg.has_number()) SetNumber(msg.number());
  if (msg.has_object()) {
    _objectId = msg.object();
    _objectType = msg.object_type();
    _flags |= HAS_OBJECT;
  }
}

void Selection::SaveValue(Protocol::Selection* msg) const {
  // Entities 7 and 9 are saved as 7 alone, so a saved and reloaded selection holds at most one
  // entity.
  if (!_entities.empty()) msg->set_entity(_entities.front());
  if (HasBlock()) protocol::SaveValue(_block, msg->mutable_block());
  if (HasBounds()) protocol::SaveValue(_bounds, msg->mutable_bounds());
  if (HasObject()) {
    msg->set_object(_objectId);
    msg->set_object_type(_objectType);
  }
  if (HasNumber()) msg->set_number(_number);
  if (HasString()) msg->set_string(_string);
}

std::ostream& operator<<(std::ostream& out, const Selection&) { return out << "(Selection ...)"; }

}  // namespace veldrin::om
