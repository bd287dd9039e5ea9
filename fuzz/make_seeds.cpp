// Writes the seed corpora under fuzz/corpus/<target>/ from the repository's
// own fixtures and from objects the engine itself makes and saves:
//   make_seeds REPOSITORY
// Seeds are named by their content, so running it again adds nothing new.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <flatbuffers/flatbuffers.h>
#include <snappy.h>

#include "client/ui/save_games.h"
#include "core/config.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "dm/store.h"
#include "dm/value_cells.h"
#include "fuzz_client.h"
#include "fuzz_simulation.h"
#include "fuzz_support.h"
#include "fuzz_types.h"
#include "kiln3d/tests/h3d_files.h"
#include "kiln3d/tests/texture_files.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/lua_file_mapper_generated.h"
#include "om/components/mob.h"
#include "om/components/mod_list.h"
#include "om/entity.h"
#include "protocols/store.pb.h"
#include "protocols/tesseract.pb.h"
#include "resources/animation.h"
#include "resources/sha256.h"
#include "simulation/game_session.h"
#include "simulation/simulation.h"

namespace fs = std::filesystem;
namespace dm = veldrin::dm;
namespace csg = veldrin::csg;
namespace fuzz = veldrin::fuzz;
namespace json = veldrin::json;
namespace tp = veldrin::tesseract::protocol;

namespace {

// Set once in main before the first seed is written. While it is empty, Seed would write to a path
// relative to the working directory.
fs::path corpus;

// The name is the first 16 hex digits of the content's SHA-256, so equal bytes for one target land
// on one file. A changed seed gets a new name and the file of the old one stays beside it, since
// nothing here deletes.
void Seed(const std::string& target, const std::string& bytes) {
  fuzz::WriteFile(corpus / target / veldrin::res::Sha256Hex(bytes).substr(0, 16), bytes);
}

// Four bytes, lowest first, whatever the byte order of the host: 257 gives 01 01 00 00. Callers
// that need a two-byte length keep the first two bytes of the result.
std::string Word(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i) & 0xff);
  return bytes;
}

// The length counts the body alone, not its own four bytes.
std::string Frame(const google::protobuf::MessageLite& message) {
  const std::string body = message.SerializeAsString();
  return Word(static_cast<uint32_t>(body.size())) + body;
}

// The order is relied on: ConfigSeeds and LuaValueSeeds take the first text as the game's
// configuration, and ModSeeds takes the ones from index 1 on as mod manifests. A new manifest goes
// at the end.
std::vector<std::string> Fixtures(const fs::path& repo) {
  std::vector<std::string> texts = {fuzz::ReadFile(repo / "game" / "brindlemoor.json")};
  const fs::path mods = repo / "source/lib/lua/script_host/tests/fixture_mods";
  for (const char* mod : {"fixture", "veldrin"})
    texts.push_back(fuzz::ReadFile(mods / mod / "manifest.json"));
  return texts;
}

// Two frames of the same two bones. Only the first frame's "arm" has a scale, so a reader meets
// bones both with and without "sca". The text also serves as a plain JSON seed and as a file of
// the seed mod.
const char kAnimation[] =
    R"({"type": "animation", "reposition": [0, 1, 0], "frames": [)"
    R"({"root": {"pos": [0, 0, 0], "rot": [1, 0, 0, 0]}, "arm": {"pos": [1, 2, 0],)"
    R"( "rot": [0.7071, 0, 0.7071, 0], "sca": [1, 2, 1]}},)"
    R"({"root": {"pos": [0, 0.5, 0], "rot": [1, 0, 0, 0]}, "arm": {"pos": [1, 2, 1],)"
    R"( "rot": [1, 0, 0, 0]}}]})";

void JsonSeeds(const std::vector<std::string>& fixtures) {
  for (const std::string& text : fixtures) Seed("json", text);
  Seed("json", kAnimation);
  // Has what the fixtures may lack: a comment line, an exponent, escapes and the key "a" twice
  // with values of different types. The doubled backslashes leave the escapes for the JSON parser
  // to resolve, not the C++ compiler.
  Seed("json", "# a comment\n{\"a\": [1, -2.5e3, true, null, \"\\u00e9\\n\"], \"a\": {}}");
}

