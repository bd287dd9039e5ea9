/*
 * Checks how a boxed JSON document is saved as text in the string extension of a value cell, how
 * it is loaded back, and what the box shows in debug output. The fixture registers one box as
 * object 50 in a store named game, and the expected texts rely on both. Loads that fail must leave
 * the document and its modification stamp as they were.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/tests/log_file.h"
#include "dm/boxed.h"
#include "dm/store.h"
#include "dm/value_cells.h"
#include "lib/json/node.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

json::Node Parsed(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

class JsonCellTest : public ::testing::Test {
 protected:
  JsonCellTest() {
    json::InstallParseErrorHandler();
    box_.SetObjectMetadata(50, store_);
    store_.RegisterObject(box_);
  }

  Protocol::Value CellWithText(const std::string& text) {
    Protocol::Value cell;
    cell.SetExtension(Protocol::string, text);
    return cell;
  }

  Store store_{1, "game"};
  Boxed<json::Node, 1027> box_;
};

TEST_F(JsonCellTest, ADocumentTravelsAsCompactText) {
  // A box that was never set holds an object node, not a null one, which is why it saves as {}
  // below.
  EXPECT_EQ(box_.Get().GetType(), json::JSON_NODE);
  Protocol::Value empty;
  box_.SaveValue(Persistence, &empty);
  EXPECT_EQ(empty.GetExtension(Protocol::string), "{}");

  box_.Set(Parsed("{ \"a\" : [1, 2, {\"b\": \"c\"}],\n \"d\": true }"));
  Protocol::Value cell;
  box_.SaveValue(Replication, &cell);
  EXPECT_EQ(cell.GetExtension(Protocol::string), R"({"a":[1,2,{"b":"c"}],"d":true})");

  Boxed<json::Node, 5> other;
  other.SetObjectMetadata(51, store_);
  store_.RegisterObject(other);
  other.LoadValue(Replication, cell);
  EXPECT_EQ(other.Get().Write(), box_.Get().Write());
  // Set on the first box took stamp 1 and this load took 2 from the same store; the saves in
  // between took none.
  EXPECT_EQ(other.GetLastModified(), 2);
}

TEST_F(JsonCellTest, ANodeThatIsNeitherObjectNorArrayCannotBeSaved) {
  veldrin::testing::LogFile log;
  // Taken out of an array because a bare number is refused as a document root when parsed.
  json::Node number = Parsed("[3]").begin()[0];
  box_.Set(number);
  Protocol::Value cell;
  EXPECT_THROW(box_.SaveValue(Persistence, &cell), json::InvalidJson);
  // The refusal comes before the cell is touched, so no partial text is left in it.
  EXPECT_FALSE(cell.HasExtension(Protocol::string));
  bool logged = false;
  for (const auto& line : log.Lines())
    logged |= line.find("error parsing json: Writing a non-writable node") != std::string::npos;
  EXPECT_TRUE(logged);
}

struct BadText {
  const char* name;
  std::string text;
  // Empty where the wording is left open: an empty prefix matches every message.
  const char* error;  // the start of the reported text
};

TEST_F(JsonCellTest, BadTextFailsTheLoadAndKeepsTheDocument) {
  // The too long row is well formed, a pair of brackets around blanks, so that only its length can
  // make it fail.
  const BadText cases[] = {
      {"no text", "", "a JSON value cell without text"},
      {"not JSON", "{\"a\":", ""},
      {"trailing text", "{} {}", ""},
      {"a scalar root", "42", "The document root must be an object or an array."},
      {"too long", "[" + std::string(33554432, ' ') + "]",
       "Exceeding JSON_SECURITY_MAX_STRING_LENGTH"},
  };
  box_.Set(Parsed("{\"kept\":1}"));
  // Read after Set, so any stamp taken by a failing load would show as a difference.
  const int32_t stamp = box_.GetLastModified();
  for (const BadText& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      box_.LoadValue(Persistence, CellWithText(c.text));
      // ADD_FAILURE lets the remaining rows run, where FAIL would leave the test.
      ADD_FAILURE() << "no exception";
    } catch (const json::InvalidJson& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
    EXPECT_EQ(box_.Get().Write(), "{\"kept\":1}");
    EXPECT_EQ(box_.GetLastModified(), stamp);
  }
}

TEST_F(JsonCellTest, DumpsNeverShowTheDocument) {
  std::ostringstream os;
  DbgInfo info(os);
  box_.GetDbgInfo(info);
  EXPECT_EQ(os.str(), "[boxed id:1:50 modified:0] -> ... json ...");
}

TEST_F(JsonCellTest, DebugJsonHoldsTheAddressAndTheClassWord) {
  json::Node node;
  box_.GetDebugJson(node);
  EXPECT_EQ(node.Write(), R"({"__self":"object://game/50","__type":"boxed"})");
}

}  // namespace
}  // namespace veldrin::dm
