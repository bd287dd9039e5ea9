/*
 * Checks the generated protobuf classes of three schemas against literal expectations: extension
 * numbers, message order, required fields, defaults and exact wire bytes. Descriptors and
 * reflection answer the questions about structure, while hand-written byte strings and serialised
 * messages go through the parser to show behaviour. Tables pair an input with its expected result,
 * and the loops over them name the failing row. A deliberate schema change has to be matched here,
 * because names, numbers and one total size are written out as literals.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protobuf_lines.h"
#include "protocols/store.pb.h"
#include "protocols/tesseract.pb.h"
#include "protocols/veldrin.pb.h"

namespace {

namespace tp = veldrin::tesseract::protocol;
namespace vp = veldrin::protocol;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Two upper-case digits a byte with single spaces between, so the result compares directly with a
// golden string; empty input gives an empty string. The loop variable is unsigned because a
// negative char would index outside kDigits: 0xFF gives 255 >> 4 = 15 and 255 & 15 = 15, hence
// "FF".
std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One field of `number` holding the smallest value of its type: an empty
// sub-message, 0, or "".
std::string EncodeSmallestField(const FieldDescriptor& field) {
  std::string bytes;
  google::protobuf::io::StringOutputStream stream(&bytes);
  google::protobuf::io::CodedOutputStream out(&stream);
  const uint32_t number = uint32_t(field.number());
  // A tag is the field number shifted left by three, with the wire type in the low bits. For a
  // message field with number 102 that is 102 * 8 + 2 = 818, written as the varint B2 06, and the
  // zero length makes the whole field B2 06 00.
  switch (field.type()) {
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      out.WriteTag(number << 3 | 2);
      out.WriteVarint32(0);
      break;
    case FieldDescriptor::TYPE_FLOAT:
      out.WriteTag(number << 3 | 5);
      out.WriteLittleEndian32(0);
      break;
    case FieldDescriptor::TYPE_DOUBLE:
      out.WriteTag(number << 3 | 1);
      out.WriteLittleEndian64(0);
      break;
    // Varint types such as int32, bool and enum end up here with wire type 0. The wire type has to
    // fit the declared type, or the parser files the field as unknown and the registration test
    // fails.
    default:
      out.WriteTag(number << 3 | 0);
      out.WriteVarint32(0);
      break;
  }
  return bytes;
}

// A message type and the complete list of extension numbers expected for it; the list is checked
// both by its length and number by number.
struct ExtensionCase {
  const Descriptor* extendee;
  std::vector<int> numbers;
};

// Registration runs from the schemas' static initialisers; a payload whose
// number is not registered would parse as unknown bytes and read as defaults.
TEST(Schemas, EveryExtensionNumberIsRegisteredAndParsedAsAnExtension) {
  // The numbers come in three runs: 7 from 3 to 9, 28 from 100 to 128 without 117, and 8 from 200
  // to 207, so 43 in all.
  std::vector<int> valueNumbers;
  for (int n = 3; n <= 9; ++n) valueNumbers.push_back(n);
  for (int n = 100; n <= 128; ++n)
    if (n != 117) valueNumbers.push_back(n);
  for (int n = 200; n <= 207; ++n) valueNumbers.push_back(n);

  const ExtensionCase cases[] = {
      {tp::Request::descriptor(), {102, 103}},
      {tp::Update::descriptor(), {101, 102, 103, 104, 105, 106, 107, 109, 120, 122, 123}},
      {Protocol::Value::descriptor(), valueNumbers},
  };
  // The generated pool holds the descriptors of the schemas linked into this binary, and the
  // generated factory makes instances of their compiled classes.
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  auto* factory = google::protobuf::MessageFactory::generated_factory();
  for (const ExtensionCase& c : cases) {
    std::vector<const FieldDescriptor*> all;
    pool->FindAllExtensions(c.extendee, &all);
    // The count catches an extension that was added to a schema but not listed above; the loop
    // below catches a listed one that is gone.
    EXPECT_EQ(all.size(), c.numbers.size()) << c.extendee->full_name();
    for (int number : c.numbers) {
      SCOPED_TRACE(c.extendee->full_name() + " extension " + std::to_string(number));
      const FieldDescriptor* field = pool->FindExtensionByNumber(c.extendee, number);
      ASSERT_NE(field, nullptr);
      // The factory keeps ownership of the prototype, while New() hands its result to the caller,
      // hence the unique_ptr.
      std::unique_ptr<google::protobuf::Message> message(factory->GetPrototype(c.extendee)->New());
      // Partial parsing skips the check for required fields. It is needed because the bytes hold
      // one extension and nothing else, so the required type of a Request or an Update is missing.
      ASSERT_TRUE(message->ParsePartialFromString(EncodeSmallestField(*field)));
      // Parsing succeeds for an unregistered number too, with the bytes kept as an unknown field.
      // Only the zero count shows that the number was recognised as an extension.
      EXPECT_EQ(message->GetReflection()->GetUnknownFields(*message).field_count(), 0);
    }
  }
  // The gap left in the list above is deliberate: the number must stay unregistered.
  EXPECT_EQ(pool->FindExtensionByNumber(Protocol::Value::descriptor(), 117), nullptr);
}

// The payload of each envelope type: its extension number does not always
// follow from the type value.
TEST(Schemas, UpdateTypesNameTheirPayloadExtensions) {
  // One envelope type, the extension number that carries its payload, and the message type of that
  // payload.
  struct Row {
    tp::Update::Type type;
    int number;
    const Descriptor* payload;
  };
  // Most numbers run from 101 upwards in step with the list, but 108 is not an extension of
  // Update: the payload of UpdateObjectsInfo is number 123.
  const Row rows[] = {
      {tp::Update::BeginUpdate, 101, tp::BeginUpdate::descriptor()},
      {tp::Update::SetServerTick, 102, tp::SetServerTick::descriptor()},
      {tp::Update::CommandReply, 103, tp::CommandReply::descriptor()},
      {tp::Update::UpdateObject, 104, tp::UpdateObject::descriptor()},
      {tp::Update::RemoveObjects, 105, tp::RemoveObjects::descriptor()},
      {tp::Update::AllocObjects, 106, tp::AllocObjects::descriptor()},
      {tp::Update::UpdateDebugShapes, 107, tp::UpdateDebugShapes::descriptor()},
      {tp::Update::UpdateObjectsInfo, 123, tp::UpdateObjectsInfo::descriptor()},
      {tp::Update::EndUpdate, 109, tp::EndUpdate::descriptor()},
      {tp::Update::PostCommandReply, 120, tp::PostCommandReply::descriptor()},
      {tp::Update::DefineRemoteObject, 122, tp::DefineRemoteObject::descriptor()},
  };
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const Row& row : rows) {
    const FieldDescriptor* field =
        pool->FindExtensionByNumber(tp::Update::descriptor(), row.number);
    ASSERT_NE(field, nullptr) << row.number;
    // The shared name and the scope checked below let code write Payload::extension for any
    // payload type, which the Start template in updates.cpp depends on.
    EXPECT_EQ(field->name(), "extension");
    // Comparing pointers is enough, since a descriptor pool holds a single Descriptor for each
    // message type.
    EXPECT_EQ(field->message_type(), row.payload);
    EXPECT_EQ(field->extension_scope(), row.payload);
    // A singular extension is what allows MutableExtension and GetExtension to be called without
    // an index.
    EXPECT_FALSE(field->is_repeated());
  }
  // The table has eleven rows, one for each type. A new enum value changes this count and so asks
  // for a new row.
  EXPECT_EQ(tp::Update::Type_descriptor()->value_count(), 11);
  EXPECT_EQ(tp::Request::Type_descriptor()->value_count(), 2);
}

// Covers top-level messages only, in the order of their declaration; nested ones such as the
// entries of AllocObjects are not listed.
std::vector<std::string> MessageNames(const google::protobuf::FileDescriptor* file) {
  std::vector<std::string> names;
  for (int i = 0; i < file->message_type_count(); ++i)
    names.push_back(file->message_type(i)->name());
  return names;
}

TEST(Schemas, FilesDeclareTheirMessagesInOrder) {
  // Any message of a schema leads to the descriptor of its file, so the choice of point3i has no
  // further meaning.
  const auto* veldrin = vp::point3i::descriptor()->file();
  EXPECT_EQ(veldrin->name(), "veldrin.proto");
  EXPECT_EQ(veldrin->package(), "veldrin.protocol");
  EXPECT_EQ(veldrin->dependency_count(), 0);
  EXPECT_EQ(MessageNames(veldrin),
            (std::vector<std::string>{"point4i",  "point4f",  "point3i",    "point3f",
                                      "point2i",  "point2f",  "point1i",    "point1f",
                                      "cube3i",   "cube3f",   "cube2i",     "cube2f",
                                      "cube1i",   "cube1f",   "region3i",   "region3f",
                                      "region2i", "region2f", "region1i",   "region1f",
                                      "sphere3f", "ray3f",    "quaternion", "transform",
                                      "color",    "line",     "triangle",   "quad",
                                      "box",      "coord",    "shapelist",  "cursor_description"}));

  const auto* tesseract = tp::Request::descriptor()->file();
  EXPECT_EQ(tesseract->package(), "veldrin.tesseract.protocol");
  // An assertion rather than an expectation, because the next lines index the two dependencies.
  ASSERT_EQ(tesseract->dependency_count(), 2);
  EXPECT_EQ(tesseract->dependency(0)->name(), "veldrin.proto");
  EXPECT_EQ(tesseract->dependency(1)->name(), "store.proto");
  EXPECT_EQ(tesseract->options().optimize_for(), google::protobuf::FileOptions::SPEED);
  EXPECT_EQ(MessageNames(tesseract),
            (std::vector<std::string>{"Request", "PostCommandRequest", "FinishedUpdate", "Update",
                                      "BeginUpdate", "SetServerTick", "CommandReply",
                                      "UpdateObject", "RemoveObjects", "AllocObjects",
                                      "UpdateDebugShapes", "EndUpdate", "PostCommandReply",
                                      "DefineRemoteObject", "ClientRequest", "UpdateObjectsInfo"}));

  const auto* store = Protocol::Value::descriptor()->file();
  EXPECT_EQ(store->package(), "Protocol");
  // Tests that the option is not set at all. Reading its value would not tell, as an unset
  // optimize_for also reads as SPEED.
  EXPECT_FALSE(store->options().has_optimize_for());
  EXPECT_EQ(MessageNames(store),
            (std::vector<std::string>{"Store", "Object", "Value", "Record", "Set", "Map",
                                      "BoxedRef", "Array", "Ref", "Queue", "Animation", "GridTile",
                                      "Grid", "Selection", "LuaControllerObject", "LuaDataObject",
                                      "LuaObject", "RandomNumberGenerator"}));
  // The whole schema, every field, default and extension, in one number.
  google::protobuf::FileDescriptorProto proto;
  store->CopyTo(&proto);
  // The size is that of the encoded descriptor, so a longer name or an added field shifts it. The
  // number has to be updated together with an intended change of the schema.
  EXPECT_EQ(proto.ByteSizeLong(), 4186u);
}

// One input for the parser. The prototype only supplies the message type, through New(), and is
// itself never parsed into; the name appears in the trace of a failure.
struct ParseCase {
  const char* name;
  const google::protobuf::Message* prototype;
  std::string bytes;
  bool parses;
};

// Some cases leave out required fields on purpose. The partial form serialises them as they are,
// where SerializeAsString would complain about an uninitialised message.
std::string Serialized(const google::protobuf::MessageLite& m) {
  return m.SerializePartialAsString();
}

TEST(Schemas, RequiredFieldsAndEnumValuesDecideWhetherAFrameParses) {
  tp::Request call;
  call.set_type(tp::Request::PostCommandRequest);
  auto* post = call.MutableExtension(tp::PostCommandRequest::extension);
  post->set_call_id(4);
  post->set_op(tp::PostCommandRequest::CALL);
  // Copying a message is deep, so clearing op here leaves the complete call untouched for its own
  // case.
  tp::Request callWithoutOp = call;
  callWithoutOp.MutableExtension(tp::PostCommandRequest::extension)->clear_op();

  tp::Request ackWithoutNumber;
  ackWithoutNumber.set_type(tp::Request::FinishedUpdate);
  // The call alone makes the extension present, though empty. Its required sequence number is then
  // missed, whereas an ack with no extension at all parses.
  ackWithoutNumber.MutableExtension(tp::FinishedUpdate::extension);

  // Only the type is set, the same content that BuildEndUpdate produces.
  tp::Update end;
  end.set_type(tp::Update::EndUpdate);
  tp::Update replyWithoutId;
  replyWithoutId.set_type(tp::Update::PostCommandReply);
  replyWithoutId.MutableExtension(tp::PostCommandReply::extension)->set_content("x");

  tp::Update shapes;
  shapes.set_type(tp::Update::UpdateDebugShapes);
  // The coord sits three levels below the envelope. Required fields are checked recursively
  // through present messages, so a missing z in it rejects the whole update.
  vp::coord* coord =
      shapes.MutableExtension(tp::UpdateDebugShapes::extension)->mutable_shapelist()->add_coords();
  coord->set_x(1);
  coord->set_y(2);
  coord->set_z(3);
  tp::Update shapesWithoutZ = shapes;
  shapesWithoutZ.MutableExtension(tp::UpdateDebugShapes::extension)
      ->mutable_shapelist()
      ->mutable_coords(0)
      ->clear_z();

  Protocol::Object object;
  object.set_object_id(1);
  object.set_timestamp(2);
  // Makes the value present without any content, so that the timestamp is the only thing the
  // second object lacks.
  object.mutable_value();
  Protocol::Object objectWithoutTimestamp = object;
  objectWithoutTimestamp.clear_timestamp();

  // The tag of field 1 as a varint, 1 << 3 | 0; the byte appended to it in a case is the value of
  // the type.
  const std::string type = "\x08";
  // A proto2 parser keeps an undeclared enum value as an unknown field and leaves the enum field
  // unset. As the type is required, such a frame fails just like one without a type. The chunk
  // fields 10 05 18 06 20 07 are the varint fields 2, 3 and 4 with the values 5, 6 and 7.
  const ParseCase cases[] = {
      {"request without type", &tp::Request::default_instance(), "", false},
      {"request of type 1", &tp::Request::default_instance(), type + "\x01", false},
      {"request of type 4", &tp::Request::default_instance(), type + "\x04", false},
      {"call", &tp::Request::default_instance(), Serialized(call), true},
      {"call without op", &tp::Request::default_instance(), Serialized(callWithoutOp), false},
      {"ack without extension", &tp::Request::default_instance(), type + "\x03", true},
      {"ack without sequence number", &tp::Request::default_instance(),
       Serialized(ackWithoutNumber), false},
      {"bare end update", &tp::Update::default_instance(), Serialized(end), true},
      {"update of type 10", &tp::Update::default_instance(), type + "\x0a", false},
      {"update of type 12", &tp::Update::default_instance(), type + "\x0c", false},
      {"update of type 14", &tp::Update::default_instance(), type + "\x0e", false},
      {"update with chunk fields", &tp::Update::default_instance(),
       Serialized(end) + "\x10\x05\x18\x06\x20\x07", true},
      {"reply without call id", &tp::Update::default_instance(), Serialized(replyWithoutId), false},
      {"shape list", &tp::Update::default_instance(), Serialized(shapes), true},
      {"coord without z", &tp::Update::default_instance(), Serialized(shapesWithoutZ), false},
      {"cursor of type 3", &vp::cursor_description::default_instance(), type + "\x03", false},
      {"cursor of type 2", &vp::cursor_description::default_instance(), type + "\x02", true},
      {"object", &Protocol::Object::default_instance(), Serialized(object), true},
      {"object without timestamp", &Protocol::Object::default_instance(),
       Serialized(objectWithoutTimestamp), false},
      {"client request without request", &tp::ClientRequest::default_instance(), "", false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<google::protobuf::Message> message(c.prototype->New());
    // ParseFromString returns false for malformed bytes and also for well-formed bytes that leave
    // a required field unset; these cases exercise the second reason.
    EXPECT_EQ(message->ParseFromString(c.bytes), c.parses);
  }
}

TEST(Schemas, AbsentFieldsReadAsTheirDefaults) {
  tp::Update end;
  ASSERT_TRUE(end.ParseFromString("\x08\x09"));
  EXPECT_FALSE(end.HasExtension(tp::EndUpdate::extension));
  // The same address shows that reading an absent extension yields the shared default instance.
  // DispatchUpdate hands out payloads on the strength of this, without asking whether they are
  // present.
  EXPECT_EQ(&end.GetExtension(tp::EndUpdate::extension), &tp::EndUpdate::default_instance());

  tp::Request ack;
  ASSERT_TRUE(ack.ParseFromString("\x08\x03"));
  EXPECT_EQ(ack.GetExtension(tp::FinishedUpdate::extension).sequence_number(), 0u);

  tp::PostCommandReply reply;
  ASSERT_TRUE(reply.ParseFromString("\x08\x07"));
  EXPECT_EQ(reply.type(), tp::PostCommandReply::PROGRESS);
  // An unset proto2 enum reads as its first declared value unless the schema names another
  // default, so reordering the values could change what an absent type means.
  EXPECT_EQ(tp::Request::default_instance().type(), tp::Request::PostCommandRequest);
  EXPECT_EQ(tp::Update::default_instance().type(), tp::Update::BeginUpdate);

  // This default comes from the schema: a colour sent without its a field reads as 255, where a
  // plain uint32 would read as 0.
  EXPECT_EQ(vp::color::default_instance().a(), 255u);
  Protocol::LuaObject lua;
  EXPECT_EQ(lua.type(), Protocol::LuaObject::BOOLEAN);
  EXPECT_FALSE(lua.boolean_value());
  // Here the extension is declared at file level in the Protocol package, while its payload type
  // belongs to the other schema.
  EXPECT_EQ(&Protocol::Value::default_instance().GetExtension(Protocol::point3i),
            &vp::point3i::default_instance());

  // The colour of a coord is field 5; a colour sent as field 4 is unknown.
  vp::coord coord;
  // The explicit length keeps the final zero byte, which a plain C string would drop. After x = 3,
  // y = 5 and z = 7 comes 22 00: field 4, length-delimited (4 << 3 | 2 = 0x22), with length 0.
  ASSERT_TRUE(coord.ParseFromString(std::string("\x08\x03\x10\x05\x18\x07\x22\x00", 8)));
  EXPECT_FALSE(coord.has_color());
  EXPECT_EQ(coord.GetReflection()->GetUnknownFields(coord).field_count(), 1);
}

// A script's or a user's text is bytes, UTF-8 or not: it travels and loads
// as it was, and the library writes no line about it.
TEST(Schemas, TextsOfScriptsAndUsersCrossByteForByteWithoutALine) {
  // The four bytes are FF FE 00 78. FF and FE cannot occur in UTF-8, and the length argument
  // carries the text past the embedded null.
  const std::string bytes("\xff\xfe\0x", 4);
  Protocol::Value value;
  auto* lua = value.MutableExtension(Protocol::LuaObject::extension);
  lua->set_type(Protocol::LuaObject::STRING);
  lua->set_string_value(bytes);
  value.SetExtension(Protocol::string, bytes);
  value.MutableExtension(Protocol::Selection::extension)->set_string(bytes);
  value.MutableExtension(Protocol::LuaControllerObject::extension)->set_lua_script(bytes);
  auto* animation = value.MutableExtension(Protocol::Animation::animation);
  animation->set_name(bytes);
  animation->set_start(0);
  animation->set_end(1);
  animation->set_flags(0);

  tp::Request call;
  call.set_type(tp::Request::PostCommandRequest);
  auto* post = call.MutableExtension(tp::PostCommandRequest::extension);
  post->set_call_id(1);
  post->set_op(tp::PostCommandRequest::CALL);
  post->set_object(bytes);
  post->set_route(bytes);
  post->set_args(bytes);

  tp::Update defined;
  defined.set_type(tp::Update::DefineRemoteObject);
  auto* remote = defined.MutableExtension(tp::DefineRemoteObject::extension);
  remote->set_uri(bytes);
  remote->set_object_uri(bytes);
  tp::Update replied;
  replied.set_type(tp::Update::CommandReply);
  auto* reply = replied.MutableExtension(tp::CommandReply::extension);
  reply->set_reply_id(1);
  reply->set_msg(bytes);
  tp::ClientRequest request;
  request.set_request(bytes);

  // Stands before the first serialisation and parse below, so that the check at the end covers
  // them all.
  const veldrin::protocol::testing::ProtobufLines lines;
  // The list type is spelled out because the five pointers have different types, from which no
  // common element type would be deduced.
  for (const google::protobuf::Message* message :
       std::initializer_list<const google::protobuf::Message*>{&value, &call, &defined, &replied,
                                                               &request}) {
    SCOPED_TRACE(message->GetTypeName());
    std::unique_ptr<google::protobuf::Message> loaded(message->New());
    ASSERT_TRUE(loaded->ParseFromString(message->SerializeAsString()));
    // Comparing serialised forms works for any message type through the base class; the typed
    // check that follows looks at the texts themselves.
    EXPECT_EQ(loaded->SerializeAsString(), message->SerializeAsString());
  }
  // Extensions are read through the concrete class, as the Message base offers no GetExtension.
  Protocol::Value loaded;
  ASSERT_TRUE(loaded.ParseFromString(value.SerializeAsString()));
  EXPECT_EQ(loaded.GetExtension(Protocol::LuaObject::extension).string_value(), bytes);
  EXPECT_EQ(loaded.GetExtension(Protocol::string), bytes);
  EXPECT_EQ(lines.Lines(), std::vector<std::string>{});
}

TEST(Schemas, GoldenBytes) {
  vp::coord coord;
  coord.set_x(3);
  coord.set_y(5);
  coord.set_z(7);
  vp::color* red = coord.mutable_color();
  red->set_r(255);
  red->set_g(0);
  red->set_b(0);
  red->set_a(64);
  // After the three coordinates, 2A is field 5 as length-delimited and 09 its length: 08 FF 01 for
  // r, two bytes each for g, b and a. 255 takes two varint bytes, and the zeros are written
  // because proto2 writes a field that was set even if it holds its default.
  EXPECT_EQ(Hex(coord.SerializeAsString()), "08 03 10 05 18 07 2A 09 08 FF 01 10 00 18 00 20 40");
  vp::shapelist list;
  *list.add_coords() = coord;
  // The coord above is 6 + 2 + 9 = 17 bytes, hence the length byte 11 in hex.
  EXPECT_EQ(Hex(list.SerializeAsString()),
            "2A 11 08 03 10 05 18 07 2A 09 08 FF 01 10 00 18 00 20 40");

  vp::point1i minusOne;
  minusOne.set_x(-1);
  // A negative int32 is sign-extended to 64 bits before encoding, so -1 takes ten bytes after its
  // tag.
  EXPECT_EQ(Hex(minusOne.SerializeAsString()), "08 FF FF FF FF FF FF FF FF FF 01");

  // Packed and unpacked ids read alike.
  tp::RemoveObjects unpacked, packed;
  ASSERT_TRUE(unpacked.ParseFromString(std::string("\x08\x01\x08\x02", 4)));
  // One length-delimited field 1 with two bytes of content, 01 and 02, where the unpacked form
  // repeats the tag 08 before each id.
  ASSERT_TRUE(packed.ParseFromString(std::string("\x0a\x02\x01\x02", 4)));
  // Writing keeps to the unpacked form, which shows that the schema does not declare the field as
  // packed.
  EXPECT_EQ(Hex(unpacked.SerializeAsString()), "08 01 08 02");
  ASSERT_EQ(packed.objects_size(), 2);
  EXPECT_EQ(packed.objects(1), 2u);
}

}  // namespace