void ConfigSeeds(const std::vector<std::string>& fixtures) {
  // The zero bytes are added as single characters because a literal converted to std::string ends
  // at its first zero. The last word has no "=", unlike the others.
  const std::string words = std::string("renderer.enable_shadows=false") + '\0' + "game.speed=2" +
                            '\0' + "logging.log_level=9" + '\0' + "mods.fixture.enabled" + '\0';
  // A zero byte ends the document and the words follow it. The next seed stops right after that
  // byte, so it carries no words at all.
  Seed("config", fixtures[0] + '\0' + words);
  Seed("config", R"({"renderer": {"gamma": "bright"}, "mod_order": 3})" + std::string(1, '\0'));
}

std::string QubicleBytes() {
  // The sixth word of the header is the number of matrices, so it must match the count of matrix()
  // calls below.
  std::string file = Word(257) + Word(0) + Word(1) + Word(0) + Word(0) + Word(2);
  const auto matrix = [&](const std::string& name, int x, int y, int z, int px) {
    // The name's length takes one byte, so a name must stay under 256 characters.
    file += static_cast<char>(name.size()) + name;
    // Three words of size, then three of position. The -1 goes out as ff ff ff ff, which gives the
    // reader a negative coordinate.
    for (int v : {x, y, z, px, 0, -1}) file += Word(static_cast<uint32_t>(v));
    // Every third voxel is an all-zero word; the others have ff in the top byte and a colour that
    // differs by index, 0xff102030 for i = 1. The largest index is 11, and 11 * 0x102030 =
    // 0xb16210 still fits the low three bytes, so the product never disturbs the top one.
    for (int i = 0; i < x * y * z; ++i)
      file += Word(i % 3 == 0 ? 0 : 0xff000000u | static_cast<uint32_t>(i * 0x102030));
  };
  // "body" spans x 0 to 2 and "head" starts at 4, so the two matrices do not overlap.
  matrix("body", 3, 2, 2, 0);
  matrix("head", 2, 2, 1, 4);
  return file;
}

void AnimationSeeds() {
  // The first byte tells the target the form of the rest: 0 for the JSON text, 1 for the binary
  // made from that same text.
  Seed("animation", std::string(1, '\0') + kAnimation);
  json::Node document;
  std::string error;
  json::Node::Parse(kAnimation, document, error);
  Seed("animation", std::string(1, '\1') + veldrin::res::Animation::JsonToBinary(document));
}

// A cell of every type that has one, with a value that is not the default.
void CellSeeds(dm::Store& store) {
  // The exact static type of the argument picks the SaveImpl, after decay strips the const
  // reference. That is why the calls below spell out float, double and std::string: a bare string
  // literal would ask for the SaveImpl of a character pointer.
  const auto save = [&](const auto& value) {
    Protocol::Value cell;
    dm::SaveImpl<std::decay_t<decltype(value)>>::SaveValue(store, 0, &cell, value);
    Seed("value_cells", cell.SerializeAsString());
  };
  save(int(-7));
  save(2.5f);
  // Far beyond the range of a float, so it survives only if the cell really holds a double.
  save(1e300);
  save(true);
  save(std::string("cobble"));
  save(veldrin::core::StaticString("interned"));
  save(csg::Cube3i(csg::Point3i(1, 2, 3), csg::Point3i(4, 5, 6), 9));
  save(csg::Cube3(csg::Point3(0.5, 0, 0), csg::Point3(1, 1, 1)));
  // The cubes leave a gap between x = 2 and x = 5, so the region cannot collapse into a single
  // cube.
  csg::Region3i region;
  region.Add(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(2, 2, 2), 3));
  region.Add(csg::Cube3i(csg::Point3i(5, 0, 0), csg::Point3i(6, 1, 1), 4));
  save(region);
  csg::Region2 flat;
  flat.Add(csg::Rect2(csg::Point2(0, 0), csg::Point2(1.5, 2)));
  save(flat);
  save(csg::Point3i(-1, 2, 7));
  save(csg::Point2(0.25, -3));
  save(csg::Color4(10, 20, 30, 40));
  json::Node document;
  std::string error;
  json::Node::Parse(R"({"name": "quarry", "depth": [1, 2]})", document, error);
  save(document);
}

