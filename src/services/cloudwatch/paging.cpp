#include "services/cloudwatch/paging.hpp"

#include <limits>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/cloudwatch/input.hpp"

namespace quoravin::services::cloudwatch {

namespace {

using nlohmann::json;

std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The offset a token carries, once it is known to be this request's.
std::size_t token_offset(const json& token, const std::string& fingerprint) {
    if (!token.is_string()) throw invalid_value("NextToken");
    const auto bytes = models::base64::decode_url(token.get_ref<const std::string&>());
    if (!bytes) throw invalid_value("NextToken");
    json read;
    try {
        read = models::json::parse(*bytes);
    } catch (const std::exception&) {
        throw invalid_value("NextToken");
    }
    const bool shaped = read.is_array() && read.size() == 2 && read[0].is_string() &&
                        (read[1].is_number_unsigned() ||
                         (read[1].is_number_integer() && read[1].get<std::int64_t>() >= 0));
    if (!shaped) throw invalid_value("NextToken");
    if (read[0].get_ref<const std::string&>() != fingerprint) {
        throw invalid_value("NextToken does not match request");
    }
    const auto offset = read[1].get<std::uint64_t>();
    return offset > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max() / 2
                                                             : static_cast<std::size_t>(offset);
}

}  // namespace

std::string page_fingerprint(const json& input, std::string_view list) {
    json bound = json::array({std::string(list), input});
    if (bound[1].is_object()) bound[1].erase("NextToken");
    return models::digest::sha256_hex(compact(bound));
}

std::string page_token(const std::string& fingerprint, std::size_t offset) {
    return models::base64::encode_url(compact(json::array({fingerprint, offset})));
}

PageWindow page_window(const json& input, std::size_t total, std::string_view list,
                       std::size_t largest) {
    const auto fingerprint = page_fingerprint(input, list);
    PageWindow window;
    if (const json* token = member(input, "NextToken")) {
        window.offset = token_offset(*token, fingerprint);
    }
    std::int64_t size = static_cast<std::int64_t>(largest);
    if (const json* records = member(input, "MaxRecords")) {
        if (records->is_number_unsigned() &&
            records->get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            size = static_cast<std::int64_t>(records->get<std::uint64_t>());
        } else if (records->is_number_integer() && !records->is_number_unsigned()) {
            size = records->get<std::int64_t>();
        } else {
            throw invalid_value("MaxRecords");
        }
    }
    if (size < 1 || size > static_cast<std::int64_t>(largest) || window.offset > total) {
        throw invalid_value("Invalid page bounds");
    }
    window.size = static_cast<std::size_t>(size);
    if (window.offset + window.size < total) {
        window.next = page_token(fingerprint, window.offset + window.size);
    }
    return window;
}

json page(const json& input, json items, std::string_view list, std::size_t largest) {
    const auto window = page_window(input, items.size(), list, largest);
    json out = json::object();
    auto& all = items.get_ref<json::array_t&>();
    json::array_t kept(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(window.offset)),
                       std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(window.end(all.size()))));
    out[std::string(list)] = std::move(kept);
    if (window.next) out["NextToken"] = *window.next;
    return out;
}

}  // namespace quoravin::services::cloudwatch
