// Filter patterns of FilterLogEvents: match-all, terms (required, excluded and optional words
// and quoted phrases), a regular expression between "%" signs, and one JSON comparison
// "{ $.field OP scalar }"; with the JSON value helpers the comparison uses. A Filter is parsed
// once per request and then only read; its matching is safe from any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace quoravin::services::logs {

class Filter {
  public:
    // Throws AwsError ("InvalidParameterException", "UnsupportedOperationException") for a
    // pattern outside the language.
    static Filter parse(std::string_view pattern);
    // Never fails: a message that is not JSON does not match a JSON comparison.
    bool matches(std::string_view message) const;
    bool matches_all() const { return form_ == Form::all; }

  private:
    enum class Form { all, terms, regex, json };
    struct Term {
        char kind;  // '+' required, '-' excluded, '?' optional
        std::string text;
    };
    Form form_ = Form::all;
    std::vector<Term> terms_;
    bool optional_terms_ = false;
    std::shared_ptr<const re2::RE2> regex_;
    std::vector<std::string> path_;
    std::string operator_;
    nlohmann::json value_;
};

// A JSON string's content; any other value's compact JSON text.
std::string value_text(const nlohmann::json& value);
// Numbers against numbers as 64-bit floating point; anything else by the bytes of value_text.
// Negative: less; 0: equal; positive: greater.
int compare_values(const nlohmann::json& a, const nlohmann::json& b);
// `found OP value`, OP one of "=", "==", "!=", "<", ">", "<=", ">="; a null found value only
// equals a null filter value. Equal numbers are written alike: 5 is not 5.0.
bool compare(const nlohmann::json& found, std::string_view op, const nlohmann::json& value);
// Writes `value` into `target` under `name`, an object's members under "name.member".
void flatten(nlohmann::json& target, const std::string& name, const nlohmann::json& value);

}  // namespace quoravin::services::logs
