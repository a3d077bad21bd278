/*
 * Converts the SES catalog between its JSON document and in-memory regions, and keeps each
 * region's message index in step with its message list. Loading runs from `load_catalog` through
 * `region_from_json`, which replays the stored messages through `push_message`, so the index is
 * rebuilt rather than read; `document` walks the same structure outward. Readers throw a plain
 * exception at the first wrong shape, and `load_catalog` turns it into one service error. Index
 * entries hold running totals that start from the retired ones, so those totals must be set before
 * the first message is added, and `entries` and `messages` must match position by position.
 */
#include "services/ses/state.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>

#include "models/error.hpp"
#include "models/json/members.hpp"

namespace quoravin::services::ses {

// Counts bytes of the name plus the compact dump: name "a" with {"Subject":"Hi"} counts 1 + 16 =
// 17. Loading and the template handler must measure alike, or the region's running total drifts
// from its records.
std::size_t template_bytes(const std::string& name, const nlohmann::json& value) {
    return name.size() + value.dump().size();
}

namespace {

using nlohmann::json;

[[noreturn]] void unreadable(const std::string& what) {
    throw std::runtime_error("SES catalog: " + what);
}

// The members of `value`, an object or an array of the members' values in `names`' order.
// Required members must be there; absent optional ones read as null.
template <std::size_t N>
std::array<json, N> members(const json& value, const std::array<const char*, N>& names,
                            const std::array<bool, N>& required, std::size_t shortest = N) {
    // Slots start as null, so an array shorter than N leaves its trailing slots reading like
    // absent optional members. The array form is checked by length alone; `required` applies to
    // objects, and a null in an array is left to whoever reads that slot.
    std::array<json, N> out;
    if (value.is_array()) {
        if (value.size() < shortest || value.size() > N) unreadable("an array of the wrong length");
        for (std::size_t i = 0; i < value.size(); ++i) out[i] = value[i];
        return out;
    }
    if (!value.is_object()) unreadable("neither an object nor an array");
    for (std::size_t i = 0; i < N; ++i) {
        const auto found = value.find(names[i]);
        if (found != value.end()) {
            out[i] = *found;
        } else if (required[i]) {
            unreadable(std::string("missing member ") + names[i]);
        }
    }
    return out;
}

std::string text_of(const json& value) {
    if (!value.is_string()) unreadable("a text member that is not text");
    return value.get<std::string>();
}

// Null covers both an absent optional member and one written as null, since `members` tests only
// that a required key is present. "verified": null therefore reads as the fallback.
bool flag_of(const json& value, bool otherwise) {
    if (value.is_null()) return otherwise;
    if (!value.is_boolean()) unreadable("a flag that is not a boolean");
    return value.get<bool>();
}

// Mirrors `to_json`, which writes an unset optional as null, so unset survives a round trip and
// stays distinct from an empty text.
std::optional<std::string> stored_optional_text(const json& value) {
    if (value.is_null()) return std::nullopt;
    return text_of(value);
}

std::map<std::string, std::string> text_map(const json& value) {
    if (!value.is_object()) unreadable("a map that is not an object");
    std::map<std::string, std::string> out;
    for (const auto& [key, item] : value.items()) out.emplace(key, text_of(item));
    return out;
}

Records<json> json_map(const json& value) {
    if (!value.is_object()) unreadable("a map that is not an object");
    Records<json> out;
    for (const auto& [key, item] : value.items())
        out.emplace(key, std::make_shared<const json>(item));
    return out;
}

// Keeps the array's order, which the messages depend on: their totals and time searches run in
// list order.
std::vector<std::shared_ptr<const json>> json_list(const json& value) {
    if (!value.is_array()) unreadable("a list that is not an array");
    std::vector<std::shared_ptr<const json>> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(std::make_shared<const json>(item));
    return out;
}

// Starts from an empty object because a default json is null, which `json_map` would refuse when
// the document is read back.
json map_value(const Records<json>& records) {
    auto out = json::object();
    for (const auto& [key, value] : records) out[key] = *value;
    return out;
}

template <class List>
json list_value(const List& list) {
    auto out = json::array();
    for (const auto& value : list) out.push_back(*value);
    return out;
}

// The order is a contract twice over: it fixes the positions of the array form and the `m[...]`
// numbers in `identity_from_json`. Inserting a name in the middle would shift both. The identity
// reader passes no `shortest`, so an array must hold exactly 14 values, and a longer list here
// would refuse those.
constexpr std::array<const char*, 14> identity_names = {"name",
                                                        "verified",
                                                        "token",
                                                        "dkim",
                                                        "tokens",
                                                        "mail_from",
                                                        "behavior",
                                                        "feedback",
                                                        "mail_from_verified",
                                                        "dkim_verified",
                                                        "tags",
                                                        "policies",
                                                        "notifications",
                                                        "configuration_set"};
// Runs parallel to `identity_names`. The optional positions are 5, 8, 9 and 13: "mail_from",
// "mail_from_verified", "dkim_verified" and "configuration_set".
constexpr std::array<bool, 14> identity_required = {true, true,  true,  true, true, false, true,
                                                    true, false, false, true, true, true,  false};

// "retired" stands last so that an array of seven values, one without it, still lines up; the
// reader passes 7 as the shortest length for this.
constexpr std::array<const char*, 8> region_names = {
    "identities", "templates", "configuration_sets", "suppression",
    "messages",   "events",    "sending_disabled",   "retired"};

std::uint64_t count_of(const json& value, const char* name) {
    const auto found = value.find(name);
    // The parser stores non-negative integers as unsigned, so 3 passes while -1 and 3.0 are
    // refused.
    if (found == value.end() || !found->is_number_unsigned()) unreadable("a retired count");
    return found->get<std::uint64_t>();
}

RegionState region_from_json(const json& value) {
    const auto m =
        members(value, region_names, {true, true, true, true, true, true, true, false}, 7);
    RegionState region;
    if (!m[0].is_object()) unreadable("identities that are not an object");
    for (const auto& [name, item] : m[0].items()) {
        region.identities.emplace(name, std::make_shared<const Identity>(identity_from_json(item)));
    }
    region.templates = json_map(m[1]);
    // The document does not carry this sum, so it is recomputed from the records just read.
    for (const auto& [name, record] : region.templates)
        region.template_bytes += template_bytes(name, *record);
    region.configuration_sets = json_map(m[2]);
    region.suppression = json_map(m[3]);
    // Must come before the messages are pushed, because the first entry starts from `retired`.
    // With 5 retired attempts, a first message to two recipients gets the total 7; set afterwards,
    // it would have got 2.
    if (!m[7].is_null()) {
        if (!m[7].is_object()) unreadable("retired totals that are not an object");
        region.index.retired.recipients = count_of(m[7], "attempts");
        region.index.retired.bounces = count_of(m[7], "bounces");
        region.index.retired.complaints = count_of(m[7], "complaints");
    }
    for (auto& message : json_list(m[4])) region.push_message(std::move(message));
    region.events = json_list(m[5]);
    if (!m[6].is_boolean()) unreadable("sending_disabled that is not a boolean");
    region.sending_disabled = m[6].get<bool>();
    return region;
}

double record_time(const json& record) {
    const auto found = record.is_object() ? record.find("Timestamp") : record.end();
    return record.is_object() && found != record.end() && found->is_number() ? found->get<double>()
                                                                             : 0.0;
}

}  // namespace

void MessageIndex::add(const json& record) {
    // Begins as a copy of the totals so far and adds this record's share, so each entry is
    // cumulative. The copied time belongs to the previous message and is overwritten next.
    Entry entry = totals();
    entry.time = record_time(record);
    const auto recipients = record.is_object() ? record.find("Recipients") : record.end();
    if (record.is_object() && recipients != record.end() && recipients->is_array())
        entry.recipients += recipients->size();
    const auto* outcome = models::json::text_member(record, "Outcome");
    if (outcome != nullptr && *outcome == "Bounce") ++entry.bounces;
    if (outcome != nullptr && *outcome == "Complaint") ++entry.complaints;
    entries.push_back(entry);
    if (const auto* id = models::json::text_member(record, "MessageId")) ids.insert(*id);
}

// Needs the dropped records to find their identifiers, so it must run before `messages` is
// shortened. The surviving totals need no correction, since an entry never includes later
// messages.
void MessageIndex::truncate(std::size_t size,
                            const std::deque<std::shared_ptr<const json>>& records) {
    for (std::size_t i = size; i < records.size() && i < entries.size(); ++i) {
        if (const auto* id = models::json::text_member(*records[i], "MessageId")) ids.erase(*id);
    }
    if (size < entries.size()) entries.resize(size);
}

// Subtracts the total just before the window from the last total. Take times 10, 20, 20, 30 with
// totals 3, 5, 6, 10 and 1 retired: strictly after 20 gives 10 - 6 = 4, inclusive gives 10 - 3 =
// 7, and after 5 gives 10 - 1 = 9. Both searches need times that never decrease along the list.
std::uint64_t MessageIndex::recipients_since(double after, bool inclusive) const {
    const auto first =
        inclusive
            ? std::lower_bound(entries.begin(), entries.end(), after,
                               [](const Entry& entry, double time) { return entry.time < time; })
            : std::upper_bound(entries.begin(), entries.end(), after,
                               [](double time, const Entry& entry) { return time < entry.time; });
    if (first == entries.end()) return 0;
    const auto before =
        first == entries.begin() ? retired.recipients : std::prev(first)->recipients;
    return entries.back().recipients - before;
}

// A message exactly at `before` is not counted: times 10, 20, 20 with `before` 20 give 1. The
// result has the form of the `count` that `retire_messages` takes.
std::size_t MessageIndex::older_than(double before) const {
    return static_cast<std::size_t>(
        std::lower_bound(entries.begin(), entries.end(), before,
                         [](const Entry& entry, double time) { return entry.time < time; }) -
        entries.begin());
}

void RegionState::push_message(std::shared_ptr<const json> record) {
    // Indexed first, because the next line moves the pointer away.
    index.add(*record);
    messages.push_back(std::move(record));
}

std::vector<std::shared_ptr<const json>> RegionState::retire_messages(std::size_t count) {
    count = std::min(count, messages.size());
    std::vector<std::shared_ptr<const json>> out(
        messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(count));
    // Leaves before `count - 1` below could wrap around at zero.
    if (count == 0) return out;
    // The last leaving entry already sums everything through it, so it becomes the new baseline
    // and the kept entries stay untouched. Retiring two of totals 3, 5, 9 sets the baseline to 5,
    // and the remaining message still counts 9 - 5 = 4.
    index.retired = index.entries[count - 1];
    for (const auto& record : out) {
        if (const auto* id = models::json::text_member(*record, "MessageId")) index.ids.erase(*id);
    }
    index.entries.erase(index.entries.begin(),
                        index.entries.begin() + static_cast<std::ptrdiff_t>(count));
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

// Expects the records `retire_messages` answered, in the same order, and the `retired` value from
// before that call. Messages pushed in between are fine, as their totals continued from the
// retired ones.
void RegionState::restore_messages(const std::vector<std::shared_ptr<const json>>& records,
                                   MessageIndex::Entry retired_before) {
    // The kept entries hold all-time totals already; the restored ones are rebuilt from the
    // totals before them.
    MessageIndex front;
    front.retired = retired_before;
    for (const auto& record : records) front.add(*record);
    index.entries.insert(index.entries.begin(), front.entries.begin(), front.entries.end());
    index.ids.insert(front.ids.begin(), front.ids.end());
    index.retired = retired_before;
    messages.insert(messages.begin(), records.begin(), records.end());
}

void RegionState::truncate_messages(std::size_t size) {
    if (size >= messages.size()) return;
    index.truncate(size, messages);
    messages.resize(size);
}

// The view points into `name`, so it lasts only as long as that string is alive and unchanged. A
// name ending in '@' gives an empty view.
std::string_view Identity::domain() const {
    const auto at = name.rfind('@');
    return at == std::string::npos ? std::string_view(name) : std::string_view(name).substr(at + 1);
}

json to_json(const Identity& identity) {
    json out = json::object();
    out["name"] = identity.name;
    out["verified"] = identity.verified;
    out["token"] = identity.token;
    out["dkim"] = identity.dkim;
    out["tokens"] = identity.tokens;
    out["mail_from"] = identity.mail_from ? json(*identity.mail_from) : json(nullptr);
    out["behavior"] = identity.behavior;
    out["feedback"] = identity.feedback;
    out["mail_from_verified"] = identity.mail_from_verified;
    out["dkim_verified"] = identity.dkim_verified;
    out["tags"] = identity.tags;
    out["policies"] = identity.policies;
    out["notifications"] = identity.notifications;
    out["configuration_set"] =
        identity.configuration_set ? json(*identity.configuration_set) : json(nullptr);
    return out;
}

// The fallback for flags is false even where the struct's default is true: a null "dkim" or
// "feedback" reads as false.
Identity identity_from_json(const json& value) {
    const auto m = members(value, identity_names, identity_required);
    Identity identity;
    identity.name = text_of(m[0]);
    identity.verified = flag_of(m[1], false);
    identity.token = text_of(m[2]);
    identity.dkim = flag_of(m[3], false);
    if (!m[4].is_array()) unreadable("DKIM tokens that are not a list");
    for (const auto& token : m[4]) identity.tokens.push_back(text_of(token));
    identity.mail_from = stored_optional_text(m[5]);
    identity.behavior = text_of(m[6]);
    identity.feedback = flag_of(m[7], false);
    identity.mail_from_verified = flag_of(m[8], false);
    identity.dkim_verified = flag_of(m[9], false);
    identity.tags = text_map(m[10]);
    identity.policies = text_map(m[11]);
    identity.notifications = text_map(m[12]);
    identity.configuration_set = stored_optional_text(m[13]);
    return identity;
}

json region_document(const RegionState& region) {
    json identities = json::object();
    for (const auto& [name, identity] : region.identities) identities[name] = to_json(*identity);
    json out = json::object();
    out["identities"] = std::move(identities);
    out["templates"] = map_value(region.templates);
    out["configuration_sets"] = map_value(region.configuration_sets);
    out["suppression"] = map_value(region.suppression);
    out["messages"] = list_value(region.messages);
    out["events"] = list_value(region.events);
    out["sending_disabled"] = region.sending_disabled;
    const auto& retired = region.index.retired;
    // Left out when all three are zero, which the loader reads back as zeros. Otherwise all three
    // are written, since `count_of` refuses a missing one; `recipients` is stored under
    // "attempts".
    if (retired.recipients != 0 || retired.bounces != 0 || retired.complaints != 0) {
        out["retired"] = {{"attempts", retired.recipients},
                          {"bounces", retired.bounces},
                          {"complaints", retired.complaints}};
    }
    return out;
}

json document(const Catalog& catalog) {
    json regions = json::object();
    for (const auto& [name, region] : catalog.regions) regions[name] = region_document(region);
    return json{{"regions", std::move(regions)}};
}

Catalog load_catalog(const json& document, const std::vector<std::string>& repeated) {
    try {
        // A parsed object holds one value per key, so a repetition cannot be seen in `document`
        // and has to be reported by the caller.
        if (!repeated.empty()) unreadable("a member given twice");
        const auto top = members(document, std::array<const char*, 1>{"regions"}, {true});
        if (!top[0].is_object()) unreadable("regions that are not an object");
        // Filled locally and returned only when complete, so a bad region leaves no half-loaded
        // catalog behind.
        Catalog catalog;
        for (const auto& [name, region] : top[0].items()) {
            catalog.regions.emplace(name, region_from_json(region));
        }
        return catalog;
    } catch (const std::exception&) {
        // Drops the specific reason: callers get this one error whichever reader failed.
        throw AwsError("InternalFailure", "SES catalog is corrupt", 500);
    }
}

}  // namespace quoravin::services::ses
