/*
 * Turns the JSON text of a state machine into an immutable asl::Definition, or throws
 * definition::Error at the first fault. Definition::parse parses the text and hands the root to
 * definition(), which reads StartAt, then each state through state(), and finally checks the
 * transition targets. Parallel and Map states call definition() again for their nested machines,
 * so a nested machine is completely checked before the reading of its outer state goes on. Because
 * the first fault decides the message, the order in which members are read is part of the
 * behaviour, and the tests fix it.
 */
#include "services/states/definition.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "models/lambda/arns.hpp"
#include "models/states/arns.hpp"
#include "services/states/choice_rules.hpp"
#include "services/states/failure.hpp"

// The readers live in a namespace of their own: the unity build compiles this file together
// with the others of the folder.
namespace quoravin::services::states::definition::reading {
namespace {

using asl::State;
using asl::StateKind;
using models::json::member_of;
using nlohmann::json;

// Being [[noreturn]], it may end a function that returns a value, as in task() and kind_of(),
// without a return statement after it.
[[noreturn]] void fail(std::string message) { throw Error(std::move(message)); }

// A JSON integer >= 0, as Wait's Seconds and Map's MaxConcurrency must be written.
std::optional<std::uint64_t> whole_number(const json& value) {
    // The sign of a value stored as a signed integer is tested before the cast, since -1 would
    // otherwise turn into a huge unsigned number.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    // Numbers stored as floating point end here even when they are whole, so 10.0 and 1e1 are
    // refused just like 1.5 or a string.
    return std::nullopt;
}

// A path of "$" has no steps and selects the whole document, which makes it the default wherever a
// path member is absent.
json_path::JsonPath root_path() { return json_path::JsonPath::parse("$"); }

// {ctx} is the definition's label for "StartAt" and the state's name for every other member.
std::string required_text(const json& object, std::string_view key, std::string_view ctx) {
    // A null pointer means that the member is absent. A member written as JSON null is present, so
    // it gets the "must be a string" message and not the "is required" one.
    const json* value = member_of(object, key);
    if (!value) fail(fmt::format("'{}' is required in {}", key, ctx));
    if (!value->is_string()) fail(fmt::format("'{}' in {} must be a string", key, ctx));
    return value->get<std::string>();
}

std::optional<std::string> optional_text(const json& object, std::string_view key,
                                         std::string_view ctx) {
    // Absence is the one way to leave the text out: an explicit null is refused here, unlike in
    // path_field.
    const json* value = member_of(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) fail(fmt::format("'{}' in {} must be a string", key, ctx));
    return value->get<std::string>();
}

// Absent: "$"; null: nothing; a string: the parsed path.
std::optional<json_path::JsonPath> path_field(const json& object, std::string_view key,
                                              std::string_view name) {
    // Absent and null must stay apart: for InputPath, leaving it out selects the whole document,
    // while null yields an empty optional that the model keeps as "no path".
    const json* value = member_of(object, key);
    if (!value) return root_path();
    if (value->is_null()) return std::nullopt;
    if (!value->is_string())
        fail(fmt::format("State '{}': {} must be a string or null", name, key));
    try {
        // Path errors are rethrown as Error with the state and member in front, so a caller of
        // Definition::parse needs to catch a single type.
        return json_path::JsonPath::parse(value->get_ref<const std::string&>());
    } catch (const json_path::Error& error) {
        fail(fmt::format("State '{}' {}: {}", name, key, error.what()));
    }
}

std::optional<template_::Compiled> template_field(const json& object, std::string_view key,
                                                  std::string_view name) {
    // No type is checked here, so an explicit null is compiled as a template too and gives a
    // filled optional; only an absent member gives an empty one.
    const json* value = member_of(object, key);
    if (!value) return std::nullopt;
    try {
        return template_::compile(*value);
    } catch (const template_::Error& error) {
        fail(fmt::format("State '{}' {}: {}", name, key, error.what()));
    }
}

// "Retry" and "Catch": an optional array whose elements are all objects.
std::vector<const json*> entries(const json& object, std::string_view key, std::string_view name) {
    // The returned pointers refer into the caller's JSON and hold only while that document lives
    // unchanged. Every element is checked before the caller reads the first one, so
    // [{"ErrorEquals": []}, 5] is reported for the 5 and not for the empty ErrorEquals.
    const json* value = member_of(object, key);
    if (!value) return {};
    if (!value->is_array()) fail(fmt::format("State '{}': {} must be an array", name, key));
    std::vector<const json*> found;
    found.reserve(value->size());
    for (const json& entry : *value) {
        if (!entry.is_object()) {
            fail(fmt::format("State '{}': {} entries must be objects", name, key));
        }
        found.push_back(&entry);
    }
    return found;
}

std::vector<std::string> error_names(const json& entry, std::string_view name) {
    const json* value = member_of(entry, "ErrorEquals");
    if (!value || !value->is_array() || value->empty()) {
        fail(fmt::format("State '{}': ErrorEquals must be a non-empty array", name));
    }
    std::vector<std::string> names;
    names.reserve(value->size());
    for (const json& error : *value) {
        if (!error.is_string())
            fail(fmt::format("State '{}': ErrorEquals must contain strings", name));
        names.push_back(error.get<std::string>());
    }
    // The size test lets ["States.ALL"] through and refuses it beside any other entry. Other
    // duplicates, such as ["Y", "Y"], are kept as written.
    if (names.size() > 1 && std::ranges::find(names, failure::names::all) != names.end()) {
        fail(fmt::format("State '{}': States.ALL must appear alone in ErrorEquals", name));
    }
    return names;
}

std::optional<double> number_field(const json& entry, std::string_view key, std::string_view name) {
    const json* value = member_of(entry, key);
    if (!value) return std::nullopt;
    // Integers and fractions both pass and are widened to double; ranges are left to the caller. A
    // null is refused, as it does not stand for the default.
    if (!value->is_number()) fail(fmt::format("State '{}': {} must be a number", name, key));
    return value->get<double>();
}

asl::Retrier retrier(const json& entry, std::string_view name) {
    // These three numbers are read and range-checked before ErrorEquals, so an entry with both
    // kinds of fault reports the number. An entry without them gets an interval of 1 second, 3
    // attempts and a rate of 2.
    const double interval = number_field(entry, "IntervalSeconds", name).value_or(1);
    const double attempts = number_field(entry, "MaxAttempts", name).value_or(3);
    const double rate = number_field(entry, "BackoffRate", name).value_or(2);
    // The comparisons are negated rather than reversed so that a NaN, for which each comparison is
    // false, would be refused as well.
    if (!(interval >= 1) || !(attempts >= 0) || !(rate >= 1)) {
        fail(fmt::format(
            "State '{}': IntervalSeconds and BackoffRate must be >= 1 and MaxAttempts >= 0", name));
    }
    asl::Retrier retrier;
    retrier.error_equals = error_names(entry, name);
    retrier.max_delay_seconds = number_field(entry, "MaxDelaySeconds", name);
    retrier.interval_seconds = interval;
    retrier.backoff_rate = rate;
    constexpr double most = std::numeric_limits<std::uint32_t>::max();
    // The value is cut and capped while still a double, because converting a double beyond the
    // range of uint32 is undefined. So 2.9 becomes 2, and 1e12 becomes 4294967295.
    retrier.max_attempts = static_cast<std::uint32_t>(std::min(std::trunc(attempts), most));
    return retrier;
}

// Catchers keep their written order. Their Next is only recorded here; whether such a state exists
// is settled by check_targets once all states of the machine are known.
std::vector<asl::Catcher> catchers(const json& object, std::string_view name) {
    std::vector<asl::Catcher> found;
    for (const json* entry : entries(object, "Catch", name)) {
        asl::Catcher catcher;
        catcher.error_equals = error_names(*entry, name);
        catcher.next = required_text(*entry, "Next", name);
        catcher.result_path = path_field(*entry, "ResultPath", name);
        found.push_back(std::move(catcher));
    }
    return found;
}

// Declared ahead because the readers are mutually recursive: definition() calls state(), which
// reaches parallel() and map() through kind_of(), and these call definition() for their nested
// machines.
asl::Definition definition(const json& value, const std::string& ctx);

StateKind::Task task(const json& object, const std::string& name) {
    const std::string resource = required_text(object, "Resource", name);
    // The integration ARNs are built on the first call and then reused; C++ guarantees that this
    // initialisation runs once even when several threads parse at the same time.
    static const auto lambda_invoke = models::states::integration_arn("lambda:invoke");
    static const auto sqs_send_message = models::states::integration_arn("sqs:sendMessage");
    static const auto sns_publish = models::states::integration_arn("sns:publish");
    // The comparison covers the whole string, so a suffixed resource such as
    // "lambda:invoke.waitForTaskToken" does not match and falls through to the refusal.
    if (resource == lambda_invoke) return {{asl::TaskResource::LambdaInvoke{}}};
    if (resource == sqs_send_message) return {{asl::TaskResource::SqsSendMessage{}}};
    if (resource == sns_publish) return {{asl::TaskResource::SnsPublish{}}};
    // Both conditions are needed: the text must be accepted by lambda_arn and must contain
    // ":function:". The ARN is stored whole, including a trailing qualifier such as ":live".
    if (models::lambda::lambda_arn(resource) && resource.find(":function:") != std::string::npos) {
        return {{asl::TaskResource::Function{resource}}};
    }
    fail(
        fmt::format("State '{}': Resource '{}' is not supported by quoravin (use a Lambda "
                    "function ARN or arn:aws:states:::lambda:invoke)",
                    name, resource));
}

StateKind::Choice choice(const json& object, const std::string& name) {
    const json* choices = member_of(object, "Choices");
    if (!choices || !choices->is_array() || choices->empty()) {
        fail(fmt::format("Choice state '{}' needs a non-empty 'Choices' array", name));
    }
    StateKind::Choice kind;
    kind.choices.reserve(choices->size());
    for (const json& element : *choices) {
        try {
            kind.choices.push_back(choice_rules::rule(element));
        } catch (const choice_rules::Error& error) {
            fail(fmt::format("Choice state '{}': {}", name, error.what()));
        }
    }
    // Default is read after the rules, so a faulty rule is reported first. Without a Default the
    // optional stays empty and targets() adds no name for it.
    kind.default_ = optional_text(object, "Default", name);
    return kind;
}

StateKind::Wait wait(const json& object, const std::string& name) {
    constexpr std::array<std::string_view, 4> keys = {"Seconds", "Timestamp", "SecondsPath",
                                                      "TimestampPath"};
    // Presence is counted whatever the value's type. A single "TimestampPath": null therefore
    // passes this test and is refused further down for not being a string.
    const auto present =
        std::ranges::count_if(keys, [&](auto key) { return member_of(object, key); });
    if (present != 1) {
        fail(fmt::format(
            "Wait state '{}' needs exactly one of Seconds, Timestamp, SecondsPath, TimestampPath",
            name));
    }
    // Seconds is handled apart because it is the one variant written as a number; the remaining
    // three are strings and share the code below.
    if (const json* seconds = member_of(object, "Seconds")) {
        const auto whole = whole_number(*seconds);
        if (!whole)
            fail(fmt::format("Wait state '{}': Seconds must be a non-negative integer", name));
        return {{asl::WaitFor::Seconds{*whole}}};
    }
    // Exactly one key is present and it is not Seconds, so the search cannot run to the end and
    // the dereference is valid.
    const auto key = *std::ranges::find_if(keys, [&](auto key) { return member_of(object, key); });
    const json& value = *member_of(object, key);
    if (!value.is_string()) fail(fmt::format("Wait state '{}': {} must be a string", name, key));
    const std::string& text = value.get_ref<const std::string&>();
    try {
        if (key == "Timestamp") return {{asl::WaitFor::Timestamp{timestamp(text)}}};
        json_path::JsonPath path = json_path::JsonPath::parse(text);
        if (key == "SecondsPath") return {{asl::WaitFor::SecondsPath{std::move(path)}}};
        return {{asl::WaitFor::TimestampPath{std::move(path)}}};
    } catch (const TimestampError& error) {
        fail(fmt::format("Wait state '{}': {}", name, error.what()));
    } catch (const json_path::Error& error) {
        fail(fmt::format("Wait state '{}': {}", name, error.what()));
    }
}

StateKind::Parallel parallel(const json& object, const std::string& name) {
    const json* branches = member_of(object, "Branches");
    if (!branches || !branches->is_array() || branches->empty()) {
        fail(fmt::format("Parallel state '{}' needs a non-empty 'Branches' array", name));
    }
    StateKind::Parallel kind;
    kind.branches.reserve(branches->size());
    // The label replaces a state name in messages about the branch itself, giving for instance
    // "'StartAt' is required in a branch of 'A'".
    const std::string ctx = fmt::format("a branch of '{}'", name);
    for (const json& branch : *branches) kind.branches.push_back(definition(branch, ctx));
    return kind;
}

StateKind::Map map(const json& object, const std::string& name) {
    const json* processor = member_of(object, "ItemProcessor");
    // ItemProcessor wins when both are present, and Iterator is then not read at all. Messages say
    // ItemProcessor in either case.
    if (!processor) processor = member_of(object, "Iterator");
    if (!processor) fail(fmt::format("Map state '{}' needs an ItemProcessor", name));
    // The type of ItemsPath is checked here, but the text is parsed only after the item selector
    // and MaxConcurrency, which decides the fault reported when several are present.
    const std::string items_path = optional_text(object, "ItemsPath", name).value_or("$");
    StateKind::Map kind{root_path(), std::nullopt, nullptr, 0};
    // The chosen key also goes into the message, so a fault names the member the user wrote. With
    // both present, Parameters is ignored.
    kind.item_selector = template_field(
        object, member_of(object, "ItemSelector") ? "ItemSelector" : "Parameters", name);
    if (const json* concurrency = member_of(object, "MaxConcurrency")) {
        const auto whole = whole_number(*concurrency);
        if (!whole) {
            fail(
                fmt::format("Map state '{}': MaxConcurrency must be a non-negative integer", name));
        }
        kind.max_concurrency = *whole;
    }
    try {
        kind.items_path = json_path::JsonPath::parse(items_path);
    } catch (const json_path::Error& error) {
        fail(error.what());
    }
    // The nested machine is read last, so a fault in one of the Map's own members above is
    // reported before a fault inside the processor.
    kind.processor = std::make_shared<const asl::Definition>(
        definition(*processor, fmt::format("the ItemProcessor of '{}'", name)));
    return kind;
}

StateKind kind_of(const json& object, const std::string& name, const std::string& type) {
    if (type == "Pass") {
        // A Result of null is a real result and is kept as a JSON null inside the optional; an
        // absent Result leaves the optional empty.
        const json* result = member_of(object, "Result");
        return {StateKind::Pass{result ? std::optional<json>(*result) : std::nullopt}};
    }
    if (type == "Task") return {task(object, name)};
    if (type == "Choice") return {choice(object, name)};
    if (type == "Wait") return {wait(object, name)};
    if (type == "Succeed") return {StateKind::Succeed{}};
    if (type == "Fail") {
        StateKind::Fail kind;
        kind.error = optional_text(object, "Error", name);
        kind.cause = optional_text(object, "Cause", name);
        return {std::move(kind)};
    }
    if (type == "Parallel") return {parallel(object, name)};
    if (type == "Map") return {map(object, name)};
    fail(fmt::format("State '{}' has unknown Type '{}'", name, type));
}

// Choice counts as terminal because it continues through its rules and its Default, so a Next or
// End of its own is refused.
bool terminal(const StateKind& kind) {
    return std::holds_alternative<StateKind::Choice>(kind.type) ||
           std::holds_alternative<StateKind::Succeed>(kind.type) ||
           std::holds_alternative<StateKind::Fail>(kind.type);
}

State state(const std::string& name, const json& object) {
    if (!object.is_object()) fail(fmt::format("State '{}' must be a JSON object", name));
    const std::string type = required_text(object, "Type", name);
    // The type's own members are read first, so an unsupported Resource is reported before a bad
    // InputPath of the same state.
    State read{kind_of(object, name, type), {}, {}, {}, {}};

    const bool map = std::holds_alternative<StateKind::Map>(read.kind.type);
    // For a Map, map() has already dealt with Parameters as the older-style item selector, and
    // reading it here would apply it a second time.
    if (!map) read.flow.parameters = template_field(object, "Parameters", name);
    read.flow.input_path = path_field(object, "InputPath", name);
    read.flow.result_selector = template_field(object, "ResultSelector", name);
    read.flow.result_path = path_field(object, "ResultPath", name);
    read.flow.output_path = path_field(object, "OutputPath", name);

    const std::optional<std::string> next = optional_text(object, "Next", name);
    const json* end_member = member_of(object, "End");
    // Only the JSON value true counts. "End": false or "End": "yes" is treated as absent, so
    // neither clashes with a Next.
    const bool end = end_member && end_member->is_boolean() && end_member->get<bool>();
    if (terminal(read.kind)) {
        if (next || end) {
            fail(fmt::format("State '{}' is a terminal state and cannot have Next or End", name));
        }
        read.transition = {asl::Transition::Terminal{}};
    } else if (next.has_value() == end) {
        fail(fmt::format("State '{}' must have exactly one of Next or End", name));
    } else if (next) {
        read.transition = {asl::Transition::Next{*next}};
    } else {
        read.transition = {asl::Transition::End{}};
    }

    for (const json* entry : entries(object, "Retry", name)) {
        read.retry.push_back(retrier(*entry, name));
    }
    // Checks all retriers but the last. Writing i + 1 < size() keeps an empty list out of the
    // loop, where size() - 1 would wrap around to a huge value. Catchers have no such rule.
    for (std::size_t i = 0; i + 1 < read.retry.size(); ++i) {
        const auto& names = read.retry[i].error_equals;
        if (std::ranges::find(names, failure::names::all) != names.end()) {
            fail(fmt::format("State '{}': a Retry with States.ALL must be the last retrier", name));
        }
    }
    read.catch_ = catchers(object, name);
    return read;
}

// The names a state may continue to: its catchers', its Next, and a Choice's rules' and Default.
std::vector<std::string_view> targets(const State& state) {
    // The views point into the given state and must not outlive it. Their order decides which
    // unknown name is reported first.
    std::vector<std::string_view> names;
    for (const asl::Catcher& catcher : state.catch_) names.push_back(catcher.next);
    if (const auto* next = std::get_if<asl::Transition::Next>(&state.transition.kind)) {
        names.push_back(next->name);
    }
    if (const auto* choice = std::get_if<StateKind::Choice>(&state.kind.type)) {
        for (const asl::ChoiceRule& rule : choice->choices) names.push_back(rule.next);
        if (choice->default_) names.push_back(*choice->default_);
    }
    return names;
}

// Looks at one level only. Nested machines were checked by their own definition() call, against
// their own states, so a branch cannot continue to a state of the machine around it.
void check_targets(const asl::Definition& definition) {
    for (const auto& [name, state] : definition.states) {
        for (const std::string_view target : targets(state)) {
            if (!definition.states.contains(std::string(target))) {
                fail(fmt::format("State '{}' transitions to unknown state '{}'", name, target));
            }
        }
    }
}

asl::Definition definition(const json& value, const std::string& ctx) {
    if (!value.is_object()) fail(fmt::format("{} must be a JSON object", ctx));
    asl::Definition parsed;
    parsed.start_at = required_text(value, "StartAt", ctx);
    const json* states = member_of(value, "States");
    if (!states || !states->is_object()) fail(fmt::format("{} has no 'States' object", ctx));
    // The reader keeps members ordered by name, so states are read in byte order of their names.
    for (auto entry = states->begin(); entry != states->end(); ++entry) {
        // Since the names arrive in ascending order, the end is the right hint and each insertion
        // avoids a search of the map.
        parsed.states.emplace_hint(parsed.states.end(), entry.key(), state(entry.key(), *entry));
    }
    if (!parsed.states.contains(parsed.start_at)) {
        fail(fmt::format("StartAt '{}' of {} is not a state", parsed.start_at, ctx));
    }
    // This has to wait until all states are stored, because a state may name one that sorts after
    // it. With A going to B, B is not yet in the map when A is read.
    check_targets(parsed);
    return parsed;
}

}  // namespace
}  // namespace quoravin::services::states::definition::reading

namespace quoravin::services::states::asl {

// The JSON tree lives only for this call, so the model must not keep pointers into it; those
// handed out by entries() are used up during the reading.
std::shared_ptr<const Definition> Definition::parse(std::string_view text) {
    nlohmann::json root;
    try {
        root = models::json::parse(text);
    } catch (const models::json::SyntaxError& error) {
        throw definition::Error("definition is not valid JSON: " + error.text());
    }
    return std::make_shared<const Definition>(
        definition::reading::definition(root, "the state machine"));
}

}  // namespace quoravin::services::states::asl
