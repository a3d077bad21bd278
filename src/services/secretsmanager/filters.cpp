/*
 * Turns the request's filters into a checked, ready-to-compare form and tests secrets against it.
 * The constructor does the work that depends only on the filters: it refuses bad ones, strips the
 * negation mark and lower-cases the values that compare without case. Matching then takes one
 * secret at a time, with AND across filters and OR across the values of a filter. The lower-cased
 * texts of a secret are built on first need and live only for that one call, so matching leaves
 * the object unchanged.
 */
#include "services/secretsmanager/filters.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "models/aws/text.hpp"
#include "models/unicode_case.hpp"
#include "services/secretsmanager/errors.hpp"

namespace quoravin::services::secretsmanager {

namespace {

// ASCII text lower-cases byte by byte; anything else through the full Unicode mapping.
std::string folded(std::string_view text) {
    // The parameter must be unsigned char: where char is signed, a UTF-8 byte such as 0xC4 would
    // be negative and pass as ASCII.
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; })) {
        return models::aws::lower(text);
    }
    return models::lower_case(text);
}

bool any_starts_with(const std::map<std::string, std::string>& tags, std::string_view prefix,
                     bool keys) {
    // Without tags this is false even for an empty prefix, so a negated value matches an untagged
    // secret.
    return std::any_of(tags.begin(), tags.end(), [&](const auto& tag) {
        return std::string_view(keys ? tag.first : tag.second).starts_with(prefix);
    });
}

}  // namespace

SecretFilters::SecretFilters(const std::vector<models::secretsmanager::SecretFilter>& filters) {
    if (filters.size() > 10) throw errors::invalid_parameter("At most 10 filters are allowed");
    static constexpr std::pair<std::string_view, Field> keys[] = {
        {"all", Field::All},
        {"name", Field::Name},
        {"tag-key", Field::TagKey},
        {"tag-value", Field::TagValue},
        {"description", Field::Description}};
    for (const auto& filter : filters) {
        const auto* key = std::find_if(std::begin(keys), std::end(keys),
                                       [&](const auto& each) { return each.first == filter.key; });
        // Key names compare exactly, so "Name" is refused. The empty value is refused here because
        // it would be a prefix or part of any text.
        if (key == std::end(keys) || filter.values.empty() || filter.values.size() > 10 ||
            std::any_of(filter.values.begin(), filter.values.end(),
                        [](const auto& value) { return value.empty(); })) {
            throw errors::invalid_parameter("Unsupported secret filter or empty filter values");
        }
        Filter read;
        read.field = key->second;
        const bool folds = read.field == Field::All || read.field == Field::Description;
        for (const auto& value : filter.values) {
            Value each;
            // Only the first "!" is taken off: "!!a" means not beginning with "!a". A lone "!"
            // passes the check above and leaves an empty text, which is a prefix of any name, so
            // as a "name" value it matches nothing.
            each.negated = value.starts_with('!');
            const std::string_view rest = std::string_view(value).substr(each.negated ? 1 : 0);
            each.text = folds ? folded(rest) : std::string(rest);
            read.values.push_back(std::move(each));
        }
        filters_.push_back(std::move(read));
    }
}

bool SecretFilters::matches(const Filter& filter, const Value& value, const Secret& secret,
                            std::optional<Folded>& folded_texts) {
    switch (filter.field) {
        case Field::Name:
            return std::string_view(secret.name).starts_with(value.text);
        case Field::TagKey:
            return any_starts_with(secret.tags, value.text, true);
        case Field::TagValue:
            return any_starts_with(secret.tags, value.text, false);
        case Field::Description:
        case Field::All:
            break;
    }
    // The secret's texts are folded once for all its filters' values.
    if (!folded_texts) {
        // Reached only for "all" and "description"; filters on names and tags compare raw bytes
        // and never pay for the folding.
        auto& texts = folded_texts.emplace();
        texts.name = folded(secret.name);
        if (secret.description) texts.description = folded(*secret.description);
        for (const auto& [key, tag_value] : secret.tags) {
            texts.tags.push_back(folded(key));
            texts.tags.push_back(folded(tag_value));
        }
    }
    const auto& texts = *folded_texts;
    if (filter.field == Field::Description) {
        // A secret without a description gives false here, which the caller turns into a match for
        // a negated value.
        return texts.description && std::string_view(*texts.description).starts_with(value.text);
    }
    const auto holds = [&](const std::string& text) {
        return text.find(value.text) != std::string::npos;
    };
    return holds(texts.name) || (texts.description && holds(*texts.description)) ||
           std::any_of(texts.tags.begin(), texts.tags.end(), holds);
}

bool SecretFilters::matches(const Secret& secret) const {
    std::optional<Folded> folded_texts;
    return std::all_of(filters_.begin(), filters_.end(), [&](const Filter& filter) {
        return std::any_of(filter.values.begin(), filter.values.end(), [&](const Value& value) {
            // The inequality flips the result for a negated value. With {"!db", "db-m"} the name
            // "db-main" fails the first value but matches the second, so the filter holds. With no
            // filters at all, all_of is true and the secret matches.
            return matches(filter, value, secret, folded_texts) != value.negated;
        });
    });
}

}  // namespace quoravin::services::secretsmanager
