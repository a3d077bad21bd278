/*
 * Stores one value per lower-cased header name, joining repeats in order of arrival.
 */
#include "models/raw_call.hpp"

namespace quoravin::models::raw_call {
void RawCall::add_header(std::string_view name, std::string_view value) {
    auto key = models::request::ascii_lower(name);
    // try_emplace leaves an existing value alone. The first value is trimmed only when a second
    // arrives: " a " then "b" gives "a,b".
    auto [it, inserted] = headers.try_emplace(std::move(key), value);
    if (inserted) return;
    std::string joined(request::trim_space(it->second));
    joined += ',';
    joined += request::trim_space(value);
    it->second = std::move(joined);
}

std::optional<std::string_view> RawCall::header(std::string_view lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    // The view points into `headers`, so joining another value to this header invalidates it.
    return std::string_view(it->second);
}

}  // namespace quoravin::models::raw_call
