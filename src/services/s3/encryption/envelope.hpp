// Envelope: the descriptive half of an encryption context, kept with an encrypted version in
// its header "x-quoravin-object-encryption": the mode, the KMS-wrapped data keys, the customer
// key's MD5 and the KMS encryption context. Plain values; the reader and writer are stateless
// and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/kms/data_key.hpp"

namespace quoravin::services::s3::encryption {

inline constexpr std::string_view sse_kms = "aws:kms";
inline constexpr std::string_view sse_kms_dual = "aws:kms:dsse";
inline constexpr std::string_view sse_customer = "SSE-C";

struct Envelope {
    std::string mode;                              // "aws:kms", "aws:kms:dsse" or "SSE-C"
    std::vector<models::kms::WrappedKey> wrapped;  // one per data key, in layer order
    std::optional<std::string> customer_md5;       // SSE-C only
    models::kms::EncryptionContext context;        // the KMS modes only

    bool operator==(const Envelope&) const = default;
};

// The compact JSON text, members "mode", "wrapped" (the wrapped keys as KMS writes them),
// "customer_md5" (null when absent) and "context" in that order. Throws "InternalFailure"
// "Encrypted object authentication failed" for texts that are not UTF-8.
std::string to_json(const Envelope& envelope);
// Reads what `to_json` writes, members in any order and others ignored; "customer_md5" may be
// null or missing. Throws "InternalFailure" "Encrypted object authentication failed" for
// anything else (only the members' types are checked here, not the mode's rules).
Envelope envelope_of(std::string_view text);

}  // namespace quoravin::services::s3::encryption
