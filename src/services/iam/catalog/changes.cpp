/*
 * Turns the difference between two IAM states into one JSON text, and plays such a text back onto
 * a state. Writing walks the sections of both states in pairs and gathers what changed in each,
 * while reading parses the text, then walks the sections of the target state and looks each one up
 * by name under "put" and "remove". The two directions share nothing but the shape of the record,
 * so a change to what one writes needs the matching change in what the other reads.
 */
#include "services/iam/catalog/changes.hpp"

#include <exception>

#include "models/json/reader.hpp"

namespace quoravin::services::iam::catalog {

namespace {

using models::iam::UnreadableRecord;
using nlohmann::json;

// Entries of `after` that are new or differ from `before`'s go to `puts`, keys only `before`
// holds go to `removes`, in key order.
template <class S>
void section_changes(const S& before, const S& after, json& puts, json& removes) {
    using T = typename S::Entry;
    // A null `now` marks a removed key. A reported entry is still compared by value, so one that
    // was rewritten with equal content adds nothing to the record.
    after.changes_since(before, [&](const std::string& key, const std::shared_ptr<const T>& now) {
        if (!now) {
            removes.push_back(key);
            return;
        }
        const T* then = before.find(key);
        if (then == nullptr || !(*then == *now)) puts[key] = json(*now);
    });
}

// The key a JSON Pointer token names ("~1" is "/", "~0" is "~").
std::string pointer_key(std::string_view token) {
    std::string key;
    // A single pass from left to right, so a decoded character is not read again: "a~1b" gives
    // "a/b", and "~01" gives "~1" rather than "/". A "~" at the very end has nothing to pair with
    // and is kept.
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size()) {
            key += token[++i] == '1' ? '/' : '~';
        } else {
            key += token[i];
        }
    }
    return key;
}

// A policy's versions record names each of its members once; one whose text repeats a name
// does not read, and the policy falls back to its derived versions (its value becomes null).
// The parsed value alone cannot tell, since the last of the repeated members wins there.
void drop_repeated_versions(json& record, const std::vector<std::string>& repeated) {
    constexpr std::string_view under = "/put/policy_metadata/";
    for (const auto& pointer : repeated) {
        if (!std::string_view(pointer).starts_with(under)) continue;
        const std::string_view rest = std::string_view(pointer).substr(under.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view inner = rest.substr(slash);
        // For "/put/policy_metadata/a~1b/versions/v1", `rest` is "a~1b/versions/v1" and `inner` is
        // "/versions/v1", which matches. The closing slash in the second test keeps a member such
        // as "versions2" from matching.
        if (inner != "/versions" && !inner.starts_with("/versions/")) continue;
        // Decoding waits until the token is cut out, because a key that itself holds "/" would
        // otherwise be split in the wrong place.
        json& entry = record["put"]["policy_metadata"][pointer_key(rest.substr(0, slash))];
        if (entry.is_object()) entry["versions"] = nullptr;
    }
}

}  // namespace

std::string change_record(const IamState& before, const IamState& after) {
    json puts = json::object();
    json removes = json::object();
    visit_section_pairs(before, after, [&](const char* name, const auto& old, const auto& now) {
        json put = json::object();
        json removed = json::array();
        section_changes(old, now, put, removed);
        // Sections without changes are left out, so the two outer objects are empty exactly when
        // nothing changed.
        if (!put.empty()) puts[name] = std::move(put);
        if (!removed.empty()) removes[name] = std::move(removed);
    });
    if (puts.empty() && removes.empty()) return {};
    json record = json::object();
    if (!puts.empty()) record["put"] = std::move(puts);
    if (!removes.empty()) record["remove"] = std::move(removes);
    return record.dump();
}

void apply_change_record(IamState& state, std::string_view text) {
    json record;
    std::vector<std::string> repeated;
    try {
        models::json::ReadOptions options;
        options.repeated_members = &repeated;
        record = models::json::parse(text, options);
        // Stays inside the try because indexing a record of the wrong shape, such as a
        // "policy_metadata" that is a list, makes the JSON library throw, and that too must
        // surface as UnreadableRecord.
        if (!repeated.empty()) drop_repeated_versions(record, repeated);
    } catch (const std::exception& error) {
        throw UnreadableRecord(std::string("change record is not JSON: ") + error.what());
    }
    if (!record.is_object()) throw UnreadableRecord("change record is not an object");
    // Both members are optional: an absent one gives null, while one that is present but of
    // another type, JSON null included, throws. The pointer leads into `record`, which must stay
    // unmodified while it is used.
    const auto member = [&](const char* name) -> const json* {
        const auto found = record.find(name);
        if (found == record.end()) return nullptr;
        if (!found->is_object())
            throw UnreadableRecord(std::string("change record member is not an object: ") + name);
        return &*found;
    };
    const json* puts = member("put");
    const json* removes = member("remove");
    std::size_t known = 0;
    visit_sections(state, [&](const char* name, auto& section) {
        using Entry = typename std::decay_t<decltype(section)>::Entry;
        if (puts != nullptr) {
            if (const auto found = puts->find(name); found != puts->end()) {
                ++known;
                if (!found->is_object())
                    throw UnreadableRecord(std::string("changed section is not an object: ") +
                                           name);
                for (const auto& [key, value] : found->items()) {
                    section.put(key, entry_from_json<Entry>(value));
                }
            }
        }
        if (removes != nullptr) {
            // Removals run after the puts of the same section, so a key named in both ends up
            // absent.
            if (const auto found = removes->find(name); found != removes->end()) {
                ++known;
                if (!found->is_array())
                    throw UnreadableRecord(std::string("removed keys are not a list: ") + name);
                for (const auto& key : *found) {
                    if (!key.is_string()) throw UnreadableRecord("removed key is not text");
                    section.erase(key.get_ref<const std::string&>());
                }
            }
        }
    });
    // A section counts once for each member that names it. If "put" names two sections and
    // "remove" one, `named` is 3, and one unmatched name leaves `known` at 2. This runs after the
    // known sections were applied, so a caller that catches the throw holds a state that may
    // already have changed.
    const std::size_t named = (puts ? puts->size() : 0) + (removes ? removes->size() : 0);
    if (known != named) throw UnreadableRecord("change record names an unknown section");
}

}  // namespace quoravin::services::iam::catalog
