// Path guards shared by the catalog stores and the key files: refusing symbolic links anywhere on
// a path and preparing owner-only directories. Stateless functions, safe from any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace quoravin::clients::catalog {

// Refuses a path when the path itself or any ancestor is a symbolic link ("Symlinks are not
// allowed in catalog paths"); missing components are fine. Throws AwsError (InternalFailure).
void reject_symlink(const std::filesystem::path& path);

// Ensures the directory exists (ancestors included) and has mode 0700; ancestors keep their
// modes. Throws AwsError (InternalFailure).
void private_directory(const std::filesystem::path& directory);

// The parent of a file path, or none when the path names no file (empty or a bare root).
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

}  // namespace quoravin::clients::catalog
