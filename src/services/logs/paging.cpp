#include "services/logs/paging.hpp"

#include <limits>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/logs/names.hpp"

namespace quoravin::services::logs {

namespace {


bool signed_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return value.is_number_integer();
}

}  // namespace

std::string scope(std::string_view region, std::string_view operation, const nlohmann::json& body) {
    auto members = body;
    if (members.is_object()) {
        members.erase("nextToken");
        members.erase("limit");
        members.erase("startFromHead");
    }
    const nlohmann::json listing = {std::string(region), std::string(operation),
                                    std::move(members)};
    return models::digest::sha256_hex(listing.dump());
}

std::string make_token(std::string_view scope, nlohmann::json position, std::int64_t now) {
    position["scope"] = std::string(scope);
    position["expires"] = now > std::numeric_limits<std::int64_t>::max() - token_lifetime_ms
                              ? std::numeric_limits<std::int64_t>::max()
                              : now + token_lifetime_ms;
    return models::base64::encode_url(position.dump());
}

nlohmann::json decode_token(std::string_view token, std::string_view scope, std::int64_t now) {
    const auto bytes = models::base64::decode_url(token);
    if (!bytes) throw invalid_parameter("Invalid pagination token");
    nlohmann::json fields;
    try {
        fields = models::json::parse(*bytes);
    } catch (const std::exception&) {
        throw invalid_parameter("Invalid pagination token");
    }
    const auto foreign = invalid_parameter("Pagination token expired or belongs to another query");
    if (!fields.is_object()) throw foreign;
    const auto issued = fields.find("scope");
    if (issued == fields.end() || !issued->is_string() ||
        issued->get_ref<const std::string&>() != scope) {
        throw foreign;
    }
    const auto expires = fields.find("expires");
    if (expires == fields.end() || !signed_integer(*expires) ||
        expires->get<std::int64_t>() < now) {
        throw foreign;
    }
    return fields;
}

std::tuple<std::int64_t, std::int64_t, std::uint64_t> decode_key(const nlohmann::json& cursor) {
    if (!cursor.is_array() || cursor.size() < 3 || !signed_integer(cursor[0]) ||
        !signed_integer(cursor[1]) || !cursor[2].is_number_integer() ||
        (!cursor[2].is_number_unsigned() && cursor[2].get<std::int64_t>() < 0)) {
        throw invalid_parameter("Invalid pagination cursor");
    }
    return {cursor[0].get<std::int64_t>(), cursor[1].get<std::int64_t>(),
            cursor[2].get<std::uint64_t>()};
}

nlohmann::json list_page(std::size_t count, const std::function<nlohmann::json(std::size_t)>& item,
                         const Input& input,
                         std::string_view member, std::uint64_t maximum, std::string_view region,
                         std::string_view operation, std::int64_t now) {
    const auto limit = input.integer("limit");
    if (limit && (*limit < 1 || *limit > maximum)) throw invalid_parameter("Invalid limit");
    const std::uint64_t size = limit.value_or(maximum);
    const auto listing = scope(region, operation, input.body());
    std::uint64_t offset = 0;
    if (const auto token = input.text("nextToken")) {
        const auto fields = decode_token(*token, listing, now);
        const auto found = fields.find("offset");
        if (found == fields.end() || !found->is_number_integer() ||
            (!found->is_number_unsigned() && found->get<std::int64_t>() < 0)) {
            throw invalid_parameter("Invalid pagination offset");
        }
        offset = found->get<std::uint64_t>();
        if (offset > count) throw invalid_parameter("Pagination offset no longer exists");
    }
    const std::uint64_t end = std::min<std::uint64_t>(offset + size, count);
    auto page = nlohmann::json::array();
    for (auto index = offset; index < end; ++index) page.push_back(item(index));
    nlohmann::json out = nlohmann::json::object();
    out[std::string(member)] = std::move(page);
    if (offset + size < count) {
        out["nextToken"] = make_token(listing, {{"offset", offset + size}}, now);
    }
    return out;
}

}  // namespace quoravin::services::logs
