/*
 * Turns one stored item into its entry for one vector index. `entry` finds the vector attribute,
 * converts it through `numbers`, checks the HASH search attributes, then cuts the projection and
 * the search attributes and adds up the size. `numbers` reports bad vectors by throwing, which
 * `entry` turns into "no entry", so a write with an unusable vector is not refused here.
 */
#include "services/dynamodb/vector_entries/entry.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "models/dynamodb/size.hpp"
#include "models/error.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::vectors {

namespace {

AwsError invalid(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

// Number texts are parsed the same whatever the process's locale.
locale_t c_locale() {
    // Created once, on first use, and kept for the life of the process; initialization of a local
    // static is thread-safe.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::vector<float> numbers(const std::vector<AttributeValue>& values, std::uint64_t dimensions,
                           DistanceFunction distance) {
    // The last two tests matter even when the count matches: they refuse an index of 0 dimensions
    // or of more than the maximum.
    if (values.size() != dimensions || values.empty() || values.size() > max_dimensions) {
        throw invalid("Vector dimensions do not match the index");
    }
    std::vector<float> out;
    out.reserve(values.size());
    for (const auto& value : values) {
        const auto* number = std::get_if<models::dynamodb::value::N>(&value.variant());
        if (number == nullptr) throw invalid("Vector elements must be numbers");
        const auto text = number->value.render();
        // A plain `strtof` would follow the process's locale, where the decimal separator may be a
        // comma, and would then stop reading "2.5" at the point.
        const float parsed = strtof_l(text.c_str(), nullptr, c_locale());
        // A number too large for a float parses as infinity and is refused here; one too small may
        // become zero and is accepted.
        if (!std::isfinite(parsed)) throw invalid("Vector elements must be finite 32-bit numbers");
        out.push_back(parsed);
    }
    // Checked on the converted floats, so a COSINE vector of nonzero decimals such as 1e-60 that
    // all round to zero is refused too. A zero norm would make the cosine divide by zero.
    if (distance == DistanceFunction::COSINE &&
        std::all_of(out.begin(), out.end(), [](float element) { return element == 0.0F; })) {
        throw invalid("COSINE vectors must have nonzero norm");
    }
    return out;
}

std::vector<AttributeName> projected_names(const VectorIndex& index, const KeySchema& schema) {
    std::vector<AttributeName> out{schema.hash.name};
    if (schema.range) out.push_back(schema.range->name);
    out.insert(out.end(), index.projection.non_key_attributes.begin(),
               index.projection.non_key_attributes.end());
    for (const auto& element : index.search_schema) out.push_back(element.name);
    return out;
}

// `stored` must not be null. A missing vector attribute or one that is not a list gives no entry.
std::optional<Entry> entry(const VectorIndex& index, const KeySchema& schema,
                           const StoredItemPtr& stored) {
    const Item& item = stored->item;
    const auto found = item.find(index.vector_attribute);
    if (found == item.end()) return std::nullopt;
    const auto* list = std::get_if<models::dynamodb::value::L>(&found->second.variant());
    if (list == nullptr) return std::nullopt;
    Entry out;
    try {
        out.vector = numbers(list->value, index.dimensions, index.distance_function);
    } catch (const AwsError&) {
        return std::nullopt;  // stored as written, only without an entry
    }
    std::vector<AttributeName> searched;
    for (const auto& element : index.search_schema) {
        // Only a HASH attribute is required; an item lacking an attribute of another search type
        // still gets its entry.
        if (element.type == SearchSchemaElementType::HASH && !item.contains(element.name)) {
            return std::nullopt;
        }
        searched.push_back(element.name);
    }
    std::uint64_t projected_bytes = stored->bytes;
    if (index.projection.type == ProjectionType::ALL) {
        // The pointer aims at the item inside `stored` but shares ownership of the whole stored
        // item, keeping it alive as long as the entry.
        out.projected = std::shared_ptr<const Item>(stored, &stored->item);
    } else {
        out.projected = std::make_shared<const Item>(
            models::dynamodb::value::project(item, projected_names(index, schema)));
        // A cut projection is smaller than the stored item, so its bytes are counted anew.
        projected_bytes = models::dynamodb::size::item_bytes(*out.projected);
    }
    out.search_attributes = models::dynamodb::value::project(item, searched);
    // Search attributes count again even when the projection already holds them: a 16-byte
    // projection, 2 dimensions and 9 bytes of search attributes give 16 + 8 + 9 = 33.
    out.size = projected_bytes + 4 * out.vector.size() +
               models::dynamodb::size::item_bytes(out.search_attributes);
    return out;
}

}  // namespace quoravin::services::dynamodb::vectors
