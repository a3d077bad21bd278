/*
 * Compiles a JSON metadata filter into a tree of checks and tests stored metadata against it.
 * Validation walks the filter once, refuses what breaks a rule, counts conditions across the whole
 * tree and gives each distinct key a slot number. Matching then runs one evaluator over either
 * form of metadata, a JSON object or a row of flat vectors, through a lookup function that finds a
 * member by key or by slot. For flat rows, bind must first turn the filter's keys into the names
 * of those same flat vectors. Evaluation relies on the operand types that validation has checked.
 */
#include "services/s3vectors/filters.hpp"

#include <algorithm>
#include <cmath>

#include "services/s3vectors/validation.hpp"

namespace quoravin::services::s3vectors::filters {

namespace {

using nlohmann::json;

// State shared by the whole recursive validation, passed by reference so that counts and slots run
// on across branches. It refers to the caller's key list and must not outlive it.
struct Limits {
    const std::vector<std::string>& non_filterable_keys;
    bool enhanced = false;
    std::size_t most = classic_conditions;
    std::size_t counted = 0;
    std::vector<std::string> keys;

    // The place of `key` in `keys`, added when new.
    std::size_t slot(const std::string& key) {
        const auto found = std::find(keys.begin(), keys.end(), key);
        if (found != keys.end()) return static_cast<std::size_t>(found - keys.begin());
        keys.push_back(key);
        return keys.size() - 1;
    }

