// The list filters of ListSecrets and BatchGetSecretValue: their checks and how a filter matches
// a secret. A SecretFilters is read once per listing (values lower-cased where they compare so)
// and then only read; safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/secretsmanager/requests.hpp"
#include "services/secretsmanager/secret.hpp"

namespace quoravin::services::secretsmanager {

class SecretFilters {
  public:
    // Throws "InvalidParameterException" (400): "At most 10 filters are allowed"; "Unsupported
    // secret filter or empty filter values" for a key other than "all", "name", "tag-key",
    // "tag-value" and "description" (exactly so), or no, more than 10 or an empty value.
    explicit SecretFilters(const std::vector<models::secretsmanager::SecretFilter>& filters);

    bool empty() const { return filters_.empty(); }
    // Whether every filter matches `secret`: one of its values does. A value beginning with "!"
    // matches what the rest of it does not. "name", "tag-key" and "tag-value" take the value as
    // a prefix of the name, of a tag key, of a tag value (bytes); "description" as a prefix of
    // the description (none never matches), "all" as a part of the name, the description, a tag
    // key or a tag value, both in full Unicode lower case.
    bool matches(const Secret& secret) const;

  private:
    enum class Field { All, Name, TagKey, TagValue, Description };
    struct Value {
        std::string text;  // lower-cased for "all" and "description"
        bool negated = false;
    };
    struct Filter {
        Field field;
        std::vector<Value> values;
    };
    // The lower-case texts of one secret that "all" and "description" compare with.
    struct Folded {
        std::string name;
        std::optional<std::string> description;
        std::vector<std::string> tags;  // keys and values
    };
    static bool matches(const Filter& filter, const Value& value, const Secret& secret,
                        std::optional<Folded>& folded_texts);

    std::vector<Filter> filters_;
};

}  // namespace quoravin::services::secretsmanager
