/*
 * Recognises a key kind in two ways. A request value must match exactly and throws otherwise,
 * while a public key is scanned for its first word and an unknown word gives an empty result
 * instead of an error.
 */
#include "models/ec2/keys.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "models/ec2/white_space.hpp"
#include "models/error.hpp"

namespace quoravin::models::ec2::keys {

KeyKind KeyKind::parse(std::string_view text) {
    if (text == "rsa") return rsa;
    if (text == "ed25519") return ed25519;
    throw AwsError("InvalidParameterValue",
                   "Value (" + std::string(text) +
                       ") for parameter keyType is invalid. Valid values are rsa, ed25519.",
                   400);
}

std::optional<KeyKind> KeyKind::of_public_key(std::string_view public_key) {
    std::size_t start = 0;
    while (const std::size_t length = white_space::starting_at(public_key, start)) {
        start += length;
    }
    // In "  ssh-ed25519 AAAA" start is 2 and end stops at 13, the next white space.
    std::size_t end = start;
    while (end < public_key.size() && white_space::starting_at(public_key, end) == 0) ++end;
    const std::string_view word = public_key.substr(start, end - start);
    if (word == "ssh-rsa") return KeyKind(rsa);
    if (word == "ssh-ed25519") return KeyKind(ed25519);
    return std::nullopt;
}

}  // namespace quoravin::models::ec2::keys
