/*
 * Answers questions about expression trees without changing them: which paths a condition reads,
 * which top-level attributes an update targets, and how paths, values and whole expressions look
 * as text. Most functions visit a node's variant with one lambda per alternative and recurse into
 * the children. Text is built from the leaves up, with path listings and rendered literals as the
 * pieces that the larger forms join together.
 */
#include "services/dynamodb/expression/ast.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "models/base64.hpp"

namespace quoravin::services::dynamodb::expression::ast {

namespace value = models::dynamodb::value;

namespace {

// Inherits from every lambda passed in and exposes all their call operators, so overload
// resolution picks the one that matches the active alternative. std::visit then refuses to compile
// when an alternative has no matching lambda.
template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Deduces the lambda types from the braces, since closure types cannot be spelled out.
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Writes items in the container's own order, so sorted output depends on a sorted container.
template <typename Items, typename Write>
std::string joined(const Items& items, Write write) {
    std::string out;
    // A flag is used instead of testing `out` for emptiness because an item may itself be empty
    // text: "" followed by "a" must give ", a", and the emptiness test would lose that separator.
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        out += write(item);
    }
    return out;
}

// A literal matches neither branch and adds nothing. Because this is a chain of get_if and not a
// visit, a new operand kind that holds a path would be skipped silently, with no compile error.
void collect(const Operand& operand, std::vector<const Path*>& out) {
    if (const auto* path = std::get_if<Path>(&operand.node)) {
        out.push_back(path);
    } else if (const auto* size = std::get_if<Size>(&operand.node)) {
        out.push_back(&size->path);
    }
}

// Appends to `out` depth first, left to right, which gives callers the reading order. For x
// BETWEEN y AND :n it adds x, then y. Repeated paths are kept, so a caller that needs distinct
// paths must remove duplicates itself.
void collect(const Condition& condition, std::vector<const Path*>& out) {
    std::visit(Overloaded{
                   [&](const Compare& c) {
                       collect(c.left, out);
                       collect(c.right, out);
                   },
                   [&](const Between& c) {
                       collect(c.subject, out);
                       collect(c.low, out);
                       collect(c.high, out);
                   },
                   [&](const In& c) {
                       collect(c.subject, out);
                       for (const auto& candidate : c.candidates) collect(candidate, out);
                   },
                   [&](const ConditionFunction& f) {
                       // The function alternatives form a variant of their own inside the
                       // condition's variant, hence the second visit.
                       std::visit(Overloaded{
                                      [&](const AttributeExists& e) { out.push_back(&e.path); },
                                      [&](const AttributeNotExists& e) { out.push_back(&e.path); },
                                      [&](const AttributeType& e) {
                                          out.push_back(&e.path);
                                          collect(e.type, out);
                                      },
                                      [&](const BeginsWith& e) {
                                          out.push_back(&e.path);
                                          collect(e.prefix, out);
                                      },
                                      [&](const Contains& e) {
                                          out.push_back(&e.path);
                                          // The second argument may read an attribute too:
                                          // contains(q, size(r)) adds q, then r.
                                          collect(e.operand, out);
                                      },
                                  },
                                  f);
                   },
                   [&](const Not& c) { collect(*c.condition, out); },
                   [&](const And& c) {
                       collect(*c.left, out);
                       collect(*c.right, out);
                   },
                   [&](const Or& c) {
                       collect(*c.left, out);
                       collect(*c.right, out);
                   },
               },
               condition.node);
}

// Recurses through the boxed arguments, so nested calls print in full, for example
// if_not_exists([a], {N:0}).
std::string described(const UpdateOperand& operand) {
    return std::visit(Overloaded{
                          [](const Path& path) { return path.listed(); },
                          [](const Value& literal) { return rendered(*literal); },
                          [](const IfNotExists& call) {
                              return fmt::format("if_not_exists({}, {})", call.path.listed(),
                                                 described(*call.fallback));
                          },
                          [](const ListAppend& call) {
                              return fmt::format("list_append({}, {})", described(*call.first),
                                                 described(*call.second));
                          },
                      },
                      operand.node);
}

// Gives the target and its literal with only a space between them, for example [a] {N:5}; the ADD
// or DELETE keyword is put in front by the caller.
std::string described(const SetChange& change) {
    return fmt::format("{} {}", change.path.listed(), rendered(*change.value));
}

}  // namespace

