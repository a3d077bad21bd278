// The restricted JSONPath accepted wherever a request names a place in a JSON document
// ("$.a[0]['b.c']", "$$.Execution.Id"), and writing a value at such a place. Pure functions
// over plain values, safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quoravin::services::json_path {

// A failed parse or write; what() is the whole message, which callers wrap in their own errors.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A member name (possibly empty when written in quoted brackets) or an array index.
using Step = std::variant<std::string, std::uint64_t>;

struct JsonPath {
    std::string source;
    std::vector<Step> steps;
    // True when the path starts at the context object ("$$") rather than the input ("$").
    bool context = false;

    // Throws Error: "'{path}' is not a JSONPath" for a bad root, otherwise
    // "invalid JSONPath '{path}': " and what is wrong.
    static JsonPath parse(std::string_view path);
};

// A copy of `target` with `value` placed at `steps`, creating objects on the way (null counts
// as an empty object). Throws Error for an index step or a member step into a non-object.
nlohmann::json write_at(const nlohmann::json& target, std::span<const Step> steps,
                        nlohmann::json value);

}  // namespace quoravin::services::json_path
