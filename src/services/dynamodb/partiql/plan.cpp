/*
 * Sorts the AND-joined conditions of a WHERE into one on the partition key, one on the sort key
 * and the rest, and decides from that how the items are reached. One entry point demands an
 * equality on each key attribute and gives the key with the remaining condition; the other picks a
 * scan, a lookup by full key or a query. Both work on copies, so the statement's tree stays as it
 * was. A condition can serve the key when it sets the bare attribute against literals of the key's
 * type; the others stay in the filter.
 */
#include "services/dynamodb/partiql/plan.hpp"

#include <utility>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::partiql::plan {

namespace messages = models::dynamodb::messages::partiql;

namespace {

// An AND chain is walked with an explicit stack: its left spine may be as long as the statement.
void flatten(const expr::Condition& condition, std::vector<expr::Condition>& out) {
    std::vector<const expr::Condition*> pending{&condition};
    while (!pending.empty()) {
        const expr::Condition* at = pending.back();
        pending.pop_back();
        if (const auto* both = std::get_if<expr::And>(&at->node)) {
            // Right goes in first so that left comes out first and the conjuncts keep their
            // written order: And(And(a, b), c) yields a, b, c. An OR or NOT is not opened and
            // counts as one conjunct.
            pending.push_back(&*both->right);
            pending.push_back(&*both->left);
        } else {
            out.push_back(*at);
        }
    }
}

bool typed_as(const AttributeValue& value, ScalarType type) {
    switch (type) {
        case ScalarType::S:
            return std::holds_alternative<models::dynamodb::value::S>(value);
        case ScalarType::N:
            return std::holds_alternative<models::dynamodb::value::N>(value);
        case ScalarType::B:
            return std::holds_alternative<models::dynamodb::value::B>(value);
    }
    return false;
}

// The literal of an operand when it is one and has the key's type.
const expr::Value* key_literal(const expr::Operand& operand, const KeyElement& key) {
    // The result points into the operand and is good only while that lives. A literal of another
    // type gives null, so a string key compared with 5 is left to the filter.
    const auto* literal = std::get_if<expr::Value>(&operand.node);
    if (literal == nullptr || !typed_as(**literal, key.type)) return nullptr;
    return literal;
}

bool bare_key(const expr::Operand& operand, const KeyElement& key) {
    const auto* path = std::get_if<expr::Path>(&operand.node);
    return path != nullptr && names(*path, key);
}

// A comparison, BETWEEN or begins_with that a Query can walk on the sort key.
bool range_on(const expr::Condition& condition, const KeyElement& key) {
    if (const auto* compare = std::get_if<expr::Compare>(&condition.node)) {
        // Equality has its own search in `split`, ahead of ranges, and <> does not describe one
        // continuous run of sort keys.
        if (compare->comparator == expr::Comparator::Equal ||
            compare->comparator == expr::Comparator::NotEqual) {
            return false;
        }
        return (bare_key(compare->left, key) && key_literal(compare->right, key) != nullptr) ||
               (bare_key(compare->right, key) && key_literal(compare->left, key) != nullptr);
    }
    if (const auto* between = std::get_if<expr::Between>(&condition.node)) {
        return bare_key(between->subject, key) && key_literal(between->low, key) != nullptr &&
               key_literal(between->high, key) != nullptr;
    }
    if (const auto* function = std::get_if<expr::ConditionFunction>(&condition.node)) {
        const auto* begins = std::get_if<expr::BeginsWith>(function);
        return begins != nullptr && key.type != ScalarType::N && names(begins->path, key) &&
               key_literal(begins->prefix, key) != nullptr;
    }
    return false;
}

// The first conjunct that passes, by position.
template <class Test>
std::optional<std::size_t> first(const std::vector<expr::Condition>& list, Test test) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (test(list[i])) return i;
    }
    return std::nullopt;
}

bool full_key(const KeySplit& split, const KeySchema& schema) {
    if (!split.partition) return false;
    if (!schema.range) return true;
    return split.sort && equality_on(*split.sort, *schema.range).has_value();
}

}  // namespace

std::vector<expr::Condition> conjuncts(const expr::Condition& condition) {
    std::vector<expr::Condition> out;
    flatten(condition, out);
    return out;
}

// A path of more than one step, such as a.b or a[0], reaches inside an attribute and so can't be
// the key.
bool names(const expr::Path& path, const KeyElement& key) {
    if (path.elements.size() != 1) return false;
    const auto* name = std::get_if<expr::Name>(&path.elements.front());
    return name != nullptr && name->text == key.name;
}

