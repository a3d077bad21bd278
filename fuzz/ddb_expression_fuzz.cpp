// Parses arbitrary text as each kind of DynamoDB expression against a fixed substitution set; the
// first byte picks the kind. Whatever parses is copied, described and queried, and projections
// are applied to a fixed item, conditions evaluated against it, updates applied to it and key
// conditions resolved against a fixed key schema. First bytes past the five kinds fuzz the legacy
// members instead (ddb_legacy_members.hpp). Refusals must be AwsErrors; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ddb_legacy_members.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/expression/key_condition.hpp"
#include "services/dynamodb/expression/overlap.hpp"
#include "services/dynamodb/expression/parser/condition.hpp"
#include "services/dynamodb/expression/parser/update.hpp"
#include "services/dynamodb/expression/projection.hpp"

namespace {

namespace value = quoravin::models::dynamodb::value;
namespace expression = quoravin::services::dynamodb::expression;
using expression::parser::ExpressionKind;
using quoravin::models::dynamodb::Number;

// `std::get` throws `std::bad_variant_access`, not an AwsError, when the text is refused, so pass
// only literals known to parse.
Number number(std::string_view text) { return std::get<Number>(Number::parse(text)); }

// Built on the first call and shared by every later input. A fuzzed text can reach a value only
// through one of these placeholders, so a value type missing here goes untested as an operand.
const expression::Substitutions& fixed_substitutions() {
    static const expression::Substitutions substitutions =
        expression::Substitutions::of({{"#n", "Name"}, {"#d", "x.y"}, {"#a", "a"}, {"#e", ""}},
                                      {{":v", value::N{number("1")}},
                                       {":w", value::N{number("-2.5E3")}},
                                       {":s", value::S{"x"}},
                                       {":t", value::S{"SS"}},
                                       {":b", value::B{"\x00\xff"}},
                                       {":x", value::Bool{true}},
                                       {":z", value::Null{}},
                                       {":l", value::L{{value::S{"a"}, value::N{number("2")}}}},
                                       {":m", value::M{{{"k", value::L{}}}}},
                                       {":ss", value::SS{{"a", "b"}}},
                                       {":ns", value::NS{{number("1"), number("3")}}},
                                       {":bs", value::BS{{"\x01"}}}});
    return substitutions;
}

// The keys match the names in `fixed_substitutions`: `#a`, `#d` and `#n` lead to attributes that
// exist here. Change the two together, or paths through placeholders stop finding anything.
const value::Item& fixed_item() {
    static const value::Item item = [] {
        value::Item built;
        built.emplace("a", value::M{{{"b", value::L{{value::N{number("1")}, value::S{"c"}}}},
                                     {"c", value::M{{{"d", value::Null{}}}}}}});
        // One top-level attribute with a dot in its name. `#d` reaches it, while the bare text
        // `x.y` is a path of two steps.
        built.emplace("x.y", value::N{number("6")});
        built.emplace("l", value::L{{value::M{{{"a", value::Bool{false}}}}, value::L{}}});
        built.emplace("Name", value::SS{{"n"}});
        return built;
    }();
    return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no mode to read, and `size - 1` below would wrap around.
    if (size == 0) return 0;
    // Remainders 0 to 4 pick an expression kind and 5 to 7 a legacy member: byte 14 gives 6, hence
    // legacy member 1.
    const unsigned mode = data[0] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode >= 5) {
        try {
            quoravin::fuzzing::fuzz_legacy_member(mode - 5, text);
        } catch (const quoravin::AwsError&) {
        }
        return 0;
    }
    // The cast is unchecked and relies on the enumerators having the values 0 to 4. A new kind
    // means moving the modulus and the threshold of 5 as well.
    const auto kind = static_cast<ExpressionKind>(mode);
    const expression::Substitutions& substitutions = fixed_substitutions();
    try {
        expression::References references;
        switch (kind) {
            case ExpressionKind::Update: {
                auto parsed = expression::parser::update(text, substitutions);
                // The steps below use the copy, so a node that copies badly shows up there.
                const expression::ast::UpdateExpression copy = parsed.value;
                (void)expression::ast::described(copy);
                (void)copy.touched();
                // Stands outside the inner try: a refusal here skips both the application and the
                // final `all_used`.
                expression::disjoint_update(copy);
                references = parsed.references;
                // A parsed update can still be refused for this item; catching that here lets
                // `all_used` run.
                try {
                    (void)copy.apply(fixed_item());
                } catch (const quoravin::AwsError&) {
                }
                break;
            }
            case ExpressionKind::Projection: {
                auto parsed = expression::parser::projection(text, substitutions);
                (void)expression::ast::described(parsed.value);
                const auto tree = expression::projection::Tree::of(parsed.value);
                const value::Item projected = tree.apply(fixed_item());
                // Each path adds at most one top-level attribute, and paths may share one: `a.b,
                // a.c` has two paths but yields only `a`.
                if (projected.size() > parsed.value.paths.size()) std::abort();
                references = parsed.references;
                break;
            }
            // The kinds left over share one parser, which is told the kind.
            default: {
                auto parsed = expression::parser::condition(kind, text, substitutions);
                const expression::ast::Condition copy = parsed.value;
                (void)expression::ast::described(copy);
                (void)copy.paths();
                (void)copy.matches(fixed_item());
                (void)copy.matches(value::Item{});
                references = parsed.references;
                if (kind == ExpressionKind::KeyCondition) {
                    // Partition key `a` is a number and sort key `Name` a string, so `a = :v AND
                    // #n = :s` fits.
                    const quoravin::models::dynamodb::key::KeySchema schema{
                        {"a", quoravin::models::dynamodb::key::ScalarType::N},
                        quoravin::models::dynamodb::key::KeyElement{
                            "Name", quoravin::models::dynamodb::key::ScalarType::S}};
                    try {
                        const auto key = expression::key_condition::key_condition_of(copy, schema);
                        // A condition on the partition key alone, such as `a = :v`, has no sort
                        // part to dereference.
                        if (key.sort) {
                            (void)key.sort->range();
                            (void)key.sort->matches(key.partition);
                        }
                    } catch (const quoravin::AwsError&) {
                    }
                }
                break;
            }
        }
        // Comes last because the branch taken must first have filled `references`.
        substitutions.all_used(references);
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
