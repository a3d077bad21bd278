#include "routes/efs/page.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::efs {

using nlohmann::json;

namespace {

constexpr std::size_t most_items = 100;

// Digits only, at most 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::string in_quotes(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::size_t page_size(const AwsRequest& request, const Paging& paging) {
    const auto text = request.query_value(paging.size);
    if (!text) return most_items;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const auto value = decimal(digits);
    if (!value) throw bad_request("Invalid " + std::string(paging.size));
    if (*value < 1 || *value > most_items) {
        throw bad_request(std::string(paging.size) + " must be 1 to 100");
    }
    return static_cast<std::size_t>(*value);
}

std::size_t start_offset(const std::string& received, std::string_view digest, std::size_t count,
                         const Paging& paging) {
    const std::string name(paging.marker);
    const auto text = models::base64::decode_url(received);
    if (!text || !models::utf8::valid(*text)) throw bad_request("Invalid " + name);
    const auto colon = text->find(':');
    if (colon == std::string::npos) throw bad_request("Invalid " + name);
    if (std::string_view(*text).substr(colon + 1) != digest) {
        throw bad_request(name + " belongs to another query");
    }
    const auto offset = decimal(std::string_view(*text).substr(0, colon));
    if (!offset) throw bad_request("Invalid " + name);
    if (*offset > count) throw bad_request("Expired " + name);
    return static_cast<std::size_t>(*offset);
}

}  // namespace

AwsError bad_request(std::string message) {
    return AwsError("BadRequest", std::move(message), 400);
}

const Paging& token_paging(const AwsRequest& request) {
    if (request.query_value(markers.size) || request.query_value(markers.marker)) return markers;
    return tokens;
}

std::string fingerprint(const AwsRequest& request, const Paging& paging) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [name, value] : request.query) {
        if (name == paging.marker || name == paging.size) continue;
        kept.emplace_back(name, value);
    }
    std::sort(kept.begin(), kept.end());
    std::string list = "[";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) list += ", ";
        list += "(" + in_quotes(kept[i].first) + ", " + in_quotes(kept[i].second) + ")";
    }
    list += "]";
    return std::string(request.region.name()) + ":" + request.method + ":" + request.path + ":" +
           list;
}

std::string marker(std::size_t offset, std::string_view digest) {
    return models::base64::encode_url(std::to_string(offset) + ":" + std::string(digest));
}

json page(const std::vector<json>& items, const AwsRequest& request, std::string_view key,
          const Paging& paging) {
    const auto size = page_size(request, paging);
    const auto digest = models::digest::sha256_hex(fingerprint(request, paging));
    const auto received = request.query_value(paging.marker);
    const auto offset = received ? start_offset(*received, digest, items.size(), paging) : 0;
    const auto end = std::min(items.size(), offset + size);
    json result = json::object();
    auto& listed = result[std::string(key)] = json::array();
    for (auto i = offset; i < end; ++i) listed.push_back(items[i]);
    if (received && paging.echo) result[std::string(paging.marker)] = *received;
    if (end < items.size()) result[std::string(paging.next)] = marker(end, digest);
    return result;
}

std::vector<std::string> strings(const json& body, std::string_view member) {
    const auto found = body.find(member);
    if (found == body.end() || !found->is_array()) throw bad_request("Expected string array");
    std::vector<std::string> out;
    for (const auto& element : *found) {
        if (!element.is_string()) throw bad_request("Expected string array");
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace quoravin::routes::efs