void StoreSeeds(dm::Store& store) {
  const fs::path file = fuzz::ScratchFolder() / "server_state.bin";
  std::string error;
  // A store that does not save stops the run here, before the file is read back as a seed.
  if (!store.Save(file.string(), error)) fuzz::Fault("the seed store does not save: " + error);
  Seed("store_load", fuzz::ReadFile(file));
  // One seed per object. INT32_MIN is the lowest 32-bit value, so the list is not narrowed by a
  // later starting point.
  for (dm::ObjectId id : store.GetModifiedObjects(INT32_MIN))
    Seed("store_object", store.SaveObject(id, error));
}

// One update as the server sends it: begin, allocations, states, a removal,
// end; through the queue (first byte 0) and each message straight (1).
void FrameSeeds(dm::Store& store) {
  // References and pointers into this vector are used only until the next emplace_back, which may
  // move the elements. Keep to that when adding an update: fill it in completely before appending
  // another.
  std::vector<tp::Update> updates(1);
  updates.back().set_type(tp::Update::BeginUpdate);
  updates.back().MutableExtension(tp::BeginUpdate::extension)->set_sequence_number(1);
  updates.emplace_back().set_type(tp::Update::AllocObjects);
  auto* alloc = updates.back().MutableExtension(tp::AllocObjects::extension);
  // Read once, so that the allocations and the states below name the same objects in the same
  // order. The removal takes the first id, so the store must not be empty.
  const std::vector<dm::ObjectId> ids = store.GetModifiedObjects(INT32_MIN);
  for (dm::ObjectId id : ids) {
    auto* entry = alloc->add_objects();
    entry->set_object_id(id);
    entry->set_object_type(store.FetchStaticObject(id)->GetObjectType());
  }
  // A second loop rather than part of the first: all the allocations go in one message that
  // precedes every state, so a state can refer to an object whose own state comes later.
  for (dm::ObjectId id : ids) {
    tp::Update& update = updates.emplace_back();
    update.set_type(tp::Update::UpdateObject);
    store.FetchStaticObject(id)->SaveObject(
        dm::Replication, update.MutableExtension(tp::UpdateObject::extension)->mutable_object());
  }
  tp::Update& tick = updates.emplace_back();
  tick.set_type(tp::Update::SetServerTick);
  auto* times = tick.MutableExtension(tp::SetServerTick::extension);
  // The three times agree with each other: 1200 + 50 = 1250.
  times->set_now(1200);
  times->set_interval(50);
  times->set_next_msg_time(1250);
  tp::Update& info = updates.emplace_back();
  info.set_type(tp::Update::UpdateObjectsInfo);
  info.MutableExtension(tp::UpdateObjectsInfo::extension)->set_update_count(3);
  tp::Update& shapes = updates.emplace_back();
  shapes.set_type(tp::Update::UpdateDebugShapes);
  // Called for its effect alone: asking for the mutable field marks it as present, so an empty
  // shape list is sent rather than none.
  shapes.MutableExtension(tp::UpdateDebugShapes::extension)->mutable_shapelist();
  tp::Update& reply = updates.emplace_back();
  reply.set_type(tp::Update::PostCommandReply);
  reply.MutableExtension(tp::PostCommandReply::extension)->set_call_id(4);
  tp::Update& command = updates.emplace_back();
  command.set_type(tp::Update::CommandReply);
  command.MutableExtension(tp::CommandReply::extension)->set_reply_id(5);
  command.MutableExtension(tp::CommandReply::extension)->set_msg("done");
  updates.emplace_back().set_type(tp::Update::RemoveObjects);
  updates.back().MutableExtension(tp::RemoveObjects::extension)->add_objects(ids.front());
  updates.emplace_back().set_type(tp::Update::EndUpdate);

  // Both strings gather the whole update in order, but with different framing: this one has a
  // leading 0 and four-byte lengths, while run has no leading byte and two-byte lengths.
  std::string stream(1, '\0');
  std::string run;
  for (const tp::Update& update : updates) {
    stream += Frame(update);
    const std::string body = update.SerializeAsString();
    Seed("frames", std::string(1, '\1') + body);
    Seed("update_frame", body);
    // Keeps the low half of the length, lowest byte first: a body of 300 bytes is preceded by 2c
    // 01. This holds for bodies of up to 65535 bytes.
    run += Word(static_cast<uint32_t>(body.size())).substr(0, 2) + body;
  }
  Seed("frames", stream);
  Seed("update_frame", run);
}