    void count(std::size_t conditions) {
        counted += conditions;
        // The limit itself is allowed; the first condition beyond it is refused, wherever in the
        // tree it stands.
        if (counted > most) throw validation::member_error();
    }
};

// Null, arrays and objects are not scalars, and neither is a number that is infinite as a double.
bool scalar(const json& value) {
    return value.is_string() || value.is_boolean() ||
           (value.is_number() && std::isfinite(value.get<double>()));
}

// Both zeros compare equal, so -0.0 comes out as 0.0. Applied when a member is stored and when it
// is looked up, so the two always agree.
double folded(double value) { return value == 0.0 ? 0.0 : value; }

struct Named {
    std::string_view name;
    Operator op;
};

constexpr Named operators[] = {
    {"$eq", Operator::eq},         {"$ne", Operator::ne},
    {"$gt", Operator::gt},         {"$gte", Operator::gte},
    {"$lt", Operator::lt},         {"$lte", Operator::lte},
    {"$in", Operator::in},         {"$nin", Operator::nin},
    {"$exists", Operator::exists}, {"$startsWith", Operator::starts_with},
};

// Turns one operator and its operand into a Check, and throws for an unknown operator or an
// operand of the wrong type. The evaluator reads operands without testing them again, so the type
// rules here must cover what it reads.
Check check_of(const std::string& name, const json& operand, Limits& limits) {
    const auto* named = std::find_if(std::begin(operators), std::end(operators),
                                     [&](const Named& entry) { return entry.name == name; });
    if (named == std::end(operators)) throw validation::member_error();
    Check check;
    check.op = named->op;
    switch (check.op) {
        case Operator::eq:
        case Operator::ne:
            if (!scalar(operand)) throw validation::member_error();
            limits.count(1);
            break;
        case Operator::gt:
        case Operator::gte:
        case Operator::lt:
        case Operator::lte:
            if (!operand.is_number() || !std::isfinite(operand.get<double>())) {
                throw validation::member_error();
            }
            // Read once here, so a comparison needs no JSON access per row.
            check.number = operand.get<double>();
            limits.count(1);
            break;
        case Operator::in:
        case Operator::nin: {
            if (!operand.is_array() || operand.empty()) throw validation::member_error();
            // Each listed value is one condition, so {"$in": [1, 2, 3]} adds 3. Counting comes
            // first, so a list over the limit is refused before its members are stored.
            limits.count(operand.size());
            auto members = std::make_shared<Members>();
            for (const auto& element : operand) {
                if (!scalar(element)) throw validation::member_error();
                if (element.is_number()) {
                    members->numbers.insert(folded(element.get<double>()));
                } else if (element.is_string()) {
                    members->strings.insert(element.get<std::string>());
                } else if (element.get<bool>()) {
                    // After the scalar test, an element that is neither number nor string can only
                    // be a boolean.
                    members->has_true = true;
                } else {
                    members->has_false = true;
                }
            }
            check.members = std::move(members);
            // Returns without keeping the operand, since these two operators are answered from the
            // member sets alone.
            return check;
        }
        case Operator::exists:
            if (!operand.is_boolean()) throw validation::member_error();
            limits.count(1);
            break;
        case Operator::starts_with:
            // This operator is accepted only in the enhanced mode.
            if (!operand.is_string() || !limits.enhanced) throw validation::member_error();
            limits.count(1);
            break;
    }
    check.operand = operand;
    return check;
}

// Checks and compiles one node at `depth`.
Node validate_node(const json& node, std::size_t depth, Limits& limits) {
    // The root is at depth 0 and each $and or $or adds one level.
    if (depth > deepest) throw validation::member_error();
    if (!node.is_object() || node.empty()) throw validation::member_error();
    Node out;
    for (const auto& [name, value] : node.items()) {
        if (name == "$and" || name == "$or") {
            // A logical operator must be the only entry of its object and hold 1 to 1000 filters.
            // That also makes the return inside the loop correct, as no other entry is left
            // unread.
            if (node.size() != 1 || !value.is_array() || value.empty() || value.size() > 1000) {
                throw validation::member_error();
            }
            out.kind = name == "$and" ? Node::Kind::all : Node::Kind::any;
            out.nodes.reserve(value.size());
            for (const auto& element : value) {
                out.nodes.push_back(validate_node(element, depth + 1, limits));
            }
            return out;
        }
        // Refuses other names that start with "$" in the place of a key, so an operator is
        // accepted only inside a key's object.
        if (name.empty() || name.front() == '$' ||
            std::find(limits.non_filterable_keys.begin(), limits.non_filterable_keys.end(), name) !=
                limits.non_filterable_keys.end()) {
            throw validation::member_error();
        }
        std::vector<Check> checks;
        if (value.is_object()) {
            if (value.empty()) throw validation::member_error();
            // All the operators of one object apply to the same key: {"$gte": 10, "$lt": 20} gives
            // two checks and counts as two conditions.
            for (const auto& [op, operand] : value.items()) {
                checks.push_back(check_of(op, operand, limits));
            }
        } else if (scalar(value)) {
            limits.count(1);
            // A bare value is short for $eq, so {"color": "red"} equals {"color": {"$eq": "red"}}.
            checks.push_back(Check{Operator::eq, value, 0, nullptr});
        } else {
            throw validation::member_error();
        }
        // `slots` and `keys` run in parallel, so each key needs exactly one push to both. A key
        // used in several branches gets the same slot each time.
        out.slots.push_back(limits.slot(name));
        out.keys.emplace_back(name, std::move(checks));
    }
    return out;
}

bool starts_with(const json& value, const std::string& prefix) {
    if (value.is_string()) return value.get_ref<const std::string&>().starts_with(prefix);
    if (value.is_array()) {
        // A list matches when at least one of its strings has the prefix; elements of other types
        // are passed over.
        return std::any_of(value.begin(), value.end(), [&](const json& element) {
            return element.is_string() && element.get_ref<const std::string&>().starts_with(prefix);
        });
    }
    return false;
}

// A metadata member as a check sees it: absent (null `value`), with its number read when it is one.
struct Value {
    const json* value = nullptr;
    bool number = false;
    double as_number = 0;
};

// An absent member fails the positive checks but passes $ne and $nin, and passes $exists when its
// operand is false.
bool holds(const Check& check, const Value& found) {
    const json* value = found.value;
    switch (check.op) {
        case Operator::eq:
            return equal(value, check.operand);
        case Operator::ne:
            return !equal(value, check.operand);
        case Operator::gt:
        case Operator::gte:
        case Operator::lt:
        case Operator::lte: {
            // The order comparisons need a plain number; a list of numbers does not match, unlike
            // with $eq and $in.
            if (value == nullptr || !found.number) return false;
            const double v = found.as_number;
            if (check.op == Operator::gt) return v > check.number;
            if (check.op == Operator::gte) return v >= check.number;
            if (check.op == Operator::lt) return v < check.number;
            return v <= check.number;
        }
        case Operator::in:
            return value != nullptr && check.members->contains(*value);
        case Operator::nin:
            return value == nullptr || !check.members->contains(*value);
        case Operator::exists:
            return (value != nullptr) == check.operand.get<bool>();
        case Operator::starts_with:
            return value != nullptr &&
                   starts_with(*value, check.operand.get_ref<const std::string&>());
    }
    return false;
}

// `lookup(slot, key)` gives the Value of the metadata member `key`, the filter's key `slot`.
template <class Lookup>
bool holds(const Node& node, const Lookup& lookup) {
    switch (node.kind) {
        case Node::Kind::all:
            return std::all_of(node.nodes.begin(), node.nodes.end(),
                               [&](const Node& child) { return holds(child, lookup); });
        case Node::Kind::any:
            return std::any_of(node.nodes.begin(), node.nodes.end(),
                               [&](const Node& child) { return holds(child, lookup); });
        case Node::Kind::conditions:
            break;
    }
    // The keys of one object are joined by "and": the first failing check ends the node. The
    // member is looked up once per key, however many checks it has.
    for (std::size_t k = 0; k < node.keys.size(); ++k) {
        const auto& [key, checks] = node.keys[k];
        const Value value = lookup(node.slots[k], key);
        for (const auto& check : checks) {
            if (!holds(check, value)) return false;
        }
    }
    return true;
}

}  // namespace

bool Members::contains(const json& value) const {
    if (value.is_number()) return numbers.contains(folded(value.get<double>()));
    if (value.is_string()) return strings.contains(value.get_ref<const std::string&>());
    if (value.is_boolean()) return value.get<bool>() ? has_true : has_false;
    // A list is contained when at least one of its elements is, so ["a", "b"] passes {"$in":
    // ["b"]}.
    if (value.is_array()) {
        return std::any_of(value.begin(), value.end(),
                           [&](const json& element) { return contains(element); });
    }
    return false;
}

Filter validate(const json& filter, const std::vector<std::string>& non_filterable_keys,
                std::string_view mode) {
    // The values are given by position and must follow the order of the struct's fields.
    Limits limits{non_filterable_keys,
                  mode == "ENHANCED",
                  mode == "ENHANCED" ? enhanced_conditions : classic_conditions,
                  0,
                  {}};
    // The tree is built before the keys are moved out, because building it is what fills them.
    auto root = validate_node(filter, 0, limits);
    return Filter{std::move(root), std::move(limits.keys)};
}

bool matches(const Filter& filter, const json* metadata) {
    // A JSON object is searched by key, so the slot is not needed. Null or non-object metadata
    // makes each member absent.
    return holds(filter.root, [&](std::size_t, const std::string& key) {
        Value out;
        if (metadata != nullptr && metadata->is_object()) {
            if (const auto found = metadata->find(key); found != metadata->end()) {
                out.value = &*found;
                out.number = found->is_number();
                if (out.number) out.as_number = found->get<double>();
            }
        }
        return out;
    });
}

// Resolves each distinct key once, so rows are matched by comparing names instead of key text. The
// result is ordered by slot and fits only the `flat` it was made from.
Bound bind(const Filter& filter, const models::s3vectors::FlatVectors& flat) {
    Bound out;
    out.reserve(filter.keys.size());
    for (const auto& key : filter.keys) out.push_back(flat.name_of(key));
    return out;
}

bool matches(const Filter& filter, const Bound& bound, const models::s3vectors::FlatVectors& flat,
             std::size_t row) {
    const auto members = flat.metadata(row);
    return holds(filter.root, [&](std::size_t slot, const std::string&) {
        Value out;
        // A key without a name in these flat vectors counts as absent for the row.
        if (const auto name = bound[slot]) {
            for (const auto& member : members) {
                if (member.name == *name)
                    return Value{member.value, member.number, member.as_number};
            }
        }
        return out;
    });
}

bool equal(const json* value, const json& operand) {
    if (value == nullptr) return false;
    if (value->is_number()) {
        // Numbers compare as doubles, so the integer 1 equals 1.0. This has to precede the type
        // test below, which treats the two as different types.
        return operand.is_number() && value->get<double>() == operand.get<double>();
    }
    if (value->is_array()) {
        // A stored list equals the operand when at least one element does, so $ne on a list holds
        // only when no element equals it.
        return std::any_of(value->begin(), value->end(),
                           [&](const json& element) { return equal(&element, operand); });
    }
    if (value->type() != operand.type()) return false;
    if (value->is_object()) {
        // With equal sizes, finding each member of one object in the other shows that both have
        // the same keys.
        if (value->size() != operand.size()) return false;
        for (const auto& [name, member] : value->items()) {
            const auto found = operand.find(name);
            if (found == operand.end() || !equal(&member, *found)) return false;
        }
        return true;
    }
    return *value == operand;
}

}  // namespace quoravin::services::s3vectors::filters
