// The request layer's operation table of S3 Vectors: for each of the 21 operations, whether it
// only reads, the decoder of its input from the call's JSON members (decoding.hpp) into the
// struct the service takes (services/s3vectors/requests.hpp), its bucket and index resolved in
// the call's region and account, and the terms of its IAM rows. What a member's reading refuses
// travels with the member, to be raised where the operation reads it. Constant data and pure
// functions; safe from any thread.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "models/authorization.hpp"
#include "models/operation_table.hpp"
#include "models/request.hpp"
#include "routes/s3vectors/resolve.hpp"
#include "services/s3vectors/requests.hpp"

namespace quoravin::services::s3vectors {
class VectorStore;
}

namespace quoravin::routes::s3vectors {

// Where a call's names are resolved.
struct Scope {
    const std::string& region;
    const std::string& account;
};

using Decoder = services::s3vectors::Request (*)(const nlohmann::json& input, const Scope& scope);

// What a call creates, whose tagging it needs when its "tags" are not empty.
enum class Creates : std::uint8_t { nothing, bucket, index };

// What a call acts on (its resource, resolve.hpp) and needs beside its own action (actions.hpp):
// "s3vectors:GetVectors" on its resource when it returns the vectors' data or metadata (the
// member `reads_when_given` is there, or one of the `reads_when_true` is true), and
// "s3vectors:TagResource" on what it creates.
struct Terms {
    std::string_view reads_when_given{};
    std::array<std::string_view, 2> reads_when_true{};
    Creates creates = Creates::nothing;
    Resource resource = Resource::bucket;
};

using Operation = models::operation_table::Operation<Decoder, Terms>;

// The operation named exactly `name`; null for none of the 21.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// The input of `operation` from `input`, or the whole call's refusal: "NotImplementedException"
// "Unknown S3 Vectors operation" (501) for a name outside the 21 (nothing else looked at), then
// the member error for a member the operation does not take.
services::s3vectors::Member<services::s3vectors::Request> request_of(std::string_view operation,
                                                                     const nlohmann::json& input,
                                                                     const Scope& scope);

// The readers the decoders take members with: `fields` throws the member error unless every
// member of `input` is allowed for `operation` (an operation outside the 21 allows nothing); a
// boolean is false when absent; an integer is written without sign, fraction or exponent (an
// integral value held as a float is refused), `fallback` when absent and `optional`, and lies in
// [minimum, maximum]. Their refusal is the member error.
void fields(std::string_view operation, const nlohmann::json& input);
services::s3vectors::Flag boolean(const nlohmann::json& input, std::string_view member);
services::s3vectors::Count integer(const nlohmann::json& input, std::string_view member,
                                   bool optional, std::uint64_t fallback, std::uint64_t minimum,
                                   std::uint64_t maximum);

// A call of `request` with `input` run by `store` as the endpoint runs it: decoded in the
// request's region and the store's account, its records owned by the verified caller.
nlohmann::json execute(services::s3vectors::VectorStore& store, const AwsRequest& request,
                       std::string_view operation, const nlohmann::json& input);
// The resource side of the decision on `resource` for a call of `request` with `input`
// (VectorStore::authorization): its transport, and the tags it gives. Throws the tags' refusal
// and the foreign-ARN error.
models::authorization::ResourceAuthorization authorization(services::s3vectors::VectorStore& store,
                                                           const AwsRequest& request,
                                                           const nlohmann::json& input,
                                                           const std::string& resource);

}  // namespace quoravin::routes::s3vectors
