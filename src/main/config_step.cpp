#include "main/config_step.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "main/failure.hpp"
#include "models/json/reader.hpp"

namespace quoravin {
namespace {

std::string text_member(const nlohmann::json& document, const char* name, const std::string& path) {
    auto member = document.find(name);
    if (member == document.end()) throw Failure(fmt::format("{}: missing field `{}`", path, name));
    if (!member->is_string())
        throw Failure(fmt::format("{}: invalid type for `{}`, expected a string", path, name));
    return member->get<std::string>();
}

}  // namespace

Config load_config() {
    const char* variable = std::getenv("QUORAVIN_CONFIG");
    if (variable == nullptr) throw Failure("environment variable QUORAVIN_CONFIG is not set");
    std::string path = variable;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(fmt::format("{}: {}", path, std::generic_category().message(errno)));
    std::stringstream content;
    content << in.rdbuf();
    nlohmann::json document;
    try {
        document = models::json::parse(content.str());
    } catch (const models::json::SyntaxError& error) {
        throw Failure(fmt::format("{}: {}", path, error.what()));
    }
    if (!document.is_object()) throw Failure(fmt::format("{}: expected an object", path));
    return Config{text_member(document, "listen", path), text_member(document, "data_dir", path)};
}

}  // namespace quoravin