const Value& null_value() {
    // A function-local static is initialized once even when threads race for the first call. Every
    // copy of the returned pointer shares this one value.
    static const Value null = std::make_shared<const AttributeValue>(value::Null{});
    return null;
}

// The name is taken whole and never split at dots, so "a.b" makes one element, listed as [a.b].
Path Path::attribute(std::string name) {
    Path path;
    path.elements.emplace_back(Name{std::move(name)});
    return path;
}

// Relies on the path invariant: front() on an empty path is undefined behaviour, and a leading
// Index would make std::get throw.
const std::string& Path::top() const { return std::get<Name>(elements.front()).text; }

std::string Path::listed() const {
    return "[" +
           joined(elements,
                  [](const PathElement& element) {
                      // Both returns yield std::string, as a lambda with a deduced return type
                      // requires. An index gets its own brackets inside the outer pair, so a
                      // followed by index 0 is listed as [a, [0]].
                      if (const auto* name = std::get_if<Name>(&element)) return name->text;
                      return fmt::format("[{}]", std::get<Index>(element).value);
                  }) +
           "]";
}

std::string_view text_of(Comparator comparator) {
    // There is no default label, so compilers can warn when an enumerator is added without a case.
    // The return after the switch covers a value outside the enumerators.
    switch (comparator) {
        case Comparator::Equal:
            return "=";
        case Comparator::NotEqual:
            return "<>";
        case Comparator::Less:
            return "<";
        case Comparator::LessOrEqual:
            return "<=";
        case Comparator::Greater:
            return ">";
        case Comparator::GreaterOrEqual:
            return ">=";
    }
    return "=";
}

// The pointers refer to paths inside this condition, so the condition must outlive the result and
// must not be reassigned while the result is in use.
std::vector<const Path*> Condition::paths() const {
    std::vector<const Path*> out;
    collect(*this, out);
    return out;
}

