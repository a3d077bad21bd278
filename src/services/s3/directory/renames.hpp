// What a rename in a directory bucket is decided on: the conditions on its two objects, as the
// route read them from the request, and the receipts that make a retry with the same client
// token idempotent. Plain values and stateless functions, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "models/aws/idempotency.hpp"
#include "models/s3/records.hpp"

namespace quoravin::services::s3::directory {

// A date header: absent, or present with its Unix seconds (none when it does not parse).
using DateHeader = std::optional<std::optional<std::int64_t>>;

// The four conditions on one object: If-Match, If-None-Match, If-Modified-Since and
// If-Unmodified-Since.
struct ObjectConditions {
    std::optional<std::string> if_match;
    std::optional<std::string> if_none_match;
    DateHeader if_modified_since;
    DateHeader if_unmodified_since;
};

// The source's ("x-amz-rename-source-if-…") and the destination's ("if-…") conditions.
struct RenameConditions {
    ObjectConditions source;
    ObjectConditions destination;
};

// A RenameObject as the route decoded it: its conditions, its "x-amz-client-token", its
// "if-none-match" as sent, and every header starting "if-" or "x-amz-rename-source-if-" by
// (lower-case) name, which the signature of its receipt covers.
struct RenameRequest {
    RenameConditions conditions;
    std::optional<std::string> client_token;
    std::optional<std::string> if_none_match;
    std::map<std::string, std::string> condition_headers;
};

// Refuses a condition that `object` (none: no object at the key) breaks: "PreconditionFailed"
// "At least one precondition failed" (412) for the ETags, "PreconditionFailed" "Rename date
// condition failed" (412) for the dates (compared in whole seconds), "InvalidArgument"
// "Invalid conditional date" (400) for a date that does not parse.
void conditions(const models::s3::Object* object, const ObjectConditions& given);

// A receipt: the first use of a client token, its fingerprint the canonical text of the rename's
// parameters. Stored as {"signature", "expires"}, "expires" the Unix second the receipt ends.
using RenameReceipt = models::aws::idempotency::Use;
using RenameReceipts = std::map<std::string, RenameReceipt, std::less<>>;

inline constexpr auto kReceiptLifetime = models::aws::idempotency::Lifetime::of(86'400);
inline constexpr std::size_t kMaxReceipts = 1'000;

// Compact JSON {"destination","headers","source"}: the keys and the rename's condition headers,
// sorted by name.
std::string rename_signature(const RenameRequest& rename, std::string_view destination,
                             std::string_view source);
// The receipts of the setting's value ("InternalFailure" "Corrupt rename receipts" (500) for one
// that is not such a map) and their compact JSON.
RenameReceipts decode_receipts(std::string_view text);
std::string encode_receipts(const RenameReceipts& receipts);
// True for a client token of 1 to 64 visible ASCII characters ("!" to "~").
bool valid_token(std::string_view token);

}  // namespace quoravin::services::s3::directory
