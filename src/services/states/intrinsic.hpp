// The intrinsic functions of payload templates ("States.Format('{}', $.name)"): a parser from
// call text to an expression tree, and an evaluator from the tree, the state's input and the
// context object to a JSON value. Parsed calls are immutable values, safe to share between
// threads; evaluation is pure (no I/O, clock or randomness).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/json_path/json_path.hpp"

namespace quoravin::services::states::intrinsic {

// A call that does not parse or does not evaluate; what() is the whole message, which the
// template module wraps as "States.IntrinsicFailure" (at run time) or returns as it is (when a
// definition is checked).
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Calls nest at most this deep; a deeper call fails to parse with "intrinsic function calls nest
// deeper than 128", so neither parsing nor evaluation can exhaust the stack.
inline constexpr std::size_t max_depth = 128;

struct Expr;

// "States.Name(arg, ...)": the trimmed name and the arguments in written order.
struct Call {
    std::string name;
    std::vector<Expr> args;
};
// 'text': the characters between the quotes, backslash escapes not yet resolved.
struct Text {
    std::string raw;
};
// A bare JSON literal: null, true, false or a number.
struct Scalar {
    nlohmann::json value;
};
// A path into the input, or into the context object when written with "$$".
struct Lookup {
    json_path::JsonPath path;
};

struct Expr {
    std::variant<Call, Text, Scalar, Lookup> node;
};

// An expression parsed from the front of a text and what follows it.
struct Parsed {
    Expr expr;
    std::string_view rest;
};

// Parses one expression after leading white space; `depth` counts the calls already open around
// it. Throws Error.
Parsed expression(std::string_view text, std::size_t depth = 0);

// One parsed call, the whole text of a template value.
class Intrinsic {
  public:
    // The text must hold exactly one call, else "'{text}' is not a valid intrinsic function
    // call"; the messages of `expression` pass unchanged. Throws Error.
    static Intrinsic parse(std::string_view text);

    const Call& call() const { return std::get<Call>(expr_.node); }
    const Expr& expr() const { return expr_; }
    // The result of the call on `input` and `context`. Throws as intrinsic::evaluate does.
    nlohmann::json evaluate(const nlohmann::json& state_input, const nlohmann::json& context) const;

  private:
    explicit Intrinsic(Expr&& expr) : expr_(std::move(expr)) {}
    Expr expr_;
};

// The value of `expr`: text literals with escapes resolved, scalars copied, paths looked up in
// the input or the context object, calls evaluated (arguments first, in order). Throws Error;
// a call whose arguments together or result pass payload::max_payload_bytes throws
// failure::StateError ("States.DataLimitExceeded") as soon as they do.
nlohmann::json evaluate(const Expr& expr, const nlohmann::json& state_input,
                        const nlohmann::json& context);

// Runs the function `name` on evaluated argument values; a name outside the eleven, a wrong
// count or a wrong type gives "{name} is not supported with arguments {values}". Throws Error.
// (States.Format is evaluated by `evaluate`, since it needs its template unevaluated.)
nlohmann::json apply(std::string_view name, std::vector<nlohmann::json> values);

// One States.Format argument as text: a string without quotes, null, booleans and numbers as
// JSON; arrays and objects throw "States.Format arguments must be scalars".
std::string format_piece(const nlohmann::json& value);

// States.ArrayGetItem: a copy of the element at `index` of `array`. Throws Error.
nlohmann::json array_item(const nlohmann::json& array, const nlohmann::json& index);

// States.Base64Decode: the decoded text, which must be UTF-8. Throws Error.
std::string base64_decode(std::string_view text);

// States.StringSplit: `text` cut at every code point that occurs in `delimiters`, empty strings
// left out. Cuts never fall inside a multi-byte character.
nlohmann::json split(std::string_view text, std::string_view delimiters);

// States.MathAdd: the sum as a JSON integer, computed in 128 bits; a sum that fits neither a
// signed nor an unsigned 64-bit integer throws "States.MathAdd result is out of range".
nlohmann::json math_add(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace quoravin::services::states::intrinsic
