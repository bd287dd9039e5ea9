#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veldrin::fuzz {

// Once per fuzz program, before the first input: the console shows only
// level-0 lines and protobuf logs nothing (a bad input logs its error on
// every run), the user's data folder is a scratch folder of this process,
// and any failed check is a fault.
void SetUpProcess();

// This process's own folder under the system's temporary folder, removed
// when the process ends.
const std::filesystem::path& ScratchFolder();

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// Splits an input at each `separator` byte; the fuzzer's way of handing
// one program several files or words.
std::vector<std::string> Split(const uint8_t* data, size_t size, char separator);

// Stops the run with `what`: libFuzzer keeps the input that led here.
[[noreturn]] void Fault(const std::string& what);

}  // namespace veldrin::fuzz
