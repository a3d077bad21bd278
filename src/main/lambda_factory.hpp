// The Lambda factory: builds the one Lambda service of the installation. Functions live in memory
// only, so the code tree below "lambda" in the data directory is removed first: nothing in it
// belongs to a function any more, and it would otherwise grow with every restart. Runs once
// during assembly.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quoravin {

struct Foundation;

namespace services::lambda {
class Lambda;
}

// The 16 hexadecimal digits of the SHA-256 of the absolute data directory: the owner label of
// the function containers this installation starts.
std::string container_owner(const std::filesystem::path& data_dir);


}  // namespace quoravin
