/*
 * Turns Query and Scan bodies into read records. Both go through read_request for the shared
 * members; query then adds its key conditions and direction, and scan its segment. Range and
 * enumeration failures are collected and rejected in one reply, whereas other refusals throw on
 * the spot, so the order in which members are read decides which error the client sees. Reordering
 * statements here can change replies.
 */
#include "routes/dynamodb/decode/reads.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/expressions.hpp"
#include "routes/dynamodb/decode/legacy.hpp"
#include "routes/dynamodb/decode/members.hpp"
#include "routes/dynamodb/decode/names.hpp"
#include "routes/dynamodb/decode/value.hpp"

namespace quoravin::routes::dynamodb::decode::reads {

namespace conditions = models::dynamodb::conditions;
namespace messages = models::dynamodb::messages;
namespace model_reads = models::dynamodb::reads;
using models::dynamodb::capacity::ReturnCapacity;
using models::violations::Violations;

namespace {

// Listed in the order the enum violation prints them, so rearranging the words alters the reply
// text.
const std::vector<std::string_view> select_words{"ALL_ATTRIBUTES", "ALL_PROJECTED_ATTRIBUTES",
                                                 "SPECIFIC_ATTRIBUTES", "COUNT"};
const std::vector<std::string_view> capacity_words{"INDEXES", "TOTAL", "NONE"};

// The value of a bounded member, its violations added to `found`.
std::optional<std::uint32_t> checked(std::optional<std::int64_t> value, std::string_view path,
                                     std::int64_t minimum, std::int64_t maximum,
                                     Violations& found) {
    // A violation goes into `found` and leaves the result empty, so the caller can go on checking
    // other members. An empty result alone does not tell an absent member from a refused one.
    auto result = bounded(value, path, minimum, maximum);
    if (auto* broken = std::get_if<Violations>(&result)) {
        models::violations::add(found, std::move(*broken));
        return std::nullopt;
    }
    return std::get<std::optional<std::uint32_t>>(result);
}

}  // namespace

// The range is tested on the full 64-bit value before narrowing, so a violation quotes the number
// the client sent.
std::variant<std::optional<std::uint32_t>, Violations> bounded(std::optional<std::int64_t> value,
                                                               std::string_view path,
                                                               std::int64_t minimum,
                                                               std::int64_t maximum) {
    if (!value) return std::optional<std::uint32_t>();
    if (*value < minimum) return models::violations::at_least(*value, path, minimum);
    if (*value > maximum) return models::violations::at_most(*value, path, maximum);
    constexpr std::int64_t most = std::numeric_limits<std::uint32_t>::max();
    // Saturates instead of wrapping: 5000000000 becomes 4294967295, where a bare cast would give
    // 705032704. A negative value would still wrap, so `minimum` must be at least 0.
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::min(*value, most)));
}

ReadFilter read_filter(const DynamoInput& input, std::string_view member, std::string_view path) {
    std::optional<std::string> expression = input.text("FilterExpression");
    // Decoded even when FilterExpression is present, so an error in the legacy member is not
    // hidden by the choice of style below.
    auto legacy_list = legacy::conditions(input, member, path);
    if (expression) return model_reads::FilterText{std::move(*expression)};
    if (!legacy_list) return model_reads::NoFilter{};
    // Reached just for a legacy filter; neither an expression nor an absent filter consults the
    // operator here.
    const auto op = expressions::conditional_operator(input);
    return model_reads::LegacyFilter{std::move(*legacy_list), op};
}