std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::ostringstream out;
  // The second argument says the output can seek, which lets Compress go back and fill in an
  // entry's header once its data is written.
  Poco::Zip::Compress compress(out, true);
  for (const auto& [name, bytes] : entries) {
    std::istringstream in(bytes);
    // The date is fixed because it is stored in the archive. With the current time the bytes, and
    // so the seed's name, would change on every run.
    compress.addFile(in, Poco::DateTime(2020, 1, 1), Poco::Path(name, Poco::Path::PATH_UNIX));
  }
  // Writes the archive's central directory, so it must come before the bytes are taken from the
  // stream.
  compress.close();
  return out.str();
}

void ModSeeds(const std::vector<std::string>& fixtures) {
  // The manifest ties into the "base" mod that the mods target lays beside it. This mod's stone
  // mixes in "base:stone", whose own mixin is base's tough.json, which the override replaces with
  // soft.json; the mixinto adds more.json to base's stone. One lookup thus passes through an
  // alias, mixins, an override and a mixinto. The js delimiter is needed wherever the text holds a
  // parenthesis followed by a quote, which would end a plain raw string.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"manifest.json",
       R"js({"info": {"version": 3}, "aliases": {"stone": "file(data/stone.json)",)js"
       R"js( "model": "file(models/rock.qb)"}, "overrides": {"base/data/tough.json":)js"
       R"js( "file(data/soft.json)"}, "mixintos": {"base/data/stone.json": "file(data/more.json)"}})js"},
      {"data/stone.json", R"js({"mixins": ["base:stone", "file(more.json)"], "size": 2})js"},
      {"data/soft.json", R"({"hardness": 1})"},
      {"data/more.json", R"({"size": 5, "tags": ["loose"]})"},
      {"models/rock.qb", QubicleBytes()},
      {"animations/walk.json", kAnimation},
      {"scripts/init.lua", "return {}\n"}};
  // An odd first byte selects the folder form, an even one the archive form used below.
  std::string folder(1, '\1');
  for (const auto& [name, bytes] : files) folder += name + '\0' + bytes + '\0';
  Seed("mods", folder);
  Seed("mods", std::string(1, '\0') + Zip(files));
  // The fixture mods' manifests, each alone.
  for (size_t i = 1; i < fixtures.size(); ++i)
    Seed("mods", std::string(1, '\0') + Zip({{"manifest.json", fixtures[i]}}));
}

// A mapper cache of two scripts, one with nested and neighbouring ranges.
// Requests of the interface page, after the byte of the read size: a page,
// calls answered at once, later and by events, traces and file paths.
void HttpSeeds() {
  // Each request is a line with the address and a line with the body, left empty when there is
  // none. The read size is the leading character itself, so "H" means 72. The hex escapes end
  // where they should because the "h" of "http" is not a hex digit; an address starting with a to
  // f would be swallowed into the number.
  const std::vector<std::string> inputs = {
      "Hhttp://veldrin/testmod/ui/index.html\n",
      "\x10http://veldrin/testmod/data/thing.json\n\nhttp://veldrin/testmod/ui/arrow.cur\n",
      "\x20http://veldrin/r/call/echo?fn=echo\n[1, \"two\", {\"x\": 3.5}]",
      "\x09http://veldrin/r/call/later?fn=later\n[1]\n"
      "http://veldrin/r/call/events?fn=veldrin:get_events&long_poll=1\n[]",
      "\x40http://veldrin/r/call/fail?fn=fail&obj=x\n{}\nhttp://veldrin/r/call/q?fn=echo&a=12&b=-3"
      "&c=%41%zz+x&long_poll=true#frag\n[null]",
      "\x30http://veldrin/r/trace/t?obj=/testmod/data/list.json\n\n"
      "http://veldrin/r/trace/u?obj=testmod:thing\n",
      "\x08http://veldrin/testmod/%2e%2e/outside.txt\n\nhttp://veldrin/testmod/ui/app.js\n[1\x01]",
  };
  for (const std::string& input : inputs) Seed("http", input);
}

// Steps of remote calls: a kind, a two-byte length, the bytes.
std::string Step(uint8_t kind, const std::string& bytes) {
  // Only the low two bytes of the length are written, so a step holds at most 65535 bytes. Kind 2
  // with "abc" becomes 02 03 00 61 62 63.
  return std::string(1, char(kind)) + Word(static_cast<uint32_t>(bytes.size())).substr(0, 2) +
         bytes;
}

