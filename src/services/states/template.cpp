/*
 * Turns a JSON template into a tree of constants, containers, paths and calls, then walks that
 * tree to produce the output value. check and compile both go through build, which reports a bad
 * dynamic member as Error before there is any input; Compiled::render then walks the finished tree
 * with a fresh budget. The free functions render and resolve take the raw JSON and parse as they
 * go, so there a parse failure surfaces as a StateError. Both routes share look_up for path values
 * and rely on json objects iterating in sorted key order.
 */
#include "services/states/template.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "services/json_path/json_path.hpp"
#include "services/states/intrinsic.hpp"
#include "services/states/json_equal.hpp"
#include "services/states/payload.hpp"

namespace quoravin::services::states::template_ {
namespace {

using failure::StateError;
using nlohmann::json;

// A bare ".$" qualifies and yields the empty output key, while "$" stays a static key.
bool dynamic_key(std::string_view key) { return key.size() >= 2 && key.ends_with(".$"); }

// Expects a key that passed dynamic_key: "a.$" has 3 characters, so the first 1 is kept. For a key
// shorter than 2 the unsigned subtraction would wrap and the whole key would come back.
std::string output_key(std::string_view key) { return std::string(key.substr(0, key.size() - 2)); }

bool intrinsic_text(std::string_view text) { return text.starts_with("States."); }

StateError intrinsic_failure(const intrinsic::Error& error) {
    return StateError(std::string(failure::names::intrinsic_failure), error.what());
}

StateError runtime(std::string cause) {
    return StateError(std::string(failure::names::runtime), std::move(cause));
}

// The value at a parsed path of a dynamic member, from the context object for a "$$" path.
json look_up(std::string_view key, const json_path::JsonPath& path, const json& state_input,
             const json& context) {
    // The document chosen here is also the one quoted in the failure text, so a failed "$$" path
    // shows the context and not the input.
    const json& document = path.context ? context : state_input;
    if (const json* found = find_at(document, path.steps)) return *found;
    // The replace handler substitutes invalid UTF-8 in the document; with the default strict
    // handler dump would throw its own exception in place of this error.
    throw runtime(fmt::format(
        "The JSONPath '{}' specified for the field '{}' could not be found in the input '{}'",
        path.source, key, document.dump(-1, ' ', false, json::error_handler_t::replace)));
}

json call(const intrinsic::Intrinsic& parsed, const json& state_input, const json& context) {
    try {
        return parsed.evaluate(state_input, context);
    } catch (const intrinsic::Error& error) {
        throw intrinsic_failure(error);
    }
}

}  // namespace

// A template with its dynamic members parsed. A part without any dynamic member is kept as a
// constant and copied whole.
struct Tree {
    struct Constant {
        json value;
    };
    struct Array {
        std::vector<Tree> elements;
    };
    // Only declared here, because a Member holds a Tree by value and Tree is incomplete until its
    // closing brace.
    struct Member;
    // Members in byte order of their written keys, so a dynamic "a.$" comes after a static "a"
    // and its value wins.
    struct Object {
        std::vector<Member> members;
    };
    struct Path {
        // The key as written, ".$" included, because look_up quotes it in its message; the output
        // key is kept in Member.
        std::string key;
        json_path::JsonPath path;
    };
    struct Call {
        intrinsic::Intrinsic call;
    };
    // render tests for the first three alternatives and takes what is left as Path or Call, so a
    // new alternative needs its own branch there.
    std::variant<Constant, Array, Object, Path, Call> node;

