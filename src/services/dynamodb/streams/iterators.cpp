/*
 * Seals a read position into an opaque text and opens such a text again. Encoding writes four
 * members as JSON and has the paging kit issue them under a scope that holds the key. Decoding has
 * the kit check the text under the same scope, then validates each member's type and range before
 * it fills a token. Both directions must build the scope through the same function, or no token
 * would open. Every failure raised here is the same refusal, so a caller can't tell which step
 * failed.
 */
#include "services/dynamodb/streams/iterators.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "models/aws/paging.hpp"
#include "models/dynamodb/records.hpp"
#include "models/dynamodb/stream_messages.hpp"
#include "models/dynamodb/streams.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::dynamodb::streams::iterators {

namespace {

namespace messages = models::dynamodb::messages::streams;
namespace paging = models::aws::paging;
using nlohmann::json;

// Milliseconds whose nanoseconds still fit the clock's 64 bits.
constexpr std::int64_t max_millis = std::numeric_limits<std::int64_t>::max() / 1'000'000;

// Looks the member up with find so that a missing one becomes the iterator refusal, not an error
// of the JSON library.
const json& member(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw messages::invalid_iterator();
    return *found;
}

const std::string& text_of(const json& value) {
    if (!value.is_string()) throw messages::invalid_iterator();
    return value.get_ref<const std::string&>();
}

}  // namespace

// The key part is a view into the key object, not a copy.
paging::Scope sealing_scope(const IteratorKey& key) {
    return {paging::scope_of(json::array({"dynamodb", "streams", "GetShardIterator"})),
            key.bytes()};
}

IteratorKey IteratorKey::drawn() {
    IteratorKey out;
    ids::random_bytes(out.bytes_.data(), out.bytes_.size());
    return out;
}

IteratorKey IteratorKey::of(std::string_view bytes) {
    IteratorKey out;
    // The array starts zeroed, so an 11-byte text leaves 21 zero bytes behind it; longer texts are
    // cut at 32.
    std::copy_n(bytes.begin(), std::min(bytes.size(), size), out.bytes_.begin());
    return out;
}

std::string IteratorToken::encode(const IteratorKey& key) const {
    const json position = {{"after", models::dynamodb::streams::sequence_text(after)},
                           {"issued", clock::millis(issued)},
                           {"shardId", shard_id},
                           {"streamArn", stream_arn}};
    return paging::issue(sealing_scope(key), position);
}

IteratorToken IteratorToken::decode(std::string_view text, const IteratorKey& key) {
    // Length is tested first, so an oversized text costs no decoding.
    if (text.size() > max_iterator_text) throw messages::invalid_iterator();
    // The kit takes four separate refusals; passing the same one each time keeps its failures
    // alike.
    const auto invalid = messages::invalid_iterator();
    const auto sealed =
        paging::read(text, sealing_scope(key), {invalid, invalid, invalid, invalid});
    if (!sealed.is_object()) throw invalid;
    const auto& after = member(sealed, "after");
    const auto& issued = member(sealed, "issued");
    const auto& shard_id = member(sealed, "shardId");
    const auto& stream_arn = member(sealed, "streamArn");

    IteratorToken out;
    out.stream_arn = text_of(stream_arn);
    out.shard_id = text_of(shard_id);
    const auto position = models::dynamodb::streams::SequenceNumber::parse(text_of(after));
    // The parsed number can be wider than 64 bits: 18446744073709551616 parses, but is one past
    // the limit and would become 0 in the cast below.
    if (!position || position->value > std::numeric_limits<std::uint64_t>::max()) {
        throw messages::invalid_iterator();
    }
    out.after = static_cast<std::uint64_t>(position->value);
    // An integer in JSON may be held as unsigned. It has to be bounded before the signed read
    // below, since a value past the signed range would turn negative there. A fraction such as 1.5
    // is no integer and is refused here too.
    if (!issued.is_number_integer() ||
        (issued.is_number_unsigned() &&
         issued.get<std::uint64_t>() > static_cast<std::uint64_t>(max_millis))) {
        throw messages::invalid_iterator();
    }
    const auto ms = issued.get<std::int64_t>();
    // Bounds both signs, so that turning milliseconds into the clock's finer unit can't overflow.
    if (ms > max_millis || ms < -max_millis) throw messages::invalid_iterator();
    out.issued = clock::WallTime(std::chrono::milliseconds(ms));
    return out;
}

}  // namespace quoravin::services::dynamodb::streams::iterators
