// What the Lambda factory (main/factories.hpp) labels its containers with. Functions live in
// memory only, so the factory removes the code tree below "lambda" in the data directory first:
// nothing in it belongs to a function any more, and it would otherwise grow with every restart.
// A pure function.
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
