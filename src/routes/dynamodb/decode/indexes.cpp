/*
 * Decodes index definitions and index updates into model values, each paired with the violations
 * found in it. Nothing here rejects: violations travel upward through gather and members::all,
 * with every path built from the prefix the caller passes down. Creating an index through an
 * update goes through the same new_index as the index lists of a table. Wrong JSON types and a
 * wrong choice of action are thrown instead, which drops the violations gathered so far. Members
 * are read in a fixed order, which settles both the first type error thrown and the sequence of
 * violations.
 */
#include "routes/dynamodb/decode/indexes.hpp"

#include <fmt/format.h>

#include <utility>

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/key_schema.hpp"
#include "routes/dynamodb/decode/names.hpp"

namespace quoravin::routes::dynamodb::decode::indexes {

namespace index = models::dynamodb::index;
using members::gather;
using models::violations::Violations;

namespace {

// Largest accepted count for one index's list; 20 names pass and 21 break the rule.
constexpr std::size_t max_non_key_attributes = 20;

// Extends a violation path by one step: "globalSecondaryIndexes.1.member" and "indexName" give
// "globalSecondaryIndexes.1.member.indexName".
std::string join(std::string_view path, std::string_view member) {
    return fmt::format("{}.{}", path, member);
}

// A missing projection gives a single null violation and a default value; rules on its members are
// checked only when the structure is there.
Checked<index::RequestedProjection> projection(const std::optional<DynamoInput>& object,
                                               std::string_view path) {
    if (!object) return {{}, {models::violations::null(path)}};
    Checked<index::RequestedProjection> out;
    out.value.type = gather(
        out.violations,
        members::optional<index::ProjectionType>(object->text("ProjectionType"),
                                                 join(path, "projectionType"),
                                                 {"ALL", "KEYS_ONLY", "INCLUDE"},
                                                 models::dynamodb::parse<index::ProjectionType>));
    auto names = object->strings("NonKeyAttributes");
    if (names) {
        const auto list_path = join(path, "nonKeyAttributes");
        // Size violations show the whole list, so names a and b print as [a, b] and an empty list
        // as []. The text is built while `names` still holds its strings.
        const auto shown = fmt::format("[{}]", fmt::join(*names, ", "));
        if (names->empty()) {
            out.violations.push_back(models::violations::violation(
                shown, list_path, "Member must have length greater than or equal to 1"));
        } else if (names->size() > max_non_key_attributes) {
            out.violations.push_back(models::violations::violation(
                shown, list_path,
                fmt::format("Member must have length less than or equal to {}",
                            max_non_key_attributes)));
        }
        // Runs even when the list is too long, so 21 names of which the third is empty give two
        // violations: one for the list and one for nonKeyAttributes.3.member.
        for (std::size_t m = 0; m < names->size(); ++m) {
            models::violations::add(
                out.violations,
                models::violations::length((*names)[m],
                                           fmt::format("{}.{}.member", list_path, m + 1), 1, 255));
        }
        // Moved only now, because the checks above read the same strings.
        out.value.non_key_attributes = std::move(*names);
    }
    return out;
}

}  // namespace

Checked<std::string> index_name(const std::optional<std::string>& name, std::string_view path) {
    if (!name) return {{}, {models::violations::null(path)}};
    // An empty name breaks only the length.
    auto found = name->empty() ? Violations{} : names::pattern(*name, path);
    models::violations::add(found, models::violations::length(*name, path, 3, 255));
    // The name is handed back even when it breaks the rules; callers must act on the violations
    // before they use it.
    return {*name, std::move(found)};
}

Checked<NewIndex> new_index(const DynamoInput& element, std::string_view prefix, bool global) {
    Checked<NewIndex> out;
    // All members are read before any violation is gathered. A type error in a later member thus
    // ends the decoding even if the name is already known to be bad.
    auto name = index_name(element.text("IndexName"), join(prefix, "indexName"));
    auto schema = table::key_schema(element, "KeySchema", join(prefix, "keySchema"));
    auto projected = projection(element.structure("Projection", "Projection"),
                                join(prefix, "projection"));
    // For a local index this stays empty, and neither throughput member is looked at, so their
    // presence there raises no error.
    Checked<std::optional<members::Throughput>> throughput;
    if (global) {
        throughput = members::throughput_member(element, "ProvisionedThroughput",
                                                join(prefix, "provisionedThroughput"));
        out.value.on_demand_throughput = members::on_demand_member(element, "OnDemandThroughput");
    }
    // Gathered in the order of reading: name, key schema, projection, throughput. Reordering these
    // lines reorders the message the client gets.
    out.value.name = gather(out.violations, std::move(name));
    out.value.key_schema = gather(out.violations, std::move(schema));
    out.value.projection = gather(out.violations, std::move(projected));
    out.value.provisioned_throughput = gather(out.violations, std::move(throughput));
    return out;
}

Checked<std::optional<std::vector<NewIndex>>> indexes(const DynamoInput& input,
                                                      const IndexList& list) {
    auto elements = input.structures(list.member, list.element_type);
    // Missing and empty differ here: a missing member gives no list at all, an empty one gives a
    // list without indexes.
    if (!elements) return {};
    std::vector<Checked<NewIndex>> decoded;
    for (std::size_t n = 0; n < elements->size(); ++n) {
        decoded.push_back(new_index((*elements)[n], fmt::format("{}.{}.member", list.path, n + 1),
                                    list.global));
    }
    auto all = members::all<NewIndex>({}, std::move(decoded));
    return {std::move(all.value), std::move(all.violations)};
}

// Name and provisioned throughput are checked as for a new index, and their violations are
// gathered name first.
Checked<IndexUpdate> throughput_update(const DynamoInput& action, std::string_view path) {
    Checked<IndexUpdate> out;
    auto name = index_name(action.text("IndexName"), join(path, "indexName"));
    auto throughput = members::throughput_member(action, "ProvisionedThroughput",
                                                 join(path, "provisionedThroughput"));
    index::UpdateIndex update;
    // An empty structure is given: it clears the index's limits, as the table's form does.
    update.on_demand_throughput = members::on_demand_update(action);
    update.name = gather(out.violations, std::move(name));
    update.provisioned_throughput = gather(out.violations, std::move(throughput));
    out.value = std::move(update);
    return out;
}

Checked<IndexUpdate> index_update(const DynamoInput& element, std::string_view prefix) {
    auto create = element.structure("Create", "CreateGlobalSecondaryIndexAction");
    auto update = element.structure("Update", "UpdateGlobalSecondaryIndexAction");
    auto remove = element.structure("Delete", "DeleteGlobalSecondaryIndexAction");
    // A null action counts as absent. Summing the flags catches none as well as several: Create
    // with Delete gives 2 and is refused, a lone Update gives 1.
    if (int{create.has_value()} + int{update.has_value()} + int{remove.has_value()} != 1) {
        throw models::dynamodb::messages::invalid_parameter(
            "One of Create, Update or Delete must be specified in a GlobalSecondaryIndexUpdate");
    }
    if (create) {
        // The indexes of this request member are global ones, so the throughput members are read
        // too.
        auto created = new_index(*create, join(prefix, "create"), true);
        return {index::CreateIndex{std::move(created.value)}, std::move(created.violations)};
    }
    if (update) return throughput_update(*update, join(prefix, "update"));
    // Delete is the only action left, since exactly one is present and the other two have
    // returned; without the check above this could dereference an empty optional.
    auto name = index_name(remove->text("IndexName"), join(prefix, "delete.indexName"));
    return {index::DeleteIndex{std::move(name.value)}, std::move(name.violations)};
}

Checked<std::vector<IndexUpdate>> index_updates(const DynamoInput& input) {
    auto elements = input.structures("GlobalSecondaryIndexUpdates", "GlobalSecondaryIndexUpdate");
    // Unlike `indexes`, callers cannot tell a missing member from an empty list; both mean no
    // updates.
    if (!elements) return {};
    std::vector<Checked<IndexUpdate>> decoded;
    for (std::size_t n = 0; n < elements->size(); ++n) {
        decoded.push_back(index_update(
            (*elements)[n], fmt::format("globalSecondaryIndexUpdates.{}.member", n + 1)));
    }
    return members::all<IndexUpdate>({}, std::move(decoded));
}

}  // namespace quoravin::routes::dynamodb::decode::indexes
