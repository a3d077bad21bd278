// Virtual MFA devices: the record lookups and views, the TOTP generator of a device (RFC 6238,
// HMAC-SHA-1, six digits, 30-second steps), its otpauth key URI and QR image, and the tag helpers
// that MFA devices share with server certificates. The operations themselves are methods of the
// IAM directory (`Iam`). Free functions and plain values: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/iam/user_records.hpp"
#include "models/tag.hpp"

namespace quoravin::services::iam::catalog {
struct IamState;
}

namespace quoravin::services::iam::mfa {

using models::tag::Tag;

// "InvalidInput" (400) with `message`: every InvalidInput error of the MFA operations.
AwsError invalid(std::string_view message);

// The tags ordered by key, byte by byte; a stable sort, so equal keys keep their order.
std::vector<Tag> sorted_tags(std::vector<Tag> tags);
// The tags of the stored `current` list (any JSON value; anything that does not read as a tag
// list counts as none) with `added` put in by key, an added key replacing the stored value,
// ordered by key. Throws "InvalidInput" "Invalid IAM tags" when the result breaks the tag rules
// (more than 50 tags among them).
std::vector<Tag> merge_tags(const nlohmann::json& current, const std::vector<Tag>& added);
// The stored tags of `current` whose key is none of `keys`, in stored order.
std::vector<Tag> remove_tags(const nlohmann::json& current, const std::vector<std::string>& keys);
// One to fifty keys ("InvalidInput" "TagKeys requires one to fifty keys"), each a valid tag key
// and none twice ("InvalidInput" "Invalid IAM tags").
void validate_tag_keys(const std::vector<std::string>& keys);

// The device record stored under `serial` (a credential of kind "mfa"); "NoSuchEntity" for the
// "virtual MFA device" named by the whole serial otherwise.
const models::iam::Credential& mfa(const catalog::IamState& state, std::string_view serial);
// The record without "secret" and "last_counter": what listings show.
nlohmann::json public_mfa(const models::iam::Credential& record);
nlohmann::json public_mfa(const nlohmann::json& record);

// True when `code` is exactly six ASCII digits.
bool is_code(std::string_view code);
// Whether two codes are the same text, compared in time that does not depend on where they
// differ.
bool same_code(std::string_view left, std::string_view right);
// The TOTP step counter of `seconds` since the Unix epoch (30-second steps).
inline std::uint64_t step_of(std::int64_t seconds) {
    return static_cast<std::uint64_t>(seconds) / 30;
}

// RFC 4648 base32, upper-case alphabet, no padding.
std::string base32(std::string_view bytes);
// The bytes of unpadded upper-case base32 text; nothing for any other character, for padding
// or for a length no encoder makes.
std::optional<std::string> base32_decode(std::string_view text);

// The six-digit RFC 4226 code of `seed` for `counter` (HMAC-SHA-1, dynamic truncation), with
// leading zeros.
std::string hotp(std::string_view seed, std::uint64_t counter);

// A device's TOTP generator: the seed, the issuer "OakLane" and the account name. Holds the
// seed: never log it.
class Totp {
  public:
    // Throws "InternalFailure" "Cannot initialize MFA generator" for a seed shorter than 16
    // bytes or an issuer or account name holding ":".
    Totp(std::string seed, std::string account_name);

    // The code of the 30-second step `counter` after the Unix epoch.
    std::string code(std::uint64_t counter) const { return hotp(seed_, counter); }
    const std::string& seed() const { return seed_; }
    const std::string& account_name() const { return account_name_; }
    // "otpauth://totp/OakLane:<account>?secret=<base32>&issuer=OakLane", the label parts
    // percent-encoded.
    std::string key_uri() const;

  private:
    std::string seed_;
    std::string account_name_;
};

inline constexpr std::string_view issuer = "OakLane";
inline constexpr std::size_t seed_bytes = 20;

// The generator of the device `serial` (each ":" of the serial becomes "-" in the account name).
Totp build_totp(std::string seed, std::string_view serial);

// The PNG image (8-bit grayscale) of the QR code that holds `text`: level M raised to the
// strongest level that keeps the same symbol version, 8×8-pixel modules, a 32-pixel white
// border. Throws "InternalFailure" "Cannot generate MFA QR image".
std::string qr_png(std::string_view text);

}  // namespace quoravin::services::iam::mfa
