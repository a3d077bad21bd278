#include "routes/gateway/raw_call.hpp"

#include "routes/protocol/query.hpp"

namespace quoravin::routes::gateway {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

bool visible_ascii(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

}  // namespace

RawCall RawCall::from_head(const server::HttpRequest& http) {
    RawCall call;
    call.method = http.method;
    call.path = std::string(http.path());
    call.query = protocol::query::decode_form(http.query());
    for (const auto& [name, value] : http.headers) {
        if (visible_ascii(value)) call.add_header(name, value);
    }
    return call;
}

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

}  // namespace quoravin::routes::gateway
