#include "services/logs/paging.hpp"

#include "models/aws/paging.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"
#include "services/logs/names.hpp"

namespace quoravin::services::logs {

namespace {

namespace shared = models::aws::paging;

const shared::Refusals& refusals() {
    static const shared::Refusals texts{
        invalid_parameter("Invalid pagination token"),
        invalid_parameter("Pagination token expired or belongs to another query"),
        invalid_parameter("Pagination offset no longer exists"), invalid_parameter("Invalid limit"),
        true};
    return texts;
}

shared::Scope bound(std::string_view scope, std::int64_t now) {
    return {std::string(scope), {}, now, token_lifetime_ms};
}

}  // namespace

std::string scope(std::string_view region, std::string_view operation, const nlohmann::json& body) {
    return shared::scope_of({std::string(region), std::string(operation),
                             shared::without(body, {"nextToken", "limit", "startFromHead"})});
}

std::string make_token(std::string_view scope, nlohmann::json position, std::int64_t now) {
    return shared::issue(bound(scope, now), position);
}

nlohmann::json decode_token(std::string_view token, std::string_view scope, std::int64_t now) {
    auto position = shared::read(token, bound(scope, now), refusals());
    if (!position.is_object()) throw refusals().malformed;
    return position;
}

std::tuple<std::int64_t, std::int64_t, std::uint64_t> decode_key(const nlohmann::json& cursor) {
    if (!cursor.is_array() || cursor.size() < 3 || !models::json::integer_of(cursor[0]) ||
        !models::json::integer_of(cursor[1]) || !cursor[2].is_number_integer() ||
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
    if (limit && (*limit < 1 || *limit > maximum)) throw refusals().size;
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
        if (offset > count) throw refusals().past_end;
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
