/*
 * Each check here turns a read of a small JSON body into text and compares it with the text
 * expected, so answers and refusals share one comparison. In the first test a row's reader goes
 * through `outcome`, which builds `Members` over the parsed body under the row's rules and gives
 * back either the dumped answer or the error's code and message. The other two tests call
 * `record_tags` and `record<Pair>` directly and pin which failures become a service error and
 * which error passes through unchanged.
 */
#include "models/aws/json_members.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quoravin::models::aws::json_members {
namespace {

using nlohmann::json;

// Supplies the last word of `wrong`'s message, which tells two list faults apart: `{"a":"x"}` read
// as strings gives "Wrong a list" because the member itself is no list, while `{"a":["x",1]}`
// gives "Wrong a strings" because an element does not fit.
const char* type_name(Type type) {
    switch (type) {
        case Type::string: return "string";
        case Type::boolean: return "boolean";
        case Type::unsigned_integer: return "unsigned";
        case Type::list: return "list";
        case Type::string_list: return "strings";
        case Type::structure_list: return "structures";
        case Type::structure: return "structure";
    }
    // Reached only by a value outside the enumerators above; without a `default`, a compiler that
    // checks switches can still point out a new `Type` that has no name here.
    return "?";
}

// The three makers use different codes, so an expected text shows which check refused as well as
// which member.
AwsError wrong(std::string_view member, Type expected) {
    return AwsError::client("Wrong", std::string(member) + " " + type_name(expected));
}
AwsError missing(std::string_view member) {
    return AwsError::client("Missing", std::string(member));
}
AwsError unknown(std::string_view member) {
    return AwsError::client("Unknown", std::string(member));
}

// Leaves `wrong_type` and `null_is_absent` unset, so the rows using it also pin those defaults: a
// number read as text is refused, a null counts as absent.
constexpr Rules refusing{.unknown = Rules::Unknown::refuse,
                         .wrong = wrong,
                         .missing = missing,
                         .unknown_member = unknown};
// A member of the wrong type counts as absent here, so a required `{"a":[]}` ends in "Missing a"
// where `refusing` answers "Wrong a string".
constexpr Rules lenient{.wrong_type = Rules::WrongType::absent, .missing = missing};
// Here a null is a value like any other and fails the type check: `{"a":null}` read as text gives
// "Wrong a string".
constexpr Rules strict_null{.null_is_absent = false, .wrong = wrong, .missing = missing};

// One read under some rules: what it answers (as JSON), or the error "code message".
struct Case {
    const char* what;
    // Held by reference, so the rules must outlive the row; those defined above have static
    // storage.
    const Rules& rules;
    const char* body;
    // Type-erased because each reader lambda has its own closure type, yet all rows share one
    // vector.
    std::function<json(const Members&)> read;
    // Not looked at when `error` is set, which is why refused rows leave it as `{}`.
    json answer;
    std::string error{};
};

// Parsing stays outside the `try`, so a typing slip in a row's body surfaces as an exception and
// not as a refusal. A dumped string keeps its quotes, so an answer of "Missing a" could not pass
// for the error Missing a.
std::string outcome(const Case& c) {
    const auto body = json::parse(c.body);
    try {
        return c.read(Members(body, c.rules)).dump();
    } catch (const AwsError& error) {
        return error.code + " " + error.message;
    }
}

TEST(JsonMembers, EachRuleDecidesWhatAMemberMeans) {
    const auto text = [](const char* name) {
        return [name](const Members& m) { return json(m.text(name).value_or("<none>")); };
    };
    const auto required = [](const char* name) {
        return [name](const Members& m) { return json(m.required_text(name)); };
    };
    const auto strings = [](const char* name) {
        return [name](const Members& m) { return json(m.strings(name)); };
    };
    const auto structures = [](const char* name) {
        return [name](const Members& m) { return json(m.structures(name)); };
    };
    const auto number = [](const char* name) {
        return [name](const Members& m) {
            const auto read = m.unsigned_integer(name);
            return read ? json(*read) : json("<none>");
        };
    };
    const auto flag = [](const char* name) {
        return [name](const Members& m) {
            const auto read = m.boolean(name);
            return read ? json(*read) : json("<none>");
        };
    };
    // `only` reports by throwing, so "ok" just means that it returned. The JSON library keeps
    // object members sorted by name, and of the two strangers "c" and "d" the row expects "c" to
    // be named.
    const auto only = [](const Members& m) {
        m.only({"a", "b"});
        return json("ok");
    };
    // Neighbouring rows often differ only in the rules or in one value, to isolate one decision.
    // The unsigned rows mark the edges: 18446744073709551615 is the largest 64-bit value, and 1.0
    // is refused although it is whole, because JSON text with a fraction parses as floating point.
    const std::vector<Case> cases{
        {"a string", refusing, R"({"a":"x"})", text("a"), "x"},
        {"absent", refusing, R"({})", text("a"), "<none>"},
        {"null is absent", refusing, R"({"a":null})", text("a"), "<none>"},
        {"null of the wrong type", strict_null, R"({"a":null})", text("a"), {}, "Wrong a string"},
        {"wrong type refused", refusing, R"({"a":1})", text("a"), {}, "Wrong a string"},
        {"wrong type absent", lenient, R"({"a":1})", text("a"), "<none>"},
        {"no object has no members", refusing, R"([1])", text("a"), "<none>"},
        {"required present", refusing, R"({"a":"x"})", required("a"), "x"},
        {"required missing", refusing, R"({})", required("a"), {}, "Missing a"},
        {"required null", refusing, R"({"a":null})", required("a"), {}, "Missing a"},
        {"required wrong type first", refusing, R"({"a":[]})", required("a"), {},
         "Wrong a string"},
        {"required wrong type read as missing", lenient, R"({"a":[]})", required("a"), {},
         "Missing a"},
        {"strings", refusing, R"({"a":["x","y"]})", strings("a"), json::array({"x", "y"})},
        {"strings not a list", refusing, R"({"a":"x"})", strings("a"), {}, "Wrong a list"},
        {"strings element refused", refusing, R"({"a":["x",1]})", strings("a"), {},
         "Wrong a strings"},
        {"strings element skipped", lenient, R"({"a":[1,"x",null]})", strings("a"),
         json::array({"x"})},
        {"structures element refused", refusing, R"({"a":[{},"x"]})", structures("a"), {},
         "Wrong a structures"},
        {"structures element skipped", lenient, R"({"a":[{"k":1},"x"]})", structures("a"),
         json::array({json{{"k", 1}}})},
        {"unsigned", refusing, R"({"a":18446744073709551615})", number("a"),
         18446744073709551615ULL},
        {"unsigned zero", refusing, R"({"a":0})", number("a"), 0},
        {"negative", refusing, R"({"a":-1})", number("a"), {}, "Wrong a unsigned"},
        {"fraction", refusing, R"({"a":1.0})", number("a"), {}, "Wrong a unsigned"},
        {"boolean", refusing, R"({"a":false})", flag("a"), false},
        {"boolean wrong", refusing, R"({"a":"true"})", flag("a"), {}, "Wrong a boolean"},
        {"boolean wrong absent", lenient, R"({"a":"true"})", flag("a"), "<none>"},
        {"only known", refusing, R"({"a":1,"b":2})", only, "ok"},
        {"unknown refused", refusing, R"({"a":1,"c":2,"d":3})", only, {}, "Unknown c"},
        {"unknown ignored", lenient, R"({"a":1,"c":2})", only, "ok"},
        // The catalog records': one refusal for all, a null list refused only by the strict.
        {"record wrong type", records, R"({"a":1})", text("a"), {},
         "ValidationException Missing or invalid request members"},
        {"record missing", records, R"({})", required("a"), {},
         "ValidationException Missing or invalid request members"},
        {"record null list", records, R"({"a":null})", strings("a"), json::array()},
        {"strict record null list", strict_records, R"({"a":null})", strings("a"), {},
         "ValidationException Missing or invalid request members"},
    };
    for (const auto& c : cases) {
        // An empty `error` means that an answer is expected, so a refusal whose text is empty
        // cannot be written as a row.
        EXPECT_EQ(outcome(c), c.error.empty() ? c.answer.dump() : c.error) << c.what;
    }
}

// Tags are flattened to "key=value " with a trailing space, so a missing and a null value both
// show as "b= " or "c= ", that is, as the empty string.
TEST(JsonMembers, ARecordsTagsNeedTheirKeysAndMayLackTheirValues) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", ""},
        {R"([{"Key":"a","Value":"1"},{"Key":"b"},{"Key":"c","Value":null}])", "a=1 b= c= "},
        {R"([{"Value":"1"}])", "refused"},
        {R"([{"Key":"a","Value":2}])", "refused"},
        {R"([["a","1"]])", "refused"},
        {R"({"Key":"a"})", "refused"},
        {R"(null)", "refused"},
    };
    for (const auto& [list, tags] : cases) {
        std::string read;
        try {
            for (const auto& tag : record_tags(json::parse(list))) {
                read += tag.key + "=" + tag.value + " ";
            }
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code + " " + error.message,
                      "ValidationException Missing or invalid request members");
            // Puts the refusal in the same variable as the tags, so the comparison below also
            // catches a list that was refused but should have been read, and the reverse.
            read = "refused";
        }
        EXPECT_EQ(read, tags) << list;
    }
}