    // Charges every dynamic value to `budget` as it is placed, so that a template which would
    // render past the payload bound stops at the member that passes it.
    json render(const json& state_input, const json& context, payload::Budget& budget) const;
};

struct Tree::Member {
    std::string key;  // the output key
    Tree value;
};

struct Compiled::Node {
    json source;
    Tree tree;
};

namespace {

bool constant(const Tree& tree) { return std::holds_alternative<Tree::Constant>(tree.node); }

// Chooses the parser by prefix alone, with no second attempt: a malformed call is reported by the
// intrinsic parser and never retried as a path. Both parsers' errors are rethrown as Error, so
// callers of check and compile have one type to catch.
Tree dynamic(const std::string& key, const json& value) {
    if (!value.is_string()) {
        throw Error(fmt::format("the value of '{}' must be a path or intrinsic", key));
    }
    const auto& text = value.get_ref<const std::string&>();
    if (intrinsic_text(text)) {
        try {
            return Tree{Tree::Call{intrinsic::Intrinsic::parse(text)}};
        } catch (const intrinsic::Error& error) {
            throw Error(error.what());
        }
    }
    try {
        return Tree{Tree::Path{key, json_path::JsonPath::parse(text)}};
    } catch (const json_path::Error& error) {
        throw Error(error.what());
    }
}

// Works from the leaves up: a container whose children are all constant collapses into one
// Constant. {"n": [1, 2]} becomes a single node, while {"n": [1, 2], "a.$": "$.b"} becomes an
// Object whose "n" is a Constant.
Tree build(const json& source) {
    if (source.is_array()) {
        Tree::Array array;
        array.elements.reserve(source.size());
        bool all_constant = true;
        for (const json& element : source) {
            array.elements.push_back(build(element));
            all_constant = all_constant && constant(array.elements.back());
        }
        // An empty array also ends here, since nothing cleared the flag.
        if (all_constant) return Tree{Tree::Constant{source}};
        return Tree{std::move(array)};
    }
    if (source.is_object()) {
        Tree::Object object;
        object.members.reserve(source.size());
        bool all_constant = true;
        for (auto member = source.begin(); member != source.end(); ++member) {
            const std::string& key = member.key();
            if (dynamic_key(key)) {
                object.members.push_back({output_key(key), dynamic(key, member.value())});
                // A computed member keeps this object, and through constant() every container
                // around it, from being folded.
                all_constant = false;
            } else {
                object.members.push_back({key, build(member.value())});
                all_constant = all_constant && constant(object.members.back().value);
            }
        }
        if (all_constant) return Tree{Tree::Constant{source}};
        return Tree{std::move(object)};
    }
    // A string that arrives here is static, so "$.name" as an array element or under a plain key
    // stays text.
    return Tree{Tree::Constant{source}};
}

}  // namespace

json Tree::render(const json& state_input, const json& context, payload::Budget& budget) const {
    if (const auto* constant = std::get_if<Constant>(&node)) return constant->value;
    if (const auto* array = std::get_if<Array>(&node)) {
        json out = json::array();
        for (const Tree& element : array->elements) {
            out.push_back(element.render(state_input, context, budget));
        }
        return out;
    }
    if (const auto* object = std::get_if<Object>(&node)) {
        json out = json::object();
        for (const Member& member : object->members) {
            // Assignment matters for a repeated output key: emplace would keep the first value,
            // and the static member would win.
            out[member.key] = member.value.render(state_input, context, budget);
        }
        return out;
    }
    json value =
        std::holds_alternative<Path>(node)
            ? look_up(std::get<Path>(node).key, std::get<Path>(node).path, state_input, context)
            : call(std::get<Call>(node).call, state_input, context);
    // The charge comes before the caller places the value, and the throw discards the partly built
    // containers.
    if (!budget.charge(value)) throw payload::exceeded("The rendered payload template");
    return value;
}

// Gives root_ a node from the start, so source and render can dereference it without a null check.
Compiled::Compiled()
    : root_(std::make_shared<const Node>(
          Node{json::object(), Tree{Tree::Constant{json::object()}}})) {}

const json& Compiled::source() const { return root_->source; }

json Compiled::render(const json& state_input, const json& context) const {
    // One budget per call, so the limit covers a whole rendering and concurrent renderings share
    // no mutable state.
    payload::Budget budget;
    return root_->tree.render(state_input, context, budget);
}

// Runs the same build as compile and drops the tree, so both refuse the same templates.
void check(const json& source) { (void)build(source); }

Compiled compile(const json& source) {
    Tree tree = build(source);
    Compiled compiled;
    compiled.root_ =
        std::make_shared<const Compiled::Node>(Compiled::Node{source, std::move(tree)});
    return compiled;
}

// Follows the same key rules as build and Tree::render, so a change to either side has to be made
// in both.
json render(const json& source, const json& state_input, const json& context) {
    if (source.is_array()) {
        json out = json::array();
        for (const json& element : source) out.push_back(render(element, state_input, context));
        return out;
    }
    if (!source.is_object()) return source;
    json out = json::object();
    for (auto member = source.begin(); member != source.end(); ++member) {
        const std::string& key = member.key();
        out[dynamic_key(key) ? output_key(key) : key] =
            dynamic_key(key) ? resolve(key, member.value(), state_input, context)
                             : render(member.value(), state_input, context);
    }
    return out;
}

json resolve(std::string_view key, const json& value, const json& state_input,
             const json& context) {
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (intrinsic_text(text)) {
        try {
            // Parsing and evaluation share this try, so either failure becomes the same
            // StateError.
            return intrinsic::Intrinsic::parse(text).evaluate(state_input, context);
        } catch (const intrinsic::Error& error) {
            throw intrinsic_failure(error);
        }
    }
    json_path::JsonPath path;
    try {
        path = json_path::JsonPath::parse(text);
    } catch (const json_path::Error& error) {
        throw runtime(error.what());
    }
    return look_up(key, path, state_input, context);
}

}  // namespace quoravin::services::states::template_
