#include "routes/kinesis/actions.hpp"

#include <algorithm>
#include <array>

namespace quoravin::routes::kinesis::actions {

using routes::actions::same;

namespace {

constexpr std::string_view kinesis_prefix = "kinesis";

constexpr std::array<std::string_view, 6> stream_operations{
    "CreateStream",          "DeleteStream", "DescribeStream",
    "DescribeStreamSummary", "ListShards",   "GetShardIterator"};

}  // namespace

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    if (std::find(stream_operations.begin(), stream_operations.end(), operation) !=
        stream_operations.end()) {
        if (auto arn = input.text("StreamARN"))
            return same(kinesis_prefix, operation, std::move(*arn));
        return same(kinesis_prefix, operation,
                    scope.arn(kinesis_prefix, "stream/" + input.required("StreamName")));
    }
    // A shard iterator names no stream that the caller could choose: the token stays in the
    // service, so a read without an ARN is decided on "*".
    if (operation == "GetRecords") {
        return same(kinesis_prefix, operation, input.text("StreamARN").value_or("*"));
    }
    if (operation == "ListStreams") return same(kinesis_prefix, operation, "*");
    return std::nullopt;
}

}  // namespace quoravin::routes::kinesis::actions
