/*
 * Checks key attributes in two settings that answer differently. Keys named in a request go
 * through lookup_key, where an absent attribute and a wrong type give the same schema mismatch;
 * items to be stored go through stored_item, where each fault names its attribute. Both share the
 * emptiness and size checks, and both build the key from hash to range before measuring it. Index
 * keys are checked apart, and there an absent attribute is no fault.
 */
#include "services/dynamodb/validation/validation.hpp"

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/size.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::validation {

namespace messages = models::dynamodb::messages;
namespace size = models::dynamodb::size;

namespace {

constexpr std::uint64_t max_hash_bytes = 2048;
constexpr std::uint64_t max_range_bytes = 1024;

// Casts the position of the variant's alternative, so the alternatives of KeyValue must stand in
// the same order as the enumerators of ScalarType. Reordering either one alone would break every
// type check here.
ScalarType scalar_type(const KeyValue& value) {
    return static_cast<ScalarType>(value.value.index());
}

// The empty payload of an S or B value, if it is one: "string" or "binary".
std::string_view empty_kind(const KeyValue& value) {
    using namespace models::dynamodb::value;
    if (const auto* s = std::get_if<S>(&value.value); s != nullptr && s->value.empty()) {
        return "string";
    }
    if (const auto* b = std::get_if<B>(&value.value); b != nullptr && b->value.empty()) {
        return "binary";
    }
    // Numbers end here too, since they have no empty form to refuse.
    return {};
}

// The size of a key value as an attribute value, without copying it.
std::uint64_t key_bytes(const KeyValue& value) {
    using namespace models::dynamodb::value;
    if (const auto* n = std::get_if<N>(&value.value)) return size::number_bytes(n->value);
    if (const auto* s = std::get_if<S>(&value.value)) return s->value.size();
    // Only B is left after the two tests above; std::get would throw on another alternative.
    return std::get<B>(value.value).value.size();
}

}  // namespace

// Returns the very reference it was given, so the result lives no longer than the caller's value.
const KeyValue& not_empty(const KeyElement& element, const KeyValue& value) {
    const auto kind = empty_kind(value);
    if (kind == "string") throw messages::empty_string_key(element.name);
    if (kind == "binary") throw messages::empty_binary_key(element.name);
    return value;
}

KeyValue lookup_value(const Item& key, const KeyElement& element) {
    auto found = key.find(element.name);
    if (found == key.end()) throw messages::key_schema_mismatch();
    auto value = found->second.key_value();
    // Type comes before emptiness: an empty binary given for a string key is a mismatch, not an
    // empty key.
    if (!value || scalar_type(*value) != element.type) throw messages::key_schema_mismatch();
    not_empty(element, *value);
    // Moves the value out of the local optional, which a plain return of `*value` would copy.
    return std::move(*value);
}

const PrimaryKey& sized(const PrimaryKey& key) {
    // The limits are inclusive: a hash of 2048 bytes passes and 2049 does not.
    if (key_bytes(key.hash) > max_hash_bytes) {
        throw messages::hash_key_too_large();
    }
    if (key.range && key_bytes(*key.range) > max_range_bytes) {
        throw messages::range_key_too_large();
    }
    return key;
}

PrimaryKey lookup_key(const KeySchema& schema, const Item& key) {
    const std::size_t elements = schema.range ? 2 : 1;
    // With the count equal and each schema element found below, the map can hold no other
    // attribute. Artist, SongTitle and X fail here with 3 against 2; Artist and Other pass the
    // count and fail the lookup.
    if (key.size() != elements) throw messages::key_schema_mismatch();
    PrimaryKey out{lookup_value(key, schema.hash), std::nullopt};
    if (schema.range) out.range = lookup_value(key, *schema.range);
    // Runs once both elements are read, so a range of the wrong type is reported before an
    // oversized hash.
    sized(out);
    return out;
}

KeyValue item_key_value(const Item& item, const KeyElement& element) {
    auto found = item.find(element.name);
    if (found == item.end()) throw messages::missing_item_key(element.name);
    auto value = found->second.key_value();
    if (!value || scalar_type(*value) != element.type) {
        throw messages::key_type_mismatch(element.name, element.type, found->second.tag());
    }
    not_empty(element, *value);
    return std::move(*value);
}

namespace {

// Has no count check, unlike lookup_key, because an item may carry attributes beyond its key.
PrimaryKey checked_key(const KeySchema& schema, const Item& item) {
    PrimaryKey out{item_key_value(item, schema.hash), std::nullopt};
    if (schema.range) out.range = item_key_value(item, *schema.range);
    sized(out);
    return out;
}

}  // namespace

PrimaryKey stored_item(const KeySchema& schema, const Item& item, const DynamoDbLimits& limits) {
    auto key = checked_key(schema, item);
    // Measured after the key checks, so a key fault is the one reported when the item is too large
    // as well.
    if (size::item_bytes(item) > limits.item_size) throw messages::item_too_large();
    return key;
}

PrimaryKey stored_item(const KeySchema& schema, const StoredItem& item,
                       const DynamoDbLimits& limits) {
    auto key = checked_key(schema, item.item);
    // Trusts the size carried by the record instead of measuring the item again, so it must match
    // the contents.
    if (item.bytes > limits.item_size) throw messages::item_too_large();
    return key;
}

void index_key(const IndexDescription& index, const KeyElement& element, const Item& item) {
    auto found = item.find(element.name);
    // An item may lack an index key attribute and still be stored.
    if (found == item.end()) return;
    auto value = found->second.key_value();
    if (!value || scalar_type(*value) != element.type) {
        throw messages::indexes::index_key_type_mismatch(element.name, element.type,
                                                         found->second.tag(), index.name);
    }
    const auto kind = empty_kind(*value);
    if (!kind.empty()) throw messages::indexes::empty_index_key(index.name, element.name, kind);
}

// Stops at the first fault, so list order, then hash before range, decides which index is named.
void index_keys(const std::vector<IndexDescription>& indexes, const Item& item) {
    for (const auto& index : indexes) {
        if (index.status == IndexStatus::DELETING) continue;
        index_key(index, index.key_schema.hash, item);
        if (index.key_schema.range) index_key(index, *index.key_schema.range, item);
    }
}

}  // namespace quoravin::services::dynamodb::validation