ReadRequest read_request(const DynamoInput& input, const ExpressionParameters& parameters,
                         std::string_view filter_member, std::string_view filter_path,
                         const Violations& caller) {
    ReadRequest out;
    out.table = names::table_ref(input);
    std::optional<std::vector<std::string>> attributes = input.strings("AttributesToGet");
    // The violation lists are kept apart because members are read in one order (Select,
    // ReturnConsumedCapacity, Limit) and reported in another. A read that throws on a wrong type
    // follows the first order.
    Violations select_found;
    if (std::optional<std::string> select = input.text("Select")) {
        if (auto parsed = models::dynamodb::parse<model_reads::Select>(*select)) {
            out.select = *parsed;
        } else {
            models::violations::add(
                select_found, models::violations::enumerated(*select, "select", select_words));
        }
    }
    Violations capacity_found;
    if (std::optional<std::string> word = input.text("ReturnConsumedCapacity")) {
        if (auto mode = models::dynamodb::parse<ReturnCapacity>(*word)) {
            out.capacity = *mode;
        } else {
            models::violations::add(
                capacity_found,
                models::violations::enumerated(*word, "returnConsumedCapacity", capacity_words));
        }
    }
    Violations limit_found;
    // The upper bound is the largest 64-bit value, so a big Limit is saturated by bounded and not
    // refused.
    out.limit = checked(input.long_integer("Limit"), "limit", 1,
                        std::numeric_limits<std::int64_t>::max(), limit_found);
    // Reporting order: attributesToGet, limit, select, returnConsumedCapacity, then the caller's.
    // The messages join violations in this sequence.
    Violations found;
    if (attributes && attributes->empty()) {
        found.push_back(models::violations::violation(
            "[]", "attributesToGet", "Member must have length greater than or equal to 1"));
    }
    models::violations::add(found, std::move(limit_found));
    models::violations::add(found, std::move(select_found));
    models::violations::add(found, std::move(capacity_found));
    models::violations::add(found, caller);
    // Everything gathered so far must be rejected before the steps below, otherwise a duplicate
    // attribute name or a bad expression member could be reported ahead of these violations.
    models::violations::reject(found);
    out.attributes = expressions::substitutions(input, parameters);
    std::optional<std::vector<models::dynamodb::AttributeName>> names;
    if (attributes) names = members::distinct_names(*attributes);
    out.index = input.text("IndexName");
    out.projection = expressions::read_projection(input, std::move(names));
    out.filter = read_filter(input, filter_member, filter_path);
    if (const nlohmann::json* start = input.map("ExclusiveStartKey")) {
        out.exclusive_start_key = value::item(*start);
    }
    out.consistent_read = input.boolean("ConsistentRead").value_or(false);
    return out;
}

Query query(const DynamoInput& input) {
    Query out;
    out.read = read_request(input, conditions::parameters::query, "QueryFilter", "queryFilter", {});
    std::optional<std::string> expression = input.text("KeyConditionExpression");
    // Read before the choice so that its own decoding errors surface even if an expression was
    // given.
    auto legacy_list = legacy::conditions(input, "KeyConditions", "keyConditions");
    if (expression) {
        out.key_conditions = model_reads::KeyConditionText{std::move(*expression)};
    } else if (legacy_list) {
        out.key_conditions = std::move(*legacy_list);
    } else {
        // Comes after read_request, so a Query with Limit 0 and no key condition reports the
        // limit.
        throw messages::key_conditions_required();
    }
    out.forward = input.boolean("ScanIndexForward").value_or(true);
    return out;
}

Scan scan(const DynamoInput& input) {
    // Both are read ahead of the shared members, so a wrong type here wins over a missing
    // TableName. Their range violations instead wait in `found` and are listed last by
    // read_request.
    const std::optional<std::int64_t> segment = input.long_integer("Segment");
    const std::optional<std::int64_t> total = input.long_integer("TotalSegments");
    Violations found;
    const auto checked_segment = checked(segment, "segment", 0, 999999, found);
    const auto checked_total = checked(total, "totalSegments", 1, 1000000, found);
    Scan out;
    out.read = read_request(input, conditions::parameters::scan, "ScanFilter", "scanFilter", found);
    if (segment && total) {
        // Dereferencing holds because read_request has rejected `found`: a Segment or
        // TotalSegments that was sent and got this far has a checked value. Segments count from 0,
        // so 3 of 4 passes and 4 of 4 is refused.
        if (*checked_segment >= *checked_total) {
            throw messages::segment_out_of_range(*checked_segment, *checked_total);
        }
        out.segment = model_reads::Segment{*checked_segment, *checked_total};
    } else if (segment) {
        throw messages::segment_without_total();
    } else if (total) {
        throw messages::total_without_segment();
    }
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::reads
