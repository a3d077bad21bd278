/*
 * Checks the read options of a request once, then builds page replies from the result. Parsing
 * settles Select first, then the filter and the projection, collecting the substitutions each one
 * uses, and finally refuses any left unused. For a Query the filter is checked against the key
 * schema in a separate step, once the schema is known. Replying applies the projection to the kept
 * items and works out capacity from the bytes read. Reads by key use the projection part alone.
 */
#include "services/dynamodb/reads/reads.hpp"

#include <cmath>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/expression/parser/condition.hpp"
#include "services/dynamodb/legacy/legacy.hpp"
#include "services/dynamodb/paging/paging.hpp"

namespace quoravin::services::dynamodb::reads {

namespace conditions = models::dynamodb::conditions;
namespace messages = models::dynamodb::messages;
namespace model_reads = models::dynamodb::reads;
using expression::Parsed;
using expression::References;
using expression::Substitutions;

namespace {

// Anything but an expression is named AttributesToGet, so callers must rule out AllAttributes
// first.
std::string_view projection_member(const ReadProjection& projection) {
    return std::holds_alternative<conditions::ProjectionText>(projection)
               ? "ProjectionExpression"
               : "AttributesToGet";
}

// Select checked against the projection and the index, resolved to one of the four values.
Select resolved_select(const ReadRequest& request, ReadMode mode) {
    // A projection already says which attributes to return, so the only Select it allows is
    // SPECIFIC_ATTRIBUTES, stated or left out.
    if (!std::holds_alternative<conditions::AllAttributes>(request.projection)) {
        if (request.select && *request.select != Select::SPECIFIC_ATTRIBUTES) {
            throw messages::projection_with_select(projection_member(request.projection),
                                                   models::dynamodb::reads::name(*request.select));
        }
        return Select::SPECIFIC_ATTRIBUTES;
    }
    if (!request.select) {
        return request.index ? Select::ALL_PROJECTED_ATTRIBUTES : Select::ALL_ATTRIBUTES;
    }
    if (*request.select == Select::ALL_PROJECTED_ATTRIBUTES && !request.index) {
        throw messages::projected_attributes_without_index(mode == ReadMode::Query ? "Querying"
                                                                                   : "Scanning");
    }
    if (*request.select == Select::SPECIFIC_ATTRIBUTES) {
        throw messages::invalid_parameter(
            "Must specify the AttributesToGet or ProjectionExpression when choosing to get "
            "SPECIFIC_ATTRIBUTES");
    }
    // What is left is ALL_ATTRIBUTES, COUNT, or ALL_PROJECTED_ATTRIBUTES with an index.
    return *request.select;
}

// The projection of either request style, with the names it used.
std::optional<Parsed<ast::Projection>> parsed_projection(const ReadProjection& projection,
                                                         const Substitutions& substitutions) {
    if (const auto* text = std::get_if<conditions::ProjectionText>(&projection)) {
        return expression::parser::projection(text->text, substitutions);
    }
    if (const auto* names = std::get_if<std::vector<std::string>>(&projection)) {
        Parsed<ast::Projection> out;
        out.value.paths.reserve(names->size());
        // These names bypass the expression parser, so out.references stays empty and a request's
        // substitutions do not count as used by them.
        for (const auto& name : *names) out.value.paths.push_back(ast::Path::attribute(name));
        return out;
    }
    return std::nullopt;
}

}  // namespace

// tree_ is built from the member, not from the moved-from argument. This relies on projection_
// being declared before tree_ in the class.
Projected::Projected(ast::Projection projection)
    : projection_(std::move(projection)), tree_(expression::projection::Tree::of(projection_)) {}

ReadShape ReadShape::parse(const ReadRequest& request, const Substitutions& substitutions,
                           const References& used, ReadMode mode) {
    ReadShape shape;
    shape.select = resolved_select(request, mode);
    // Starts from what the key condition used; the filter and the projection add theirs.
    References references = used;
    if (const auto* text = std::get_if<model_reads::FilterText>(&request.filter)) {
        auto parsed = expression::parser::condition(expression::parser::ExpressionKind::Filter,
                                                    text->text, substitutions);
        shape.filter = std::move(parsed.value);
        references = References::joined(references, parsed.references);
    } else if (const auto* legacy = std::get_if<model_reads::LegacyFilter>(&request.filter)) {
        shape.filter = legacy::filter_conditions(legacy->conditions, legacy->op);
        shape.filter_name = "QueryFilter";
    }
    if (auto parsed = parsed_projection(request.projection, substitutions)) {
        shape.projection.emplace(std::move(parsed->value));
        references = References::joined(references, parsed->references);
    }
    // Has to follow both parses: a name such as "#a" may occur in the projection alone, and an
    // earlier check would refuse it.
    substitutions.all_used(references);
    shape.limit = request.limit;
    shape.consistent_read = request.consistent_read;
    shape.capacity = request.capacity;
    return shape;
}

void ReadShape::keys_unfiltered(const KeySchema& schema) const {
    if (!filter || keys_may_be_filtered) return;
    for (const ast::Path* path : filter->paths()) {
        // Only the top of each path is compared, so a path that goes deeper into a key attribute
        // is refused as well.
        const std::string& top = path->top();
        if (top == schema.hash.name || (schema.range && top == schema.range->name)) {
            throw messages::filter_on_key(filter_name, top);
        }
    }
}

ReadPage ReadShape::respond(const paging::Page& page, const ViewReply& view) const {
    ReadPage out;
    // For COUNT the items stay unset, which differs from the empty list of a page that kept
    // nothing.
    if (select != Select::COUNT) {
        std::vector<models::dynamodb::items::SharedItem> items;
        items.reserve(page.kept.size());
        for (const auto& item : page.kept) {
            // Without a projection the reply shares the stored item; with one, a new item is made.
            items.push_back(projection ? std::make_shared<const Item>(projection->apply(*item))
                                       : item);
        }
        out.items = std::move(items);
    }
    // Half units of 4096 bytes, rounded up, at least one. 0 bytes cost 1 and 4097 cost 2; a
    // consistent read doubles that to 2 and 4.
    CapacityUnits units = std::max<CapacityUnits>(1, (page.bytes + 4095) / 4096);
    if (consistent_read) units *= 2;
    if (capacity != ReturnCapacity::NONE) {
        out.capacity = models::dynamodb::capacity::ReportedCapacity{view.consumed(units), capacity};
    }
    if (page.last) out.last_evaluated_key = view.last_key(*page.last);
    out.count = page.kept.size();
    // Counts items the filter rejected too, so it can be greater than count.
    out.scanned_count = page.read;
    return out;
}

std::optional<Projected> names_projection(const ReadProjection& projection,
                                          const std::map<std::string, std::string>& names) {
    const Substitutions substitutions = Substitutions::of(names, {});
    auto parsed = parsed_projection(projection, substitutions);
    // Checked even without a projection: names sent along with nothing to use them are refused.
    substitutions.all_used(parsed ? parsed->references : References{});
    if (!parsed) return std::nullopt;
    return Projected(std::move(parsed->value));
}

}  // namespace quoravin::services::dynamodb::reads
