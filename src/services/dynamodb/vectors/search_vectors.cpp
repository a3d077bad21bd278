// SearchVectors and the vector settle of the DynamoDB items and tables components: an exact search
// over one index's prepared entries under the table's shared lock, and the deferred rebuild that
// brings vector indexes changed by UpdateTable to ACTIVE.
#include <algorithm>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/expression/parser/condition.hpp"
#include "services/dynamodb/expression/projection.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/vectors/score.hpp"
#include "services/dynamodb/vectors/search.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

namespace ast = expression::ast;
namespace messages = models::dynamodb::messages;
using models::dynamodb::vectors::VectorSearchResult;

namespace {

AwsError invalid(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

// The order of the checks picks the error: a CREATING index that is backfilling is refused as
// backfilling, one that is not counts as not found. The reference points into the table's
// description, so it holds only while the caller keeps its lock.
const VectorIndex& searched_index(const TableDescription& table, const std::string& name) {
    const auto found =
        std::find_if(table.vector_indexes.begin(), table.vector_indexes.end(),
                     [&](const auto& index) {
                         // A DELETING entry is passed over, so it neither answers the search nor
                         // hides a later entry of the same name.
                         return index.name == name && index.status != IndexStatus::DELETING;
                     });
    if (found == table.vector_indexes.end()) throw messages::resource_not_found();
    if (found->backfilling.value_or(false)) throw invalid("Vector index is backfilling");
    if (found->status != IndexStatus::ACTIVE) throw messages::resource_not_found();
    return *found;
}

}  // namespace

// The request is checked in full before the first entry is scored. The read lock stays held until
// the results are built, because the index, the entries and the ranking all refer into the locked
// state.
VectorSearchResult Items::search_vectors(const Region& region, const TableRef& table,
                                         const VectorSearch& request) const {
    auto found = tables::resolve(state_, region, table);
    auto reading = found->read();
    const auto& description = reading->description;
    // UPDATING is let through, so the table's status alone does not stop a search; searched_index
    // then judges the one index asked for.
    if (description.status != TableStatus::ACTIVE && description.status != TableStatus::UPDATING) {
        throw messages::resource_not_found();
    }
    const auto& index = searched_index(description, request.index);
    const auto query =
        vectors::numbers(request.vector, index.dimensions, index.distance_function);

    const auto substitutions =
        expression::Substitutions::of(request.attributes.names, request.attributes.values);
    // Gathers the placeholders of both expressions. They can be judged only once both are parsed,
    // or a name used by the projection alone would count as unused.
    expression::References used;
    std::optional<ast::Condition> condition;
    std::set<std::string> compared;
    if (request.condition) {
        auto parsed = expression::parser::condition(expression::parser::ExpressionKind::Condition,
                                                    *request.condition, substitutions);
        used = expression::References::joined(used, parsed.references);
        vectors::search::validate_condition(parsed.value, index, compared);
        condition = std::move(parsed.value);
    }
    // Without a condition the set stays empty, so an index with a HASH element refuses the search
    // and one without can be searched unconditioned.
    for (const auto& element : index.search_schema) {
        if (element.type == SearchSchemaElementType::HASH && !compared.contains(element.name)) {
            throw invalid("SearchConditionExpression must provide equality for the HASH attribute");
        }
    }
    std::optional<expression::projection::Tree> projection;
    if (request.projection) {
        auto parsed = expression::parser::projection(*request.projection, substitutions);
        used = expression::References::joined(used, parsed.references);
        if (index.projection.type != ProjectionType::ALL) {
            const auto names = vectors::projected_names(index, description.key_schema);
            // A nested path is judged by its top-level name, so a.b passes when a is projected.
            for (const auto& path : parsed.value.paths) {
                if (std::find(names.begin(), names.end(), path.top()) == names.end()) {
                    throw invalid("Only projected attributes can be retrieved");
                }
            }
        }
        projection = expression::projection::Tree::of(parsed.value);
    }
    substitutions.all_used(used);

    VectorSearchResult out;
    out.report_capacity = request.report_capacity;
    // Counts 4 per query component, 8 for two dimensions, then the size of each entry that passes
    // the condition, including those top_k later drops.
    out.request_bytes = 4 * query.size();
    vectors::search::Ranking ranking(index.distance_function, request.top_k);
    // An index with no kept entries gives an empty result, not an error.
    if (const auto* kept = reading->vectors().find(index.name)) {
        for (const auto& [key, entry] : kept->entries) {
            if (condition && !condition->matches(entry.search_attributes)) continue;
            out.request_bytes += entry.size;
            ranking.offer({&key, &entry,
                           vectors::search::score(index.distance_function, query, entry.vector)});
        }
    }
    for (const auto& best : std::move(ranking).best()) {
        out.results.emplace_back(
            projection ? projection->apply(*best.entry->projected) : *best.entry->projected,
            best.score);
    }
    return out;
}

// The job remembers the generation it was queued for and does nothing if the table has moved to
// another one by the time it runs, so a stale job cannot activate indexes of a later change.
void Tables::settle_vectors_later(SharedTable table, std::uint64_t generation) const {
    state_.background()->submit_correlated([table = std::move(table), generation] {
        auto locked = table->lock();
        auto& description = locked->description;
        if (description.status == TableStatus::DELETING ||
            locked->vector_generation != generation) {
            return;
        }
        // Dropped before the rebuild, which then no longer finds them in the description.
        std::erase_if(description.vector_indexes,
                      [](const auto& index) { return index.status == IndexStatus::DELETING; });
        locked->rebuild_vectors();
        for (auto& index : description.vector_indexes) {
            // The status changes only after the rebuild and under the same lock, so a search finds
            // the index either backfilling or complete.
            if (index.status == IndexStatus::CREATING) index.status = IndexStatus::ACTIVE;
            // Tests for presence, not truth: a flag that was set becomes an explicit false, and an
            // absent one stays absent.
            if (index.backfilling) index.backfilling = false;
        }
    });
}

}  // namespace quoravin::services::dynamodb
