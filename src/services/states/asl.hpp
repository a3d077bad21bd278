// The parsed form of a state machine definition: its states, how each continues, its data-flow
// paths and templates, Retry and Catch, and the Choice rules. Built once by Definition::parse and
// never changed afterwards; a Definition is held as std::shared_ptr<const Definition>, so one
// parse can serve every execution of a machine, from any number of threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/date_time.hpp"
#include "services/json_path/json_path.hpp"
#include "services/states/template.hpp"

namespace quoravin::services::states::asl {

// The right-hand side of a comparison: a value written in the rule, or a path into the input.
struct Operand {
    struct Literal {
        nlohmann::json value;
    };
    struct Path {
        json_path::JsonPath path;
    };
    std::variant<Literal, Path> value;
};

// One operator of a choice rule with its operand.
struct Test {
    // The kind prefix and comparison suffix of an operator name, in the order they are listed.
    enum class Kind : std::uint8_t { String, Numeric, Boolean, Timestamp };
    enum class Comparison : std::uint8_t {
        Equals,
        LessThan,
        GreaterThan,
        LessThanEquals,
        GreaterThanEquals
    };
    // What a type test ("IsNull" ... "IsTimestamp") asks of the Variable.
    enum class Type : std::uint8_t { Null, Present, Numeric, String, Boolean, Timestamp };

    // "StringEquals", "NumericLessThanPath", ...: a timestamp literal is kept as the string
    // written and read again whenever it is compared.
    struct Compare {
        Operand operand;
        Kind kind;
        Comparison comparison;
    };
    // "StringMatches": the pattern as written.
    struct Matches {
        std::string pattern;
    };
    struct Is {
        Type type;
        bool expected;
    };
    std::variant<Compare, Matches, Is> form;
};

// What must hold for a choice rule to be taken: a tree of And, Or and Not over checks of one
// Variable each. Its depth is bounded by the JSON reader's nesting bound.
struct Condition {
    struct And {
        std::vector<Condition> members;
    };
    struct Or {
        std::vector<Condition> members;
    };
    struct Not {
        std::shared_ptr<const Condition> member;
    };
    struct Check {
        json_path::JsonPath variable;
        Test test;
    };
    std::variant<And, Or, Not, Check> node;

    // Whether the condition holds for the choice input. And and Or stop at the first member
    // that decides them. Throws failure::StateError ("States.Runtime") when a path that must
    // find a value finds nothing. Defined with the evaluation of tests (choice.cpp).
    bool holds(const nlohmann::json& state_input) const;
};

// One entry of a Choice state's "Choices".
struct ChoiceRule {
    std::string next;
    Condition condition;
};

// What a Task state calls.
struct TaskResource {
    // A Lambda function ARN, kept whole.
    struct Function {
        std::string arn;
    };
    struct LambdaInvoke {};    // the integration "lambda:invoke"
    struct SqsSendMessage {};  // the integration "sqs:sendMessage"
    struct SnsPublish {};      // the integration "sns:publish"
    std::variant<Function, LambdaInvoke, SqsSendMessage, SnsPublish> kind;
};

// How long a Wait state waits.
struct WaitFor {
    struct Seconds {
        std::uint64_t seconds;
    };
    struct Timestamp {
        models::date_time::OffsetTimestamp time;
    };
    struct SecondsPath {
        json_path::JsonPath path;
    };
    struct TimestampPath {
        json_path::JsonPath path;
    };
    std::variant<Seconds, Timestamp, SecondsPath, TimestampPath> kind;
};

// How a state continues: to a named state, by ending its definition, or (Choice, Succeed and
// Fail, which carry neither Next nor End) as its kind decides.
struct Transition {
    struct Next {
        std::string name;
    };
    struct End {};
    struct Terminal {};
    std::variant<Next, End, Terminal> kind;
};

// The data-flow members. A path member that is absent holds "$"; one written as null holds
// nothing. A template member holds a value only when written (null included).
struct DataFlow {
    std::optional<json_path::JsonPath> input_path;
    std::optional<template_::Compiled> parameters;
    std::optional<template_::Compiled> result_selector;
    std::optional<json_path::JsonPath> result_path;
    std::optional<json_path::JsonPath> output_path;
};

// One "Retry" entry.
struct Retrier {
    std::vector<std::string> error_equals;
    double interval_seconds = 1;
    std::uint32_t max_attempts = 3;
    double backoff_rate = 2;
    std::optional<double> max_delay_seconds;
};

// One "Catch" entry.
struct Catcher {
    std::vector<std::string> error_equals;
    std::string next;
    std::optional<json_path::JsonPath> result_path;
};

struct Definition;

// The per-type part of a state; `type` holds one variant per "Type" name, in their order.
struct StateKind {
    struct Pass {
        // Present also when "Result" is written as null.
        std::optional<nlohmann::json> result;
    };
    struct Task {
        TaskResource resource;
    };
    struct Choice {
        std::vector<ChoiceRule> choices;
        std::optional<std::string> default_;
    };
    struct Wait {
        WaitFor wait;
    };
    struct Succeed {};
    struct Fail {
        std::optional<std::string> error;
        std::optional<std::string> cause;
    };
    struct Parallel {
        std::vector<Definition> branches;
    };
    struct Map {
        json_path::JsonPath items_path;
        // "ItemSelector", or "Parameters" when it is absent.
        std::optional<template_::Compiled> item_selector;
        // "ItemProcessor", or "Iterator" when it is absent.
        std::shared_ptr<const Definition> processor;
        std::uint64_t max_concurrency = 0;
    };
    std::variant<Pass, Task, Choice, Wait, Succeed, Fail, Parallel, Map> type;
};

struct State {
    StateKind kind;
    DataFlow flow;
    Transition transition;
    std::vector<Retrier> retry;   // in written order
    std::vector<Catcher> catch_;  // in written order
};

// A whole state machine, a Parallel branch or a Map processor.
struct Definition {
    std::string start_at;
    // Kept ordered by name, so whatever visits the states does so in one fixed order.
    std::map<std::string, State> states;

    // Reads a definition text. Throws definition::Error (definition.hpp) with the one message
    // of the first fault found; nothing is returned then.
    static std::shared_ptr<const Definition> parse(std::string_view text);
};

}  // namespace quoravin::services::states::asl
