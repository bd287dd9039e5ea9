#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace veldrin::client {

// Where a save being replaced waits, under its own id, while the staged one
// moves in on a file system that cannot exchange two folders in one step.
inline constexpr char kRetiredSavesFolder[] = "tmp_save_old";

// Where a folder that cannot be removed (files the game may not delete)
// is moved, under a name of its own, so that it blocks no later save.
inline constexpr char kStuckSavesFolder[] = "tmp_save_stuck";

// A real folder: a symbolic link in the save folder is never taken for a
// save, so nothing is written or removed through it.
bool IsSaveFolder(const std::filesystem::path& path);

// Removes the folder and what it holds; false with `error` when some of
// it stays.
bool RemoveFolder(const std::filesystem::path& path, std::string& error);
using FolderRemover = std::function<bool(const std::filesystem::path&, std::string& error)>;

// Removes `path`, or, when it cannot go whole, moves it into the stuck
// folder of `saves`, said at level 0. False with `error` when it still
// stands where it was.
bool ClearAway(const std::filesystem::path& path, const std::filesystem::path& saves,
               const FolderRemover& remove, std::string& error);

// Moves the staged folder to `folder`, replacing the folder there. Whole
// either way: the two swap in one step, or (without that, or when
// `exchange` is false) the old one first moves into the retired folder of
// `folder`'s parent and goes only once the new one is in place. An old
// save that cannot be removed is cleared away. False with `error` when it
// could not; the old save then is back under its name.
bool ReplaceSaveFolder(const std::filesystem::path& staging, const std::filesystem::path& folder,
                       std::string& error, bool exchange = true,
                       const FolderRemover& remove = RemoveFolder);

// After a process ended between the two moves: a retired save whose id has
// no folder goes back under its name; one that was replaced is removed.
void RecoverReplacedSaves(const std::filesystem::path& saves);

}  // namespace veldrin::client