// Calls answered at once, later, with progress and failures, traces and
// their removal, then requests and replies as frames of their own: a call
// of every operation, and replies of every type, compressed and not, for
// calls made and never made.
void RemoteCallSeeds() {
  // The values are written into the seeds as the kind byte, so reordering the names changes what
  // every seed asks for.
  enum : uint8_t { kRequest, kReply, kCall, kTrace, kUntrace, kDeliver, kSettle };
  const std::string deliver = Step(kDeliver, "");
  // The byte 1 separates the parts of a call: the function, its arguments and, in the "text" call
  // below, an object. Calls such as "throws" give the function alone.
  Seed("rpc", Step(kCall, "echo\1[1, \"two\", {\"three\": 3}]") + deliver);
  // The settling step stands between two deliveries, so the call has gone out before it is settled
  // and the outcome has a delivery of its own after it.
  Seed("rpc", Step(kCall, "later\1[]") + deliver + Step(kSettle, R"({"step": 1})") + deliver +
                  Step(kCall, "throws") + Step(kCall, "refuses") + Step(kCall, "nobody") + deliver);
  Seed("rpc", Step(kCall, "text\1[true]\1object://game/7") + deliver);
  Seed("rpc", Step(kTrace, "object://game/1") + deliver + Step(kSettle, "[2]") + deliver +
                  Step(kUntrace, "object://game/1") + deliver);
  for (auto op : {tp::PostCommandRequest::CALL, tp::PostCommandRequest::INSTALL_TRACE,
                  tp::PostCommandRequest::REMOVE_TRACE}) {
    tp::Request request;
    request.set_type(tp::Request::PostCommandRequest);
    auto* call = request.MutableExtension(tp::PostCommandRequest::extension);
    call->set_call_id(7);
    call->set_op(op);
    call->set_object("object://game/1");
    call->set_route("echo");
    call->set_args(R"([1, {"a": null}])");
    Seed("rpc", Step(kRequest, request.SerializeAsString()) + deliver);
  }
  // Three types, each compressed and not, give six seeds.
  for (auto type :
       {tp::PostCommandReply::PROGRESS, tp::PostCommandReply::DONE, tp::PostCommandReply::FAIL}) {
    for (const bool compressed : {true, false}) {
      tp::Update update;
      update.set_type(tp::Update::PostCommandReply);
      auto* reply = update.MutableExtension(tp::PostCommandReply::extension);
      reply->set_call_id(1);
      reply->set_type(type);
      const std::string text = R"({"result": [1, 2]})";
      std::string content = text;
      // Compress replaces what content held, so the source is kept apart in text; input and output
      // must not be the same string.
      if (compressed) snappy::Compress(text.data(), text.size(), &content);
      reply->set_content(content);
      Seed("rpc", Step(kCall, "later") + Step(kReply, update.SerializeAsString()) + deliver);
    }
  }
}

