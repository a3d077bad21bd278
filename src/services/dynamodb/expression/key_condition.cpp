/*
 * Reduces a parsed key condition to one partition value and an optional sort test, or throws an
 * AwsError. Control starts in key_condition_of(): conjuncts() flattens the ANDs into pointers into
 * the caller's tree, key_term() turns each conjunct into a name and a test, and the names are then
 * matched against the schema. Literals are checked against the schema's types last, in
 * key_value_of(), so an error of shape or name wins over one of type. The resulting SortCondition
 * gives bounds to start and stop a walk through range(), and matches() decides on a single sort
 * value.
 */
#include "services/dynamodb/expression/key_condition.hpp"

#include <type_traits>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::expression::key_condition {

namespace value = models::dynamodb::value;
namespace messages = models::dynamodb::messages;

namespace {

// Shared by several refusals: a conjunct of the wrong shape, an attribute outside the schema, and
// a partition test other than equality. The message does not tell them apart.
AwsError not_supported() {
    return AwsError("ValidationException", "Query key condition not supported", 400);
}

// Thrown for two conjuncts on one name, and for three or more whatever their names, since a schema
// has at most two keys.
AwsError one_condition_per_key() {
    return messages::invalid_expression("KeyConditionExpression",
                                        "KeyConditionExpressions must only contain one condition "
                                        "per key");
}

// Covers both a literal that can be no key at all, such as a list, and one of another key type
// than the schema's.
AwsError schema_type() {
    return messages::invalid_parameter("Condition parameter type does not match schema type");
}

// The attribute name of a one-name path; anything longer is no key.
const std::string& key_name(const ast::Operand& operand) {
    const auto* path = std::get_if<ast::Path>(&operand.node);
    if (path == nullptr || path->elements.size() != 1) throw not_supported();
    // The reference points into the tree, so it is valid no longer than the operand.
    return path->top();
}

const ast::Value& literal(const ast::Operand& operand) {
    const auto* held = std::get_if<ast::Value>(&operand.node);
    if (held == nullptr) throw not_supported();
    return *held;
}

// Swaps the sides of a comparison, so that ":w < sk" is handled as "sk > :w". Equality and "<>"
// read the same both ways and stay as they are.
ast::Comparator mirrored(ast::Comparator comparator) {
    switch (comparator) {
        case ast::Comparator::Less:
            return ast::Comparator::Greater;
        case ast::Comparator::LessOrEqual:
            return ast::Comparator::GreaterOrEqual;
        case ast::Comparator::Greater:
            return ast::Comparator::Less;
        case ast::Comparator::GreaterOrEqual:
            return ast::Comparator::LessOrEqual;
        default:
            return comparator;
    }
}

KeyValue key_value_of(const ast::Value& held, ScalarType type) {
    auto key = held->key_value();
    // The cast works only while the enumerators of ScalarType have the same numbers as the
    // positions of the alternatives in KeyValue's variant. Reordering either one breaks this
    // check.
    if (!key || key->value.index() != static_cast<std::size_t>(type)) throw schema_type();
    return *std::move(key);
}

// Depth first, left before right, so of several refused operators the leftmost is reported. OR,
// NOT and IN throw at once, without a look at what is inside them.
void walk(const ast::Condition& condition, std::vector<const ast::Condition*>& found) {
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, ast::And>) {
                walk(*node.left, found);
                walk(*node.right, found);
            } else if constexpr (std::is_same_v<T, ast::In>) {
                throw messages::key_condition_operator("IN");
            } else if constexpr (std::is_same_v<T, ast::Not>) {
                throw messages::key_condition_operator("NOT");
            } else if constexpr (std::is_same_v<T, ast::Or>) {
                throw messages::key_condition_operator("OR");
            } else {
                if constexpr (std::is_same_v<T, ast::Compare>) {
                    if (node.comparator == ast::Comparator::NotEqual) {
                        throw messages::key_condition_operator("<>");
                    }
                }
                // Stores the address of the whole condition, not of the visited node, because
                // key_term() visits the variant again. The tree must outlive the list.
                found.push_back(&condition);
            }
        },
        condition.node);
}

