/*
 * Turns the JSON records of multi-region access points into routes, reply bodies and a lookup
 * index. A missing member or one of the wrong type leaves a route out, makes it inactive or gives
 * null in a reply, rather than throwing. The index is built from a whole state or derived from an
 * earlier index; both ways go through count(), so they agree as long as adding and taking out a
 * record mirror each other.
 */
#include "models/json/members.hpp"
#include "services/s3control/mrap/records.hpp"

#include <utility>

namespace quoravin::services::s3control::mrap {

namespace {

using nlohmann::json;

}  // namespace

bool active(const json& route) {
    if (!route.is_object()) return false;
    const auto dial = route.find("TrafficDialPercentage");
    // True for signed and unsigned integers but not for floating-point numbers, so 100.0 ends
    // here. The JSON library holds a parsed 100 as unsigned and one built from a C++ int as
    // signed, hence the two reads below.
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
    // A record that is not an object cannot show that it is finished, so it counts.
    if (!record.is_object()) return true;
    if (models::json::text_is(record, "Kind", client_kind)) return false;
    if (models::json::text_is(record, "Kind", operation_kind)) {
        return models::json::text_is(record, "RequestStatus", "IN_PROGRESS");
    }
    return true;
}

Index::Index(Snapshot state) : state_(std::move(state)) {
    for (const auto& [key, record] : (*state_)[models::s3control::Member::regional]) {
        if (record) count(key, *record, 1);
    }
}

Index::Index(Snapshot state, const Index& before)
    : state_(std::move(state)),
      texts_(before.texts_),
      pending_(before.pending_),
      live_(before.live_) {
    using models::s3control::Member;
    models::s3control::Records::diff(
        (*before.state_)[Member::regional], (*state_)[Member::regional],
        [&](const std::string& key, const models::s3control::Record* gone,
            const models::s3control::Record* now) {
            // The old record is taken out before the new one is added. In the other order, a
            // record that keeps its name "m" under the same key would lose the entry just added.
            if (gone && *gone) count(key, **gone, -1);
            if (now && *now) count(key, **now, 1);
        });
}

// Removal works out the entries again from the old record, so it must be given exactly the content
// that was added.
void Index::count(const std::string& key, const json& record, int sign) {
    const auto carry = [&](Carriers& carriers, const json& text) {
        auto entry = std::make_pair(text.get<std::string>(), key);
        if (sign > 0) {
            carriers.insert_or_assign(std::move(entry), true);
        } else {
            carriers.erase(entry);
        }
    };
    if (live(record)) live_ = sign > 0 ? live_ + 1 : live_ - 1;
    if (!record.is_object()) return;
    if (models::json::text_is(record, "Kind", mrap_kind)) {
        for (const char* member : {"Name", "Alias", "Arn"}) {
            const auto found = record.find(member);
            if (found != record.end() && found->is_string()) carry(texts_, *found);
        }
    } else if (models::json::text_is(record, "Kind", operation_kind) &&
               models::json::text_is(record, "RequestStatus", "IN_PROGRESS")) {
        const auto name = record.find("Name");
        if (name != record.end() && name->is_string()) carry(pending_, *name);
    }
}

std::optional<std::string> Index::first(const Carriers& carriers, std::string_view text) {
    // An empty key sorts before any other, so the search lands on the smallest key of the text:
    // with ("m", "arn:a") and ("m", "arn:b") it finds "arn:a". If no record carries the text, it
    // lands on a later text or the end, which the next line rules out.
    const auto found = carriers.lower_bound(std::make_pair(std::string(text), std::string()));
    if (found == carriers.end() || found->first.first != text) return std::nullopt;
    return found->first.second;
}

std::optional<std::string> Index::find(std::string_view identifier) const {
    return first(texts_, identifier);
}

bool Index::in_progress(std::string_view name) const { return first(pending_, name).has_value(); }

std::optional<json> Index::record(std::string_view identifier) const {
    const auto key = find(identifier);
    if (!key) return std::nullopt;
    const auto* found = state_->find(models::s3control::Member::regional, *key);
    if (!found) return std::nullopt;
    return *found;
}

}  // namespace quoravin::services::s3control::mrap
