// The KMS request layer's reading of a call: the operation from "x-amz-target", the JSON body
// held to the members each operation accepts and to the values KMS's local symmetric keys take,
// and the member readers the operations use. Pure functions of their input; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/aws/json_members.hpp"
#include "services/kms/sealing.hpp"

namespace quoravin::routes::kms {

// A call admitted to an operation: its name and its body, a JSON object of accepted members.
struct Admitted {
    std::string operation;
    nlohmann::json body;
};

// The members a request of one operation may send (unused places empty).
using Members = std::array<std::string_view, 4>;
// The members of `operation`, from the endpoint's operation table (kms_endpoint.cpp); null for a
// name the endpoint does not serve.
const Members* members_of(std::string_view operation);

// Reads and checks a call, in this order: the target ("ValidationException" "Action required"),
// the body ("Malformed JSON", "Object required"), the operation ("UnsupportedOperationException"
// "KMS operation unavailable"), its members ("KMS request option unavailable: " and the member),
// the fixed values ("Only local symmetric keys supported") and "MultiRegion" ("Multi-region keys
// unsupported").
// Throws AwsError (400).
Admitted admit(const std::optional<std::string>& target, std::string_view body);

// The members of a body (a view: the body outlives it) under KMS's rules: a member is taken as
// it stands, null included, and a required text absent or of another type is
// "ValidationException" "Required string missing".
models::aws::json_members::Members members(const nlohmann::json& body);

// "EncryptionContext": absent is empty; else an object of texts, or "ValidationException"
// "Invalid encryption context".
services::kms::EncryptionContext encryption_context(const nlohmann::json& body);

// A required text member: absent or not a string is "ValidationException" "Required string
// missing".
std::string required_text(const nlohmann::json& body, const char* name);

// "PendingWindowInDays" when present: a JSON integer within the signed 64-bit range, else
// "ValidationException" "Invalid deletion window".
std::optional<std::int64_t> deletion_window(const nlohmann::json& body);

// "Plaintext": base64 of exactly 32 bytes ("Invalid plaintext", "Local Encrypt supports 32-byte
// data keys"); the decoded scratch is wiped.
services::kms::DataKey plaintext(const nlohmann::json& body);

// "CiphertextBlob": base64 of the blob's bytes, else "ValidationException" "Invalid ciphertext".
std::string ciphertext_blob(const nlohmann::json& body);

// GenerateDataKey's size: "KeySpec" "AES_256" alone or "NumberOfBytes" 32 alone, else
// "ValidationException" "Only 256-bit data keys supported".
void check_data_key_size(const nlohmann::json& body);

}  // namespace quoravin::routes::kms