// Resources of the 3-D engine, each after the byte of its kind (the order
// of the target's table) and its length; names are "fuzz/<n>" and the kind's
// extension, so a material names the shader and state before it.
void KilnSeeds() {
  // The values become the kind bytes of the pieces, so their order is part of the seed format.
  // Inside this function kAnimation is the number 3 and hides the animation text of the same name
  // above.
  enum : uint8_t {
    kPng,
    kDds,
    kGeometry,
    kAnimation,
    kScene,
    kMaterial,
    kPipeline,
    kShader,
    kState,
    kCode,
    kFont,
    kCubemitter,
    kLight,
    kParticle
  };
  // Shares the layout of the remote-call steps, and with it the limit of 65535 bytes for one
  // resource.
  const auto piece = [](uint8_t kind, const std::string& bytes) { return Step(kind, bytes); };
  namespace kt = Kiln3D::testing;
  const uint8_t red[4] = {255, 0, 0, 255};
  Seed("kiln3d_resources", piece(kPng, kt::PngFile(2, 2, kt::Solid(2, 2, red))));
  kt::DdsSpec dds;
  dds.fourCC = kt::FourCCOf("DXT5");
  uint32_t levels = 0;
  dds.mipCount = 0;
  // DxtChain reports through levels how many levels it made. The count goes into the spec
  // afterwards, so that the header written by DdsFile agrees with the data.
  const std::string chain = kt::DxtChain(4, 4, 4, red, &levels);
  dds.mipCount = levels;
  Seed("kiln3d_resources", piece(kDds, kt::DdsFile(dds, chain)));
  kt::H3daSpec animation;
  // Must equal the number of frames given to each entity, here two.
  animation.frameCount = 2;
  animation.entities.push_back({"root", false, {kt::H3daFrame(), kt::H3daFrame()}});
  Seed("kiln3d_resources", piece(kGeometry, kt::H3dgFile(kt::TriangleSpec())) +
                               piece(kAnimation, kt::H3daFile(animation)));
  // The scene is piece 0 of its seed, so its reference to "fuzz/0.scene.xml" names the scene
  // itself.
  Seed("kiln3d_resources",
       piece(kScene, R"(<Group name="a" tx="1" ry="90" sz="3"><Group name="b"/>)"
                     R"(<Reference sceneGraph="fuzz/0.scene.xml"/></Group>)"));
  // The material finds the others by their place in the seed: shader 0, state 1, picture 2. A
  // piece inserted before them shifts the numbers, and the names in the material must follow.
  Seed("kiln3d_resources",
       piece(kShader,
             "[[FX]]\nfloat a;\nsampler2D albedo;\ncontext LIGHTING { VertexShader = "
             "compile GLSL VS; PixelShader = compile GLSL FS; }\n[[VS]]\nvoid main() "
             "{}\n[[FS]]\nvoid main() {}\n") +
           piece(kState, "BlendMode = AddBlended; ZWriteEnable = false; CullMode = None;") +
           piece(kPng, kt::PngFile(1, 1, kt::Solid(1, 1, red))) +
           piece(kMaterial, R"({"samplers": [{"name": "albedo", "map": "fuzz/2.png"}],)"
                            R"( "inputs": [{"name": "tint", "default": [1, 0.5]}],)"
                            R"( "shaders": {"LIGHTING": {"shader": "fuzz/0.shader",)"
                            R"( "state": "fuzz/1.state"}}})"));
  // The stage switches to target "A", which the setup declares, so the name resolves within the
  // document.
  Seed("kiln3d_resources",
       piece(kPipeline, R"(<Pipeline name="p"><Setup><RenderTarget id="A" depthBuf="true")"
                        R"( numColBufs="1" width="8" height="8"/></Setup><CommandQueue>)"
                        R"(<Stage id="S"><SwitchTarget target="A"/><ClearTarget colBuf0="true"/>)"
                        R"(<DrawGeometry context="LIGHTING"/></Stage></CommandQueue></Pipeline>)"));
  Seed("kiln3d_resources",
       piece(kFont,
             "<Font texWidth=\"256\" texHeight=\"128\" size=\"20\" family=\"Sans\" "
             "height=\"25\">\n <Char width=\"9\" offset=\"1 -2\" rect=\"10 20 8 12\" "
             "code=\"&lt;\"/>\n</Font>\n"));
  // The material it names is number 9, but this seed has only pieces 0 and 1, so the name matches
  // none of them. The curve in the light holds pairs, where the constants above hold plain
  // numbers.
  Seed(
      "kiln3d_resources",
      piece(kCubemitter,
            R"({"duration": 3, "loops": false, "material": "fuzz/9.material.json",)"
            R"( "emission": {"rate": {"kind": "CONSTANT", "values": [4]},)"
            R"( "origin": {"surface": "POINT", "values": [4, 2]}},)"
            R"( "particle": {"lifetime": {"start": {"kind": "CONSTANT", "values": [1]}}}})") +
          piece(kLight,
                R"({"importance": "high", "loops": 0, "duration": 2,)"
                R"( "radius": {"over_lifetime": {"kind": "CURVE", "values": [[0, 1], [1, 2]]}}})"));
  Seed("kiln3d_resources",
       piece(kCode, "uniform float a;\nvoid f() {}\n") +
           piece(kParticle,
                 R"(<ParticleConfig lifeMin="1" lifeMax="2"><ChannelOverLife)"
                 R"( channel="size" startMin="1" startMax="2" endRate="0.5"/></ParticleConfig>)"));
}