// Whether the bytes of an S or B value start with the prefix's, the two of one type.
bool prefixed(const KeyValue& held, const KeyValue& prefix) {
    // Without this check, the std::get calls below would throw std::bad_variant_access for a pair
    // of different types.
    if (held.value.index() != prefix.value.index()) return false;
    if (const auto* text = std::get_if<value::S>(&held.value)) {
        return text->value.starts_with(std::get<value::S>(prefix.value).value);
    }
    if (const auto* bytes = std::get_if<value::B>(&held.value)) {
        return bytes->value.starts_with(std::get<value::B>(prefix.value).value);
    }
    // Two numbers end here: a number has no prefix.
    return false;
}

}  // namespace

SortCondition::SortCondition(Kind kind, KeyValue first, std::optional<KeyValue> second)
    : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

std::pair<Bound, Bound> SortCondition::range() const {
    switch (kind_) {
        case Kind::Equal:
            return {Included{first_}, Included{first_}};
        case Kind::Less:
            return {Unbounded{}, Excluded{first_}};
        case Kind::LessOrEqual:
            return {Unbounded{}, Included{first_}};
        case Kind::Greater:
            return {Excluded{first_}, Unbounded{}};
        case Kind::GreaterOrEqual:
            return {Included{first_}, Unbounded{}};
        case Kind::Between:
            // A Between built without a second value falls back to the first, which makes it the
            // same range as Equal.
            return {Included{first_}, Included{second_.value_or(first_)}};
        case Kind::BeginsWith:
            // No string with the prefix sorts before the prefix itself, so it is a sound start.
            // The open end also lets in values past the prefix: for "a" the range holds "b", which
            // matches() then turns down.
            return {Included{first_}, Unbounded{}};
    }
    // Needed for a kind_ outside the enumerators, as the switch has no default.
    return {Unbounded{}, Unbounded{}};
}

bool SortCondition::matches(const KeyValue& held) const {
    // Must come before the bounds, which are too wide for begins_with.
    if (kind_ == Kind::BeginsWith) return prefixed(held, first_);
    const auto [lower, upper] = range();
    // Each side holds one alternative, so at most one of its two checks applies, and an Unbounded
    // side skips both. For "sk > a" the lower bound is Excluded: "a" fails on held <= bound, while
    // "ab" passes and meets no upper check.
    if (const auto* bound = std::get_if<Included>(&lower); bound && held < bound->value) {
        return false;
    }
    if (const auto* bound = std::get_if<Excluded>(&lower); bound && held <= bound->value) {
        return false;
    }
    if (const auto* bound = std::get_if<Included>(&upper); bound && held > bound->value) {
        return false;
    }
    if (const auto* bound = std::get_if<Excluded>(&upper); bound && held >= bound->value) {
        return false;
    }
    return true;
}

std::vector<const ast::Condition*> conjuncts(const ast::Condition& condition) {
    std::vector<const ast::Condition*> found;
    walk(condition, found);
    return found;
}

KeyTerm key_term(const ast::Condition& conjunct) {
    if (const auto* compare = std::get_if<ast::Compare>(&conjunct.node)) {
        // The attribute may stand on either side. A path on the left needs a literal on the right,
        // so "pk = elsewhere" throws in literal(); a literal on the left needs a path on the
        // right, so ":a = :b" throws in key_name().
        if (std::holds_alternative<ast::Path>(compare->left.node)) {
            return {key_name(compare->left),
                    Comparison{compare->comparator, literal(compare->right)}};
        }
        if (std::holds_alternative<ast::Value>(compare->left.node)) {
            return {key_name(compare->right),
                    Comparison{mirrored(compare->comparator), literal(compare->left)}};
        }
        throw not_supported();
    }
    if (const auto* between = std::get_if<ast::Between>(&conjunct.node)) {
        return {key_name(between->subject), Range{literal(between->low), literal(between->high)}};
    }
    if (const auto* function = std::get_if<ast::ConditionFunction>(&conjunct.node)) {
        if (const auto* begins = std::get_if<ast::BeginsWith>(function)) {
            // The function holds a bare Path and not an Operand, so the one-name rule of
            // key_name() is repeated here.
            if (begins->path.elements.size() != 1) throw not_supported();
            return {begins->path.top(), Prefix{literal(begins->prefix)}};
        }
    }
    // Reached by condition functions other than begins_with and by any other kind of node.
    throw not_supported();
}

