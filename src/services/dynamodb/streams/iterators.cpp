#include "services/dynamodb/streams/iterators.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/dynamodb/records.hpp"
#include "models/dynamodb/stream_messages.hpp"
#include "models/dynamodb/streams.hpp"
#include "models/json/reader.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::dynamodb::streams::iterators {

namespace {

namespace messages = models::dynamodb::messages::streams;
using nlohmann::json;

// Milliseconds whose nanoseconds still fit the clock's 64 bits.
constexpr std::int64_t max_millis = std::numeric_limits<std::int64_t>::max() / 1'000'000;

// The text the mac covers: the four members, compact, in byte order of their names.
std::string sealed_text(const json& after, const json& issued, const json& shard_id,
                        const json& stream_arn) {
    const json sealed = {
        {"after", after}, {"issued", issued}, {"shardId", shard_id}, {"streamArn", stream_arn}};
    return sealed.dump();
}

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

IteratorKey IteratorKey::drawn() {
    IteratorKey out;
    ids::random_bytes(out.bytes_.data(), out.bytes_.size());
    return out;
}

IteratorKey IteratorKey::of(std::string_view bytes) {
    IteratorKey out;
    std::copy_n(bytes.begin(), std::min(bytes.size(), size), out.bytes_.begin());
    return out;
}

std::string IteratorToken::encode(const IteratorKey& key) const {
    const json after_text = models::dynamodb::streams::sequence_text(after);
    const json issued_ms = clock::millis(issued);
    json out = {{"after", after_text},
                {"issued", issued_ms},
                {"shardId", shard_id},
                {"streamArn", stream_arn}};
    const auto mac = models::digest::hmac(
        key.bytes(), sealed_text(after_text, issued_ms, out["shardId"], out["streamArn"]));
    out["mac"] = models::digest::hex(mac);
    return models::base64::encode(out.dump());
}

IteratorToken IteratorToken::decode(std::string_view text, const IteratorKey& key) {
    if (text.size() > max_iterator_text) throw messages::invalid_iterator();
    std::string bytes;
    if (!models::base64::decode_into(text, bytes)) throw messages::invalid_iterator();
    json document;
    try {
        models::json::ReadOptions options;
        // One object of scalars.
        options.max_depth = 2;
        document = models::json::parse(bytes, options);
    } catch (const std::exception&) {
        throw messages::invalid_iterator();
    }
    if (!document.is_object()) throw messages::invalid_iterator();
    const auto& after = member(document, "after");
    const auto& issued = member(document, "issued");
    const auto& shard_id = member(document, "shardId");
    const auto& stream_arn = member(document, "streamArn");
    const auto mac = models::digest::parse_hex(text_of(member(document, "mac")));
    if (!mac) throw messages::invalid_iterator();
    std::string sealed;
    try {
        sealed = sealed_text(after, issued, shard_id, stream_arn);
    } catch (const json::exception&) {
        throw messages::invalid_iterator();
    }
    if (!models::digest::same_digest(models::digest::hmac(key.bytes(), sealed), *mac)) {
        throw messages::invalid_iterator();
    }

    IteratorToken out;
    out.stream_arn = text_of(stream_arn);
    out.shard_id = text_of(shard_id);
    const auto position = models::dynamodb::streams::SequenceNumber::parse(text_of(after));
    if (!position || position->value > std::numeric_limits<std::uint64_t>::max()) {
        throw messages::invalid_iterator();
    }
    out.after = static_cast<std::uint64_t>(position->value);
    if (!issued.is_number_integer() ||
        (issued.is_number_unsigned() &&
         issued.get<std::uint64_t>() > static_cast<std::uint64_t>(max_millis))) {
        throw messages::invalid_iterator();
    }
    const auto ms = issued.get<std::int64_t>();
    if (ms > max_millis || ms < -max_millis) throw messages::invalid_iterator();
    out.issued = clock::WallTime(std::chrono::milliseconds(ms));
    return out;
}

}  // namespace quoravin::services::dynamodb::streams::iterators
