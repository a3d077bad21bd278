// Feeds arbitrary methods, paths and queries (split at the first two line feeds) to the ECR
// registry front's reader: it never throws, and a repository call names an "ecr:" action, a
// region and a repository name that ECR's grammar takes, read from a path without escapes. The
// query it passes on is plainly encoded and read back as itself, naming the same mount source.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/ecr/names.hpp"
#include "routes/ecr/registry_front.hpp"

namespace front = quoravin::routes::ecr::front;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto first = input.find('\n');
    const auto method = input.substr(0, first);
    input = first == std::string_view::npos ? std::string_view{} : input.substr(first + 1);
    const auto second = input.find('\n');
    const auto path = input.substr(0, second);
    const auto query =
        second == std::string_view::npos ? std::string_view{} : input.substr(second + 1);
    const auto call = front::classify(method, path, query);
    if (call.kind != front::RegistryCall::Kind::Repository) return 0;
    if (!call.action.starts_with("ecr:") || call.region.empty()) __builtin_trap();
    if (path.find('%') != std::string_view::npos || !path.starts_with("/v2/")) __builtin_trap();
    (void)quoravin::models::ecr::RepositoryName::parse(call.repository);  // throws: a fault
    if (call.mounted_from) {
        (void)quoravin::models::ecr::RepositoryName::parse(call.mounted_from->second);
    }
    for (const char c : call.query) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("-._~%=&").find(c) != std::string_view::npos;
        if (!plain) __builtin_trap();
    }
    const auto again = front::classify(method, path, call.query);
    if (again.kind != call.kind || again.query != call.query ||
        again.mounted_from != call.mounted_from) {
        __builtin_trap();
    }
    return 0;
}
