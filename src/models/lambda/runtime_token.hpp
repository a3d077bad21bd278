// The secret of the channel between the warm pool and the runtime inside one function
// container: a token new for each container, handed to it in its environment (through the env
// file, never a command line) and required on every request to the container's invoke
// interface. Constants and a comparison; used by the server and by quoravin-lambda-runtime.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quoravin::models::lambda::runtime_token {

// The variable of the container's environment that holds the token.
inline constexpr std::string_view variable = "QUORAVIN_RUNTIME_TOKEN";
// The header that carries it on each post, "Bearer " and the token.
inline constexpr std::string_view header = "Authorization";
inline constexpr std::string_view scheme = "Bearer ";

inline std::string header_value(std::string_view token) {
    return std::string(scheme) + std::string(token);
}

// Whether `value` (a header's value) presents `token`, which must not be empty. Takes the same
// time whatever bytes of the two differ, so that a caller cannot find the token by timing.
inline bool presents(std::string_view value, std::string_view token) {
    if (token.empty() || value.size() != scheme.size() + token.size() ||
        !value.starts_with(scheme)) {
        return false;
    }
    unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        differ |= static_cast<unsigned char>(value[scheme.size() + i] ^ token[i]);
    }
    return differ == 0;
}

}  // namespace quoravin::models::lambda::runtime_token
