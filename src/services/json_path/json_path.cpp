/*
 * Turns JSONPath text into a list of steps, names or array indexes, and writes a value into a JSON
 * document along such a list. Parsing touches no document, so a path is rejected for its syntax
 * alone; writing accepts name steps only and works on a copy.
 */
#include "services/json_path/json_path.hpp"

#include <fmt/format.h>

#include "models/decimal.hpp"

namespace quoravin::services::json_path {

JsonPath JsonPath::parse(std::string_view path) {
    JsonPath parsed{std::string(path), {}, false};
    const auto fail = [&](std::string_view what) {
        return Error(fmt::format("invalid JSONPath '{}': {}", path, what));
    };
    std::size_t i = 0;
    // Tested before the single "$", which "$$" also starts with; the second "$" would otherwise
    // reach the loop and be refused as unexpected.
    if (path.starts_with("$$")) {
        parsed.context = true;
        i = 2;
    } else if (path.starts_with("$")) {
        i = 1;
    } else {
        throw Error(fmt::format("'{}' is not a JSONPath", path));
    }
    while (i < path.size()) {
        if (path[i] == '.') {
            // With no further "." or "[" the key runs to the end of the path. In "$.a[2]" the key
            // spans 2 to 3, giving "a", then index 2.
            const std::size_t end = std::min(path.find_first_of(".[", i + 1), path.size());
            if (end == i + 1) throw fail("empty key");
            parsed.steps.emplace_back(std::in_place_type<std::string>,
                                      path.substr(i + 1, end - i - 1));
            i = end;
        } else if (path[i] == '[') {
            const std::size_t close = path.find(']', i + 1);
            if (close == std::string_view::npos) throw fail("unclosed '['");
            const std::string_view content = path.substr(i + 1, close - i - 1);
            // The size check keeps a lone quote from counting as both ends. Quoted content may be
            // empty or hold dots, unlike a dotted key.
            if (content.size() >= 2 && content.front() == '\'' && content.back() == '\'') {
                parsed.steps.emplace_back(std::in_place_type<std::string>,
                                          content.substr(1, content.size() - 2));
            } else if (const auto index = models::decimal::parse_unsigned(content)) {
                parsed.steps.emplace_back(*index);
            } else {
                throw fail(fmt::format("bad index '{}'", content));
            }
            i = close + 1;
        } else {
            // Reached right after the root or a "]", as in "$a" or "$[0]b".
            throw fail(fmt::format("unexpected '{}'", path.substr(i)));
        }
    }
    return parsed;
}

nlohmann::json write_at(const nlohmann::json& target, std::span<const Step> steps,
                        nlohmann::json value) {
    if (steps.empty()) return value;
    nlohmann::json result = target;
    // Walks down in place rather than recursing, so a path of any length is safe.
    nlohmann::json* here = &result;
    for (const Step& step : steps) {
        const auto* name = std::get_if<std::string>(&step);
        if (!name) throw Error("cannot write into an array index");
        // A missing name was just inserted as null by the previous step, so absent levels become
        // objects: writing 1 at a, b into null gives {"a":{"b":1}}.
        if (here->is_null()) {
            *here = nlohmann::json::object();
        } else if (!here->is_object()) {
            throw Error(
                fmt::format("cannot add field '{}' to {}", *name,
                            here->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        }
        here = &(*here)[*name];
    }
    *here = std::move(value);
    return result;
}

}  // namespace quoravin::services::json_path
