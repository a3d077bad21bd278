// Presents arbitrary text as server certificate material: the input split at the first two NUL
// bytes into body, private key and chain goes through the PEM framing and the whole material
// check. Every refusal must be a client error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "refusal_allowed.hpp"
#include "services/iam/server_certificates/material.hpp"

namespace certs = quoravin::services::iam::server_certificates;

using quoravin::fuzz::refusal_allowed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    auto next = [&rest]() {
        const auto end = rest.find('\0');
        const auto part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        return part;
    };
    const auto body = next();
    const auto key = next();
    const std::optional<std::string> chain =
        rest.empty() ? std::nullopt : std::optional<std::string>(std::string(rest));
    refusal_allowed([&] { certs::parse_pem(body, certs::Wanted::Certificates); });
    refusal_allowed([&] { certs::parse_pem(key, certs::Wanted::PrivateKeys); });
    refusal_allowed([&] { certs::validate_material(body, key, chain, 1'773'500'966); });
    return 0;
}