// Lua values after the byte of their road: JSON with an object address,
// a cell of a table that holds itself, and builder programs with cycles,
// deep nesting and every key and number the builder knows.
void LuaValueSeeds(const std::vector<std::string>& fixtures) {
  Seed("lua_values", std::string(1, '\0') + fixtures.front());
  Seed("lua_values", std::string(1, '\0') +
                         R"({"a": [1, 2.5, "x", null, true, {"b": "object://game/1"}], "": []})");
  Protocol::Value cell;
  auto* object = cell.MutableExtension(Protocol::LuaObject::extension);
  object->set_type(Protocol::LuaObject::TABLE);
  // Tables are referred to by their index in the object's list. Both this and the value of "self"
  // are 0, the only table there is, which closes the loop.
  object->set_table_value(0);
  auto* entry = object->add_tables()->add_entries();
  entry->mutable_key()->set_type(Protocol::LuaObject::STRING);
  entry->mutable_key()->set_string_value("self");
  entry->mutable_value()->set_type(Protocol::LuaObject::TABLE);
  entry->mutable_value()->set_table_value(0);
  const char kCycles[] = "\0\0\1\x09\x19\4\x0c\5\x0e\x1b\0\0";
  const char kEveryKey[] =
      "\0\x09\x11\x19\x21\x29\x31\x39\x41\x49\x51\x59\x61\x69"
      "\4\x0c\x14\x1c\x24\x2c\x34\x3c\x44\x4c\x54\6\x0e\7\x0f\xfb";
  // The cell and the programs in both of the marshaller's modes: the
  // store's (road byte 1, 2) and the remote one (4, 5).
  for (const char mode : {0, 3}) {
    Seed("lua_values", std::string(1, char(1 + mode)) + cell.SerializeAsString());
    // The programs contain zero bytes, so their length is passed explicitly; the - 1 drops the
    // terminator that sizeof counts.
    for (const auto& program :
         {std::string(kCycles, sizeof kCycles - 1), std::string(kEveryKey, sizeof kEveryKey - 1)})
      Seed("lua_values", std::string(1, char(2 + mode)) + program);
  }
}

// Programs of calls: two bytes of the function, one of the argument count,
// one per argument; the first functions and methods, with the first values
// of the pool (nil, the booleans, NaN, the infinities).
void ScriptSeeds() {
  const char kCalls[] = "\0\0\0\0\1\1\3\0\2\2\1\4\0\3\3\5\6\7\1\0\5\x10\x11\x12\x13\x14";
  Seed("scripts", std::string(kCalls, sizeof kCalls - 1));
  // Every function once without arguments, in programs that fit the 128
  // bytes a fuzzing run keeps of an input (scripts/fuzz).
  constexpr int kFunctions = 600;
  // A call without arguments takes three bytes, so 42 of them make 126; a 43rd would need 129 and
  // pass the limit of 128.
  constexpr int kCallsPerProgram = 42;
  for (int first = 0; first < kFunctions; first += kCallsPerProgram) {
    std::string program;
    // The function's number goes high byte first, the reverse of Word: 599 becomes 02 57, then a 0
    // for no arguments. The bound trims the last program, which starts at 588 and holds 12 calls.
    for (int i = first; i < std::min(first + kCallsPerProgram, kFunctions); ++i)
      program += std::string{char(i >> 8), char(i & 0xff), '\0'};
    Seed("scripts", program);
  }
}

// Save folders (as the saved-game target reads them): the running game's
// own save, with an entity that has a place in the world and one whose uri
// no mod defines, saved by the client beside its authoring root and one
// more entity, with the metadata the client stamps; the server's store
// alone. (libFuzzer tries the empty folder itself.)
void SavedGameSeeds() {
  veldrin::simulation::Simulation& simulation = fuzz::RunningSimulation();
  dm::Store& store = *simulation.GetStore();
  const auto placed = store.AllocObject<veldrin::om::Entity>();
  placed->AddComponent<veldrin::om::Mob>()->MoveTo(csg::Point3(2, 1, 3));
  const auto obsolete = store.AllocObject<veldrin::om::Entity>();
  obsolete->SetUri("fixture:no_such_entity");

  fuzz::SaveClient client(simulation);
  dm::Store& authoring = client.GetAuthoringStore();
  const auto root = authoring.AllocObject<veldrin::om::Entity>();
  root->AddComponent<veldrin::om::ModList>();
  const auto other = authoring.AllocObject<veldrin::om::Entity>();
  veldrin::client::SaveGames saves(client, veldrin::core::Config::GetInstance());
  // The arguments are the save's name and then its metadata. The name is also the folder the files
  // are read back from below, so the two strings must stay the same.
  json::Node args(json::JSON_ARRAY);
  args.Add<std::string>("seed");
  json::Node metadata;
  metadata.Set<std::string>("name", "seed");
  args.Add<json::Node>(metadata);
  const auto saved = saves.CallSaveGame(veldrin::rpc::Function(nullptr, veldrin::rpc::NextCallId(),
                                                               "veldrin:client:save_game", args));
  saved->Fail(
      [](const std::string& error) { fuzz::Fault("the seed game does not save: " + error); });
  // The handler above reports a save that fails; this catches one that has neither failed nor
  // finished, before its files are read.
  if (saved->GetStateName() != std::string("resolved")) fuzz::Fault("the seed game did not save");

  const fs::path folder = veldrin::core::Config::GetInstance().GetSaveDirectory() / "seed";
  // Each file is a byte telling which one it is, its length in four bytes and its content. The
  // full length is kept, unlike in Step, so a file may be larger than 65535 bytes.
  const auto file = [&](char which, const char* name) {
    const std::string bytes = fuzz::ReadFile(folder / name);
    return std::string(1, which) + Word(static_cast<uint32_t>(bytes.size())) + bytes;
  };
  const std::string state = file(0, "server_state.bin");
  Seed("saved_game", state + file(1, "client_state.bin") + file(3, "metadata.json"));
  Seed("saved_game", state);
}

void FileMapperSeeds() {
  namespace fb = veldrin::res::fb;
  flatbuffers::FlatBufferBuilder builder;
  // A flatbuffer is built from the inside out: the strings, functions and their vector must be
  // finished before the table that points to them is begun.
  const auto file = [&](const char* chunk, std::vector<std::tuple<const char*, int, int>> ranges) {
    std::vector<flatbuffers::Offset<fb::Function>> functions;
    for (const auto& [name, first, last] : ranges)
      functions.push_back(fb::CreateFunction(builder, builder.CreateString(name), first, last));
    return fb::CreateFile(builder, builder.CreateString(chunk),
                          builder.CreateString(veldrin::res::Sha256Hex(chunk)),
                          builder.CreateVector(functions));
  };
  // In the first script "on_update" (12 to 20) lies inside "main" (1 to 40) and "helper" starts at
  // 41, right after it, so a lookup has to choose the inner range and respect the edge. The second
  // has a range that starts at 0.
  const std::vector<flatbuffers::Offset<fb::File>> files = {
      file("@veldrin/main.lua", {{"main", 1, 40}, {"on_update", 12, 20}, {"helper", 41, 45}}),
      file("@fixture/calls.lua", {{"call", 0, 3}})};
  // The buffer may be read only once it is finished, as the root's offset is written here.
  builder.Finish(fb::CreateFileMap(builder, builder.CreateVector(files)));
  Seed("file_mapper",
       std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds REPOSITORY\n");
    return 2;
  }
  fuzz::SetUpProcess();
  const fs::path repo = argv[1];
  // Must be set before the first seeder below, as they all write through it.
  corpus = repo / "fuzz" / "corpus";
  const std::vector<std::string> fixtures = Fixtures(repo);
  JsonSeeds(fixtures);
  ConfigSeeds(fixtures);
  Seed("qubicle", QubicleBytes());
  AnimationSeeds();
  {
    dm::Store store(1, "game");
    // The types are registered before Populate makes objects of them.
    fuzz::RegisterTypes(store);
    // Held to the end of the block, so that whatever it owns outlives the three calls that walk
    // the store.
    const auto objects = fuzz::Populate(store);
    CellSeeds(store);
    StoreSeeds(store);
    FrameSeeds(store);
  }
  // After the store above: the server's store has the same id.
  SavedGameSeeds();
  ModSeeds(fixtures);
  FileMapperSeeds();
  HttpSeeds();
  RemoteCallSeeds();
  KilnSeeds();
  ScriptSeeds();
  LuaValueSeeds(fixtures);
  return 0;
}
