/*
 * Checks the vector members of table and search requests one rule at a time and builds the model
 * records from them. The first broken rule throws, so the order of the statements is the order in
 * which a client learns of its faults. Index creation has one path: both the list of a new table
 * and the Create of an update go through index, which takes the projection and the search schema
 * from the two helpers above it. Search stands apart and shares only the reading of required text
 * with the rest.
 */
#include "routes/dynamodb/decode/vectors.hpp"

#include <algorithm>
#include <set>

#include "routes/dynamodb/decode/expressions.hpp"
#include "routes/dynamodb/decode/value.hpp"

namespace quoravin::routes::dynamodb::decode::vectors {

namespace model = models::dynamodb::vectors;
namespace secondary = models::dynamodb::index;

namespace {

constexpr std::size_t max_non_key_attributes = 20;

AwsError rule(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

// Compares against ASCII ranges, so the result does not depend on the locale, and a byte of a
// multi-byte UTF-8 character is refused.
bool name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '-';
}

// Both ends are included.
bool within(std::string_view text, std::size_t minimum, std::size_t maximum) {
    return text.size() >= minimum && text.size() <= maximum;
}

// NonKeyAttributes is tied to the type: INCLUDE needs 1 to 20 distinct names, and other types must
// have none. ALL with an empty list therefore passes as if the member were missing, and ALL with
// ["a"] is refused.
secondary::IndexProjection projection(const DynamoInput& object) {
    auto projected = object.structure("Projection", "Projection");
    if (!projected) throw rule("Projection is required");
    auto type =
        models::dynamodb::parse<secondary::ProjectionType>(text(*projected, "ProjectionType"));
    if (!type) throw rule("Invalid ProjectionType");
    auto names = projected->strings("NonKeyAttributes").value_or(std::vector<std::string>{});
    bool good = names.empty();
    if (*type == secondary::ProjectionType::INCLUDE) {
        // A set drops repeats, so ["a","a"] leaves 1 entry against 2 names and fails the size
        // comparison below. The views point into `names`, which is moved from only after the set
        // is gone.
        const std::set<std::string_view> distinct(names.begin(), names.end());
        good = !names.empty() && names.size() <= max_non_key_attributes &&
               distinct.size() == names.size() &&
               std::all_of(names.begin(), names.end(),
                           [](const std::string& name) { return within(name, 1, 65535); });
    }
    if (!good) throw rule("Invalid NonKeyAttributes for projection");
    return {*type, std::move(names)};
}

// A missing schema is an empty result, while an empty array is refused. The elements are checked
// singly first and against one another afterwards, so a bad type in the last element is reported
// ahead of a repeated name.
std::vector<model::SearchSchemaElement> search_schema(const DynamoInput& object) {
    auto elements = object.structures("SearchSchema", "SearchSchemaElement");
    if (!elements) return {};
    if (elements->empty()) throw rule("SearchSchema must not be empty");
    std::vector<model::SearchSchemaElement> out;
    for (const auto& element : *elements) {
        auto name = text(element, "AttributeName");
        if (!within(name, 1, 65535)) throw rule("Invalid search schema attribute");
        auto type = models::dynamodb::parse<model::SearchSchemaElementType>(
            text(element, "SearchSchemaElementType"));
        if (!type) throw rule("Invalid SearchSchemaElementType");
        out.push_back({std::move(name), *type});
    }
    // Filled only once `out` is complete: these are views of its names, and a push_back that moved
    // the elements could leave them dangling.
    std::set<std::string_view> distinct;
    std::size_t hashes = 0;
    for (const auto& element : out) {
        distinct.insert(element.name);
        if (element.type == model::SearchSchemaElementType::HASH) ++hashes;
    }
    // Two HASH elements "a" and "b" are distinct but give `hashes` 2, and "a" used twice gives 1
    // distinct name for 2 elements; either is refused. A schema with no HASH passes.
    if (distinct.size() != out.size() || hashes > 1) {
        throw rule("SearchSchema requires distinct attributes and at most one HASH");
    }
    return out;
}

}  // namespace

// Checks presence alone; limits on length are left to the caller.
std::string text(const DynamoInput& object, std::string_view name) {
    auto value = object.text(name);
    if (!value) throw rule(std::string(name) + " is required");
    return std::move(*value);
}

VectorIndex index(const DynamoInput& object) {
    VectorIndex out;
    out.name = text(object, "IndexName");
    if (!within(out.name, 3, 255) || !std::all_of(out.name.begin(), out.name.end(), name_byte)) {
        throw rule("Invalid vector IndexName");
    }
    auto attribute = object.structure("VectorAttribute", "VectorAttributeDefinition");
    if (!attribute) throw rule("VectorAttribute is required");
    out.vector_attribute = text(*attribute, "AttributeName");
    if (!within(out.vector_attribute, 1, 255)) throw rule("Invalid vector attribute name");
    auto dimensions = object.long_integer("Dimensions");
    // A missing value gets the same message as one out of range. The bounds also make the cast to
    // 32 bits below lossless.
    if (!dimensions || *dimensions < 1 || *dimensions > 4096) {
        throw rule("Dimensions must be between 1 and 4096");
    }
    out.dimensions = static_cast<std::uint32_t>(*dimensions);
    auto distance =
        models::dynamodb::parse<model::DistanceFunction>(text(object, "DistanceFunction"));
    if (!distance) throw rule("Invalid DistanceFunction");
    out.distance_function = *distance;
    out.projection = projection(object);
    out.search_schema = search_schema(object);
    return out;
}

std::vector<VectorIndex> indexes(const DynamoInput& input) {
    auto elements = input.structures("VectorIndexes", "VectorIndex");
    if (!elements) return {};
    if (elements->empty()) throw rule("VectorIndexes must not be empty");
    std::vector<VectorIndex> out;
    for (const auto& element : *elements) out.push_back(index(element));
    return out;
}

std::vector<VectorIndexUpdate> updates(const DynamoInput& input) {
    auto elements = input.structures("VectorIndexUpdates", "VectorIndexUpdate");
    if (!elements) return {};
    // Counted before the element is looked into, so two updates are refused by their number even
    // if both are malformed.
    if (elements->size() != 1) throw rule("Exactly one vector index update is allowed");
    const auto& element = elements->front();
    auto create = element.structure("Create", "CreateVectorIndexAction");
    auto remove = element.structure("Delete", "DeleteVectorIndexAction");
    // Equal means both present or both absent, and either is refused. Past this point exactly one
    // is set, which is what makes dereferencing `remove` valid when `create` is empty.
    if (create.has_value() == remove.has_value()) {
        throw rule("Vector index update requires exactly one Create or Delete");
    }
    if (create) return {model::CreateVectorIndex{index(*create)}};
    return {model::DeleteVectorIndex{text(*remove, "IndexName")}};
}

VectorSearch search(const DynamoInput& input) {
    VectorSearch out;
    out.index = text(input, "IndexName");
    const auto* vector = input.find("SearchVector");
    if (vector == nullptr) throw rule("SearchVector is required");
    // Elements may be of any attribute type as far as this decoder goes; an empty array is
    // accepted here too.
    out.vector = value::list_of(*vector);
    const auto* top_k = input.find("TopK");
    const bool integer = top_k != nullptr && top_k->is_number_integer();
    // A missing, fractional or text TopK becomes 0 and falls to the range test below. Unsigned
    // values are cut to 101 before the cast, which keeps them within the signed type and still
    // above the limit: 18446744073709551615 becomes 101 and is refused.
    const auto k = integer ? (top_k->is_number_unsigned()
                                  ? static_cast<std::int64_t>(
                                        std::min<std::uint64_t>(top_k->get<std::uint64_t>(), 101))
                                  : top_k->get<std::int64_t>())
                           : 0;
    if (k < 1 || k > 100) throw rule("TopK must be an integer between 1 and 100");
    out.top_k = static_cast<std::uint32_t>(k);
    // TOTAL and INDEXES end in the same flag, so the result does not tell which of them was asked
    // for.
    const auto capacity = input.text("ReturnConsumedCapacity").value_or("NONE");
    if (capacity == "TOTAL" || capacity == "INDEXES") {
        out.report_capacity = true;
    } else if (capacity != "NONE") {
        throw rule("Invalid ReturnConsumedCapacity");
    }
    out.attributes = expressions::substitutions(
        input, models::dynamodb::conditions::parameters::vector_search);
    // Both expressions are passed on as unparsed text, and stay empty when not given.
    out.condition = input.text("SearchConditionExpression");
    out.projection = input.text("ProjectionExpression");
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::vectors