SortCondition sort_condition(const KeyTerm& term, ScalarType type) {
    using Kind = SortCondition::Kind;
    if (const auto* comparison = std::get_if<Comparison>(&term.test)) {
        // A comparator without a case below would silently stay Equal, so a new enumerator needs
        // its own case.
        Kind kind = Kind::Equal;
        switch (comparison->comparator) {
            case ast::Comparator::Equal:
                kind = Kind::Equal;
                break;
            case ast::Comparator::NotEqual:
                // Conditions that come through conjuncts() have lost "<>" already; this covers a
                // KeyTerm that a caller built itself.
                throw messages::key_condition_operator("<>");
            case ast::Comparator::Less:
                kind = Kind::Less;
                break;
            case ast::Comparator::LessOrEqual:
                kind = Kind::LessOrEqual;
                break;
            case ast::Comparator::Greater:
                kind = Kind::Greater;
                break;
            case ast::Comparator::GreaterOrEqual:
                kind = Kind::GreaterOrEqual;
                break;
        }
        return SortCondition(kind, key_value_of(comparison->value, type));
    }
    if (const auto* range = std::get_if<Range>(&term.test)) {
        KeyValue low = key_value_of(range->low, type);
        return SortCondition(Kind::Between, std::move(low), key_value_of(range->high, type));
    }
    // Prefix is the last of Test's three alternatives. With a fourth, std::get would throw
    // std::bad_variant_access here instead of an AwsError.
    return SortCondition(Kind::BeginsWith, key_value_of(std::get<Prefix>(term.test).prefix, type));
}

KeyCondition key_condition_of(const ast::Condition& condition, const KeySchema& schema) {
    const auto parts = conjuncts(condition);
    std::vector<KeyTerm> terms;
    terms.reserve(parts.size());
    for (const auto* part : parts) terms.push_back(key_term(*part));
    // The count and the duplicate name are checked before the schema is consulted, so two tests on
    // one unknown attribute also give this error.
    if (terms.size() >= 3) throw one_condition_per_key();
    if (terms.size() == 2 && terms[0].name == terms[1].name) throw one_condition_per_key();
    // Both point into `terms`, which must not grow from here on.
    const KeyTerm* partition = nullptr;
    const KeyTerm* sort = nullptr;
    for (const auto& term : terms) {
        if (term.name == schema.hash.name) {
            partition = &term;
        } else if (schema.range && term.name == schema.range->name) {
            // Without a sort key in the schema this branch is never taken, so a second attribute
            // is refused even if it is called "sk".
            sort = &term;
        } else {
            throw not_supported();
        }
    }
    // Comes after the loop, so an attribute outside the schema is reported before a missing
    // partition key.
    if (partition == nullptr) throw messages::key_condition_missing(schema.hash.name);
    const auto* equal = std::get_if<Comparison>(&partition->test);
    if (equal == nullptr || equal->comparator != ast::Comparator::Equal) throw not_supported();
    KeyCondition result{key_value_of(equal->value, schema.hash.type), std::nullopt};
    // `sort` is set only when schema.range has a value, which makes the access to its type valid.
    if (sort != nullptr) result.sort = sort_condition(*sort, schema.range->type);
    return result;
}

}  // namespace quoravin::services::dynamodb::expression::key_condition