std::optional<expr::Value> equality_on(const expr::Condition& condition, const KeyElement& key) {
    const auto* compare = std::get_if<expr::Compare>(&condition.node);
    if (compare == nullptr || compare->comparator != expr::Comparator::Equal) return std::nullopt;
    if (bare_key(compare->left, key)) {
        if (const auto* literal = key_literal(compare->right, key)) return *literal;
    }
    if (bare_key(compare->right, key)) {
        if (const auto* literal = key_literal(compare->left, key)) return *literal;
    }
    return std::nullopt;
}

// The whole list is searched for a sort key equality before a range is considered, so in sk > 1
// AND pk = 'a' AND sk = 5 the third condition becomes the sort part and sk > 1 goes to the rest.
// Of two equalities on one key the first is used and the other stays in the rest. Without a WHERE
// the three parts are empty.
KeySplit split(const std::optional<expr::Condition>& where, const KeySchema& schema) {
    std::vector<expr::Condition> list;
    if (where) list = conjuncts(*where);
    const auto partition = first(list, [&](const expr::Condition& c) {
        return equality_on(c, schema.hash).has_value();
    });
    std::optional<std::size_t> sort;
    if (schema.range) {
        sort = first(list, [&](const expr::Condition& c) {
            return equality_on(c, *schema.range).has_value();
        });
        if (!sort) {
            sort = first(list, [&](const expr::Condition& c) { return range_on(c, *schema.range); });
        }
    }
    KeySplit out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (partition && i == *partition) {
            out.partition = std::move(list[i]);
        } else if (sort && i == *sort) {
            out.sort = std::move(list[i]);
        } else {
            out.rest.push_back(std::move(list[i]));
        }
    }
    return out;
}

// Rebuilds the chain leaning left, in list order; an empty list gives no condition at all.
std::optional<expr::Condition> joined(std::vector<expr::Condition> conditions) {
    std::optional<expr::Condition> out;
    for (auto& condition : conditions) {
        if (!out) {
            out = std::move(condition);
        } else {
            out = expr::Condition{expr::And{std::move(*out), std::move(condition)}};
        }
    }
    return out;
}

KeyedWhere keyed(const std::optional<expr::Condition>& where, const KeySchema& schema) {
    KeySplit parts = split(where, schema);
    if (!full_key(parts, schema)) throw messages::missing_key_equality();
    KeyedWhere out;
    // full_key has just shown that the needed equalities exist, which these dereferences rely on:
    // the first * opens the optional, the second the shared literal.
    out.key.emplace(schema.hash.name, **equality_on(*parts.partition, schema.hash));
    if (schema.range) {
        out.key.emplace(schema.range->name, **equality_on(*parts.sort, *schema.range));
    }
    out.condition = joined(std::move(parts.rest));
    return out;
}

ReadPlan read_plan(const ast::Select& select, const KeySchema& schema) {
    KeySplit parts = split(select.condition, schema);
    bool forward = true;
    // Order is checked before a plan is chosen, so a bad ORDER BY is refused even where a scan
    // would follow. It needs a partition equality because items are sorted within one partition.
    if (select.order) {
        if (!select.condition) throw messages::order_by_without_where();
        if (!schema.range || !parts.partition ||
            !(select.order->path == expr::Path::attribute(schema.range->name))) {
            throw messages::order_by_not_on_sort_key();
        }
        forward = !select.order->descending;
    }
    // The original condition is passed whole, because the parts may hold a sort condition that the
    // rest alone would lose.
    if (!parts.partition) return ScanPlan{select.condition};
    const bool full = full_key(parts, schema);
    // An index may hold several items under one key, so a full key on an index still becomes a
    // query. So does a SELECT with ORDER BY, as the query plan carries the direction.
    if (full && !select.source.index && !select.order) {
        Lookup lookup;
        lookup.key.emplace(schema.hash.name, **equality_on(*parts.partition, schema.hash));
        if (schema.range) {
            lookup.key.emplace(schema.range->name, **equality_on(*parts.sort, *schema.range));
        }
        lookup.filter = joined(std::move(parts.rest));
        return lookup;
    }
    expr::Condition key_condition = std::move(*parts.partition);
    if (parts.sort) {
        key_condition = expr::Condition{expr::And{std::move(key_condition), std::move(*parts.sort)}};
    }
    return QueryPlan{std::move(key_condition), joined(std::move(parts.rest)), forward};
}

}  // namespace quoravin::services::dynamodb::partiql::plan
