#include "services/s3control/mrap/records.hpp"

#include <utility>

namespace quoravin::services::s3control::mrap {

namespace {

using nlohmann::json;

bool text_member_is(const json& record, std::string_view name, std::string_view value) {
    const auto found = record.find(name);
    return found != record.end() && found->is_string() &&
           found->get_ref<const std::string&>() == value;
}

}  // namespace

bool active(const json& route) {
    if (!route.is_object()) return false;
    const auto dial = route.find("TrafficDialPercentage");
    if (dial == route.end() || !dial->is_number_integer()) return false;
    return dial->is_number_unsigned() ? dial->get<std::uint64_t>() == 100
                                      : dial->get<std::int64_t>() == 100;
}

std::vector<Route> routes(const json& record) {
    std::vector<Route> out;
    if (!record.is_object()) return out;
    const auto found = record.find("Routes");
    if (found == record.end() || !found->is_array()) return out;
    for (const auto& route : *found) {
        if (!route.is_object()) continue;
        const auto bucket = route.find("Bucket");
        const auto region = route.find("Region");
        if (bucket == route.end() || !bucket->is_string() || region == route.end() ||
            !region->is_string()) {
            continue;
        }
        out.push_back(Route{bucket->get<std::string>(), region->get<std::string>(), active(route)});
    }
    return out;
}

json report(const json& record) {
    json out = json::object();
    for (const char* copied :
         {"Name", "Alias", "CreatedAt", "PublicAccessBlock", "Status", "Regions"}) {
        const auto found = record.is_object() ? record.find(copied) : record.end();
        out[copied] = found == record.end() ? json() : *found;
    }
    return out;
}

bool live(const json& record) {
    if (!record.is_object()) return true;
    if (text_member_is(record, "Kind", client_kind)) return false;
    if (text_member_is(record, "Kind", operation_kind)) {
        return text_member_is(record, "RequestStatus", "IN_PROGRESS");
    }
    return true;
}

Index::Index(Snapshot state) : state_(std::move(state)) {
    for (const auto& [key, record] : (*state_)[models::s3control::Member::regional]) {
        if (!record) continue;
        if (live(*record)) ++live_;
        if (!record->is_object() || !text_member_is(*record, "Kind", mrap_kind)) continue;
        for (const char* member : {"Name", "Alias", "Arn"}) {
            const auto found = record->find(member);
            if (found == record->end() || !found->is_string()) continue;
            // Keys are visited in order: the first record keeps a text.
            keys_.emplace(found->get<std::string>(), key);
        }
    }
}

std::optional<std::string> Index::find(std::string_view identifier) const {
    const auto found = keys_.find(identifier);
    if (found == keys_.end()) return std::nullopt;
    return found->second;
}

std::optional<json> Index::record(std::string_view identifier) const {
    const auto key = find(identifier);
    if (!key) return std::nullopt;
    const auto* found = state_->find(models::s3control::Member::regional, *key);
    if (!found) return std::nullopt;
    return *found;
}

}  // namespace quoravin::services::s3control::mrap
