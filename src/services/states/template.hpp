// Payload templates (a state's Parameters, ResultSelector, a Map's ItemSelector): JSON values in
// which a member whose key ends in ".$" is computed from a path or an intrinsic call and placed
// under the key without ".$". A template is checked and compiled once, when its definition is
// parsed (each dynamic member's path or call kept parsed); rendering only evaluates. Compiled
// templates are immutable values, cheap to copy and safe to share between threads.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "services/states/failure.hpp"

// `template` is a C++ keyword, hence the trailing underscore.
namespace quoravin::services::states::template_ {

// A template that a definition cannot hold; what() is the message ("the value of 'a.$' must be
// a path or intrinsic", or that of the intrinsic or path parser), which the definition parser
// wraps as "State '{name}' {member}: {message}".
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws Error for the first fault in a template, members visited in byte order of their keys.
void check(const nlohmann::json& source);

// A checked template with every dynamic member's path or call parsed.
class Compiled {
  public:
    struct Node;

    // An empty object template.
    Compiled();

    // The template as written.
    const nlohmann::json& source() const;

    // The rendered value for `input` and `context`. Throws failure::StateError:
    // "States.IntrinsicFailure" for a call that fails, "States.Runtime" for a path that finds
    // nothing, "States.DataLimitExceeded" as soon as the values it places pass
    // payload::max_payload_bytes. Nothing is left behind on failure.
    nlohmann::json render(const nlohmann::json& state_input, const nlohmann::json& context) const;

  private:
    friend Compiled compile(const nlohmann::json& source);
    std::shared_ptr<const Node> root_;
};

// check and compile in one: the compiled form, or Error with check's message.
Compiled compile(const nlohmann::json& source);

// Renders a template as written, parsing each dynamic member as it goes (the same results as
// the compiled form). Throws failure::StateError.
nlohmann::json render(const nlohmann::json& source, const nlohmann::json& state_input,
                      const nlohmann::json& context);

// One dynamic member: its key (with ".$") and value, looked up or evaluated. Throws
// failure::StateError.
nlohmann::json resolve(std::string_view key, const nlohmann::json& value,
                       const nlohmann::json& state_input, const nlohmann::json& context);

}  // namespace quoravin::services::states::template_
