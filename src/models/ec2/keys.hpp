// EC2 key pairs: the kind of a key and the stored key pair record. Plain values, safe to copy
// and share once made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/tag.hpp"

namespace quoravin::models::ec2::keys {

// "rsa" or "ed25519".
class KeyKind {
  public:
    enum Value : std::uint8_t { rsa, ed25519 };

    constexpr KeyKind(Value value = rsa) : value_(value) {}

    // The KeyType of a request, exactly "rsa" or "ed25519"; anything else throws AwsError
    // "InvalidParameterValue" (400) "Value (…) for parameter keyType is invalid. Valid values
    // are rsa, ed25519.".
    static KeyKind parse(std::string_view text);
    // The kind named by the first word of an OpenSSH public key ("ssh-rsa", "ssh-ed25519"),
    // words being separated by Unicode white space; nothing for any other word or no word.
    static std::optional<KeyKind> of_public_key(std::string_view public_key);

    constexpr Value value() const { return value_; }
    std::string_view text() const { return value_ == rsa ? "rsa" : "ed25519"; }

    constexpr bool operator==(const KeyKind&) const = default;

  private:
    Value value_;
};

struct KeyPair {
    std::string key_pair_id;  // "key-…"
    std::string key_name;     // the key of the key pair map
    std::string fingerprint;
    std::string public_key;   // OpenSSH form
    KeyKind key_type;
    date_time::Instant create_time{};
    std::vector<tag::Tag> tags;

    bool operator==(const KeyPair&) const = default;
};

}  // namespace quoravin::models::ec2::keys
