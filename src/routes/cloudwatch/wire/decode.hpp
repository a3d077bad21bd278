// The decoding of a CloudWatch request, in any of its three protocols (the query protocol, AWS
// JSON 1.0 and Smithy RPC v2 CBOR), into one protocol-neutral pair: the operation name and its
// input as a JSON object with the AWS member names. Stateless functions, safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "models/request.hpp"

namespace quoravin::routes::cloudwatch::wire {

inline constexpr std::string_view kTargetPrefix = "GraniteServiceVersion20100801";
inline constexpr std::string_view kCborPath = "/service/GraniteServiceVersion20100801/operation/";
// The largest body after decompression.
inline constexpr std::size_t kMaxBody = 1048576;

enum class WireProtocol { Query, Json, Cbor };

// The protocol a request speaks, from its headers: "content-type" application/cbor or
// "smithy-protocol" rpc-v2-cbor, else "x-amz-target" for JSON, else the query protocol.
WireProtocol protocol(const AwsRequest& request);

struct Decoded {
    std::string operation;
    nlohmann::json input;  // an object
};

// The request's operation and input. Reads and changes nothing else; throws the request's
// refusal (AwsError, 400) when it cannot be decoded.
Decoded decode(const AwsRequest& request);

// One request's decoding, kept: the pair, or the refusal.
struct Decoding {
    std::optional<Decoded> decoded;
    std::optional<AwsError> refusal;

    // The pair; throws the refusal.
    const Decoded& get() const;
};

// Decodes the request.
Decoding decoding(const AwsRequest& request);
// How many decodings this process made (tests count those of one request).
std::uint64_t decodings();

// The operation of a call as CloudWatch's classifier judges it (see `classify` of the
// descriptor), with the decoding it judged from, which every reader of the call then shares.
struct Judged final : models::request::Operation {
    Decoding decoding;
};

// The decoding of the request's judgment (Judged), or a new one for a request judged nowhere
// (or by another classifier): every reader of one call shares one decoding.
std::shared_ptr<const Decoding> decoding_of(const AwsRequest& request);

// The body after "content-encoding" gzip, at most 1 MiB (refusals as `decode`).
std::string body(const AwsRequest& request);

}  // namespace quoravin::routes::cloudwatch::wire