struct Pair {
    std::string key;
};
// Found by the JSON library through argument-dependent lookup, so it has to stay in `Pair`'s
// namespace. It can fail in two ways: `at` and `get` throw the library's own exceptions, while the
// first line throws an `AwsError`.
void from_json(const json& value, Pair& pair) {
    // `contains` answers false for anything but an object, so arrays and null go on to `at`, which
    // throws for them.
    if (value.contains("refused")) throw AwsError::client("Own", "the record's own refusal");
    pair.key = value.at("key").get<std::string>();
}

AwsError invalid() { return AwsError::client("ValidationException", "invalid"); }

TEST(JsonMembers, ARecordThatDoesNotFitIsTheServicesError) {
    EXPECT_EQ(record<Pair>(json{{"key", "k"}}, invalid).key, "k");
    // The bodies fail at different points: the empty object lacks the key, the number fails in
    // `get`, and the array and null fail in `at` for not being objects.
    for (const auto& body : {json::object(), json{{"key", 1}}, json::array(), json()}) {
        try {
            record<Pair>(body, invalid);
            // Reached only when `record` returned. A library exception that got out of `record`
            // would not be caught below and would fail the test too.
            ADD_FAILURE() << body.dump();
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code + " " + error.message, "ValidationException invalid")
                << body.dump();
        }
    }
    // An `AwsError` thrown by the conversion itself must keep its code "Own" and not be replaced
    // by `invalid`.
    try {
        record<Pair>(json{{"refused", true}}, invalid);
        ADD_FAILURE();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "Own");
    }
}

}  // namespace
}  // namespace quoravin::models::aws::json_members