// Only action targets count; attributes read on the right of a SET are left out. Setting b.c and
// b.d and removing a gives a, b.
std::vector<std::string> UpdateExpression::touched() const {
    std::vector<std::string> names;
    for (const auto& assignment : set) names.push_back(assignment.path.top());
    for (const auto& path : remove) names.push_back(path.top());
    for (const auto& change : add) names.push_back(change.path.top());
    for (const auto& change : delete_) names.push_back(change.path.top());
    std::sort(names.begin(), names.end());
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string rendered(const AttributeValue& value) {
    // Every lambda has to return the same type for std::visit, which is why the fixed texts are
    // wrapped in std::string. Null carries no data and its text is "true", giving {NULL:true}.
    const std::string text = std::visit(
        Overloaded{
            [](const value::S& v) { return v.value; },
            [](const value::N& v) { return v.value.render(); },
            [](const value::B& v) { return models::base64::encode(v.value); },
            [](const value::Bool& v) { return std::string(v.value ? "true" : "false"); },
            [](const value::Null&) { return std::string("true"); },
            [](const value::L& v) {
                // Elements go through the full rendering and keep their own type tags, as in
                // {L:[{S:x}, {N:1}]}.
                return "[" + joined(v.value, [](const AttributeValue& e) { return rendered(e); }) +
                       "]";
            },
            [](const value::M& v) {
                return "{" +
                       joined(v.value,
                              [](const auto& entry) {
                                  // Names and texts are written without quoting or escaping, so
                                  // the form is for reading and cannot be parsed back reliably: a
                                  // name may itself contain "=".
                                  return entry.first + "=" + rendered(entry.second);
                              }) +
                       "}";
            },
            [](const value::SS& v) {
                // Set members are written bare, because the outer tag already gives their type:
                // {SS:[a, b]}.
                return "[" + joined(v.value, [](const std::string& s) { return s; }) + "]";
            },
            [](const value::NS& v) {
                return "[" + joined(v.value, [](const auto& n) { return n.render(); }) + "]";
            },
            [](const value::BS& v) {
                return "[" +
                       joined(v.value,
                              [](const std::string& b) { return models::base64::encode(b); }) +
                       "]";
            },
        },
        value.variant());
    // Doubled braces are fmt's escape for literal ones, so the tag N and the text 5 give {N:5}.
    return fmt::format("{{{}:{}}}", value.tag(), text);
}

std::string described(const Operand& operand) {
    return std::visit(Overloaded{
                          [](const Path& path) { return path.listed(); },
                          [](const Value& literal) { return rendered(*literal); },
                          [](const Size& size) { return "size(" + size.path.listed() + ")"; },
                      },
                      operand.node);
}

// Not, And and Or are written as prefix calls around their children, which keeps the grouping
// visible without parentheses. Thus a AND b AND c appears as And(And(a, b), c), with each operand
// in its own described form.
std::string described(const Condition& condition) {
    return std::visit(
        Overloaded{
            [](const Compare& c) {
                return fmt::format("{} {} {}", described(c.left), text_of(c.comparator),
                                   described(c.right));
            },
            [](const Between& c) {
                return fmt::format("{} BETWEEN {} AND {}", described(c.subject), described(c.low),
                                   described(c.high));
            },
            [](const In& c) {
                return fmt::format(
                    "{} IN ({})", described(c.subject),
                    joined(c.candidates, [](const Operand& o) { return described(o); }));
            },
            [](const ConditionFunction& f) {
                return std::visit(Overloaded{
                                      [](const AttributeExists& e) {
                                          return "attribute_exists(" + e.path.listed() + ")";
                                      },
                                      [](const AttributeNotExists& e) {
                                          return "attribute_not_exists(" + e.path.listed() + ")";
                                      },
                                      [](const AttributeType& e) {
                                          return fmt::format("attribute_type({}, {})",
                                                             e.path.listed(), described(e.type));
                                      },
                                      [](const BeginsWith& e) {
                                          return fmt::format("begins_with({}, {})", e.path.listed(),
                                                             described(e.prefix));
                                      },
                                      [](const Contains& e) {
                                          return fmt::format("contains({}, {})", e.path.listed(),
                                                             described(e.operand));
                                      },
                                  },
                                  f);
            },
            [](const Not& c) { return "Not(" + described(*c.condition) + ")"; },
            [](const And& c) {
                return fmt::format("And({}, {})", described(*c.left), described(*c.right));
            },
            [](const Or& c) {
                return fmt::format("Or({}, {})", described(*c.left), described(*c.right));
            },
        },
        condition.node);
}

// Sections come out in the fixed order SET, REMOVE, ADD, DELETE, whatever order the update was
// written in. Empty sections are left out, and an update with no actions gives an empty string.
// Example: SET [a] = [a] + {N:1}; REMOVE [b].
std::string described(const UpdateExpression& update) {
    std::vector<std::string> sections;
    if (!update.set.empty()) {
        sections.push_back(
            "SET " + joined(update.set, [](const Assignment& a) {
                return a.path.listed() + " = " +
                       std::visit(Overloaded{
                                      [](const UpdateOperand& o) { return described(o); },
                                      [](const Plus& p) {
                                          return described(p.left) + " + " + described(p.right);
                                      },
                                      [](const Minus& m) {
                                          return described(m.left) + " - " + described(m.right);
                                      },
                                  },
                                  a.value);
            }));
    }
    if (!update.remove.empty()) {
        sections.push_back("REMOVE " +
                           joined(update.remove, [](const Path& p) { return p.listed(); }));
    }
    if (!update.add.empty()) {
        sections.push_back("ADD " +
                           joined(update.add, [](const SetChange& c) { return described(c); }));
    }
    if (!update.delete_.empty()) {
        sections.push_back("DELETE " +
                           joined(update.delete_, [](const SetChange& c) { return described(c); }));
    }
    std::string out;
    for (const auto& section : sections) {
        // Testing `out` is enough here because each section starts with its keyword and so is
        // never empty.
        if (!out.empty()) out += "; ";
        out += section;
    }
    return out;
}

// Brackets keep neighbouring paths apart: a and b.c give [a], [b, c].
std::string described(const Projection& projection) {
    return joined(projection.paths, [](const Path& p) { return p.listed(); });
}

}  // namespace quoravin::services::dynamodb::expression::ast
