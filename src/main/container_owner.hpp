// The owner label of the containers this installation starts (functions, task relays,
// databases, the registry), by which a later start finds those a killed server left behind. A
// pure function; safe from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace quoravin {

// The 16 hexadecimal digits of the SHA-256 of the absolute data directory: the owner label of
// the containers this installation starts.
std::string container_owner(const std::filesystem::path& data_dir);

}  // namespace quoravin
