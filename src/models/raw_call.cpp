#include "models/raw_call.hpp"

namespace quoravin::models::raw_call {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

}  // namespace

void RawCall::add_header(std::string_view name, std::string_view value) {
    auto key = models::request::ascii_lower(name);
    auto [it, inserted] = headers.try_emplace(std::move(key), value);
    if (inserted) return;
    std::string joined(trim(it->second));
    joined += ',';
    joined += trim(value);
    it->second = std::move(joined);
}

std::optional<std::string_view> RawCall::header(std::string_view lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return std::string_view(it->second);
}

}  // namespace quoravin::models::raw_call
