#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veldrin::fuzz {

// Once per fuzz program, before the first input: the console shows only
// level-0 lines and protobuf logs nothing (a bad input logs its error on
// every run), and the user's
// data folder is a scratch folder of this process.
void SetUpProcess();

// This process's own folder under the system's temporary folder, removed
// when the process ends.
const std::filesystem::path& ScratchFolder();

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// Splits an input at each `separator` byte; the fuzzer's way of handing
// one program several files or words.
std::vector<std::string> Split(const uint8_t* data, size_t size, char separator);

// Thrown in place of the engine's crash when a check named to AllowChecks
// fails.
struct FailedCheck {};

// Some checks stop the engine on purpose when outside input breaks them (a
// saved record whose fields the class cannot take, an update about objects
// the client does not hold). These, given as the start of their texts, end
// the input with FailedCheck; any other failed check is a fault.
void AllowChecks(std::vector<std::string> texts);

// Stops the run with `what`: libFuzzer keeps the input that led here.
[[noreturn]] void Fault(const std::string& what);

}  // namespace veldrin::fuzz
