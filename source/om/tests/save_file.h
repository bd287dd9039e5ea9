/*
 * Reads a whole save file into memory and splits it into a header, an update message and a counted
 * run of object messages, each of them stored behind a four-byte length. A test changes messages
 * through the references that List and ObjectOf return, then calls Write, which serialises them
 * again with fresh lengths and replaces the file at the same path. The header is carried over as
 * raw bytes.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dm/object.h"
#include "protocols/store.pb.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::om::testing {

// The messages of a save file, to damage one and write the file again.
class SaveFile {
 public:
  explicit SaveFile(const std::filesystem::path& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    header_ = Frame();
    list_.ParseFromString(Frame());
    const uint32_t count = Word();
    for (uint32_t i = 0; i < count; ++i) objects_.emplace_back().ParseFromString(Frame());
  }

  tesseract::protocol::Update& List() { return list_; }
  Protocol::Object& ObjectOf(dm::ObjectId id) {
    for (Protocol::Object& object : objects_) {
      if (object.object_id() == id) return object;
    }
    // The failure is recorded without stopping the test, so a reference is still needed; the file
    // must hold at least one object.
    ADD_FAILURE() << "no object " << id;
    return objects_.front();
  }

  void Write() const {
    std::string out;
    const auto word = [&out](uint32_t value) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const auto frame = [&](const std::string& bytes) {
      word(static_cast<uint32_t>(bytes.size()));
      out += bytes;
    };
    frame(header_);
    frame(list_.SerializeAsString());
    word(static_cast<uint32_t>(objects_.size()));
    for (const Protocol::Object& object : objects_) frame(object.SerializeAsString());
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << out;
  }

 private:
  // Takes four bytes, lowest first, and moves at_ past them: 02 01 00 00 gives 258. Without the
  // cast to uint8_t, a byte of 0x80 or more could sign-extend and fill the higher bits.
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    at_ += 4;
    return value;
  }
  std::string Frame() {
    const uint32_t size = Word();
    std::string frame = bytes_.substr(at_, size);
    at_ += size;
    return frame;
  }

  std::filesystem::path path_;
  std::string bytes_;
  size_t at_ = 0;
  std::string header_;
  tesseract::protocol::Update list_;
  std::vector<Protocol::Object> objects_;
};

}  // namespace veldrin::om::testing
