#include "services/dynamodb/stream_log/records.hpp"

#include "models/dynamodb/size.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::streams::records {

namespace {

constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;

std::uint64_t fnv(std::uint64_t hash, std::string_view bytes) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= fnv_prime;
    }
    return hash;
}

// The names and values of the key attributes the item holds.
std::uint64_t key_size(const models::dynamodb::Item& item,
                       const models::dynamodb::key::KeySchema& schema) {
    std::uint64_t out = 0;
    const auto add = [&](const std::string& name) {
        if (const auto found = item.find(name); found != item.end()) {
            out += name.size() + models::dynamodb::size::value_bytes(found->second);
        }
    };
    add(schema.hash.name);
    if (schema.range) add(schema.range->name);
    return out;
}

}  // namespace

std::array<std::uint64_t, 2> event_id(std::string_view arn, std::uint64_t sequence) {
    std::array<char, models::dynamodb::streams::sequence_digits> digits;
    models::dynamodb::streams::sequence_text(sequence, digits);
    const std::string_view number(digits.data(), digits.size());
    return {fnv(fnv(fnv(fnv_offset, arn), "#"), number),
            fnv(fnv(fnv(fnv_offset, number), "#"), arn)};
}

std::shared_ptr<StreamRecord> prepared(const log::StreamOrigin& origin, const Change& change) {
    auto out = std::make_shared<StreamRecord>();
    out->event_name = !change.old_item  ? EventName::INSERT
                      : change.new_item ? EventName::MODIFY
                                        : EventName::REMOVE;
    out->region = origin.region;
    out->key_schema = origin.key_schema;
    const auto view = origin.view_type;
    if (view == StreamViewType::NEW_IMAGE || view == StreamViewType::NEW_AND_OLD_IMAGES) {
        out->new_image = change.new_item;
    }
    if (view == StreamViewType::OLD_IMAGE || view == StreamViewType::NEW_AND_OLD_IMAGES) {
        out->old_image = change.old_item;
    }
    // An image holds the keys already; only a record without one keeps the key apart.
    out->keys = out->new_image ? out->new_image : out->old_image;
    std::uint64_t key_bytes = 0;
    if (out->keys) {
        key_bytes = key_size(out->keys->item, *origin.key_schema);
    } else {
        out->keys = StoredItem::make(change.key.item(*origin.key_schema));
        key_bytes = out->keys->bytes;
    }
    out->size_bytes = key_bytes + (out->new_image ? out->new_image->bytes : 0) +
                      (out->old_image ? out->old_image->bytes : 0);
    out->view_type = view;
    out->origin = change.origin.value_or(models::dynamodb::ttl::WriteOrigin::User);
    return out;
}

void stamp(StreamRecord& record, std::string_view arn, std::uint64_t sequence, log::WallTime now) {
    record.sequence_number = sequence;
    record.created = now;
    record.event_id = event_id(arn, sequence);
}

RecordPtr record(const log::StreamOrigin& origin, const Change& change, std::uint64_t sequence,
                 log::WallTime now) {
    auto out = prepared(origin, change);
    stamp(*out, origin.arn, sequence, now);
    return out;
}

}  // namespace quoravin::services::dynamodb::streams::records
