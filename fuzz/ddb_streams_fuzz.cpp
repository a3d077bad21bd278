// Feeds arbitrary bytes to the DynamoDB Streams request readers: the four decoders on the body
// parsed as a request, and the shard iterator decoder on the raw bytes and on every string of
// the body. Each must give a value or an AwsError, never crash, hang or read out of bounds; a
// decoded iterator must encode back to a text that decodes to the same token.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/decode/streams.hpp"
#include "services/dynamodb/streams/iterators.hpp"

namespace {

using quoravin::AwsError;
using quoravin::routes::dynamodb::decode::DynamoInput;
namespace decode = quoravin::routes::dynamodb::decode::streams;
namespace iterators = quoravin::services::dynamodb::streams::iterators;

const iterators::IteratorKey& key() {
    static const auto fixed = iterators::IteratorKey::of("fuzzing key of thirty-two bytes!");
    return fixed;
}

template <class Call>
void attempt(Call call) {
    try {
        call();
    } catch (const AwsError&) {
    }
}

void check_iterator(std::string_view text) {
    attempt([&] {
        const auto token = iterators::IteratorToken::decode(text, key());
        const auto again = iterators::IteratorToken::decode(token.encode(key()), key());
        if (again.stream_arn != token.stream_arn || again.shard_id != token.shard_id ||
            again.after != token.after || again.issued != token.issued) {
            __builtin_trap();
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_iterator(text);
    try {
        const DynamoInput input = DynamoInput::parse(text);
        attempt([&] { decode::describe_stream(input); });
        attempt([&] { decode::list_streams(input); });
        attempt([&] { decode::shard_iterator(input); });
        attempt([&] { decode::get_records(input); });
        for (const auto& member : input.members()) {
            if (member.is_string()) check_iterator(member.get_ref<const std::string&>());
        }
    } catch (const AwsError&) {
    }
    return 0;
}
