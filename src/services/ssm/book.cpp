/*
 * Turns the parameter state into JSON and back, and undoes changes to it. Change writes straight
 * to the state and keeps in replaced_ what each key held before; record_text compares the two to
 * write only the difference, and replay applies it to a state that stands where the change began.
 * The full document goes out through document and comes in through load, which checks each
 * parameter before the indexes are built. by_key_ is a second view that follows the state only
 * when refresh or reset runs.
 */
#include "services/ssm/book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include "services/ssm/rules.hpp"

namespace quoravin::services::ssm {

namespace {

using nlohmann::json;

constexpr std::string_view sealed_prefix = "quoravin:v1:";

// corrupt() is for JSON whose shape does not read, invariants() for a parameter that reads but
// breaks a rule. settings_corrupt() belongs to load; replay answers corrupt() for bad settings
// too.
AwsError corrupt() { return AwsError::internal("Parameter catalog is corrupt"); }
AwsError invariants() { return AwsError::internal("Parameter catalog invariants are invalid"); }
AwsError settings_corrupt() { return AwsError::internal("Parameter settings catalog is corrupt"); }

// The id a parameter's bytes are counted under.
std::string size_id(const Key& key) { return key.first + '\n' + key.second; }

// [region, name] of a document or record pair.
Key key_of(const json& pair) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        throw corrupt();
    }
    return {pair[0].get<std::string>(), pair[1].get<std::string>()};
}

// A region may default to the intelligent tier, but check_version accepts only standard or
// advanced on a version, so the two tests are not interchangeable.
bool valid_tier_setting(std::string_view tier) {
    return tier == standard_tier || tier == advanced_tier || tier == intelligent_tier;
}

// `key` is the number the version is filed under and must repeat its own number: key 3 holding
// version 4 is refused.
void check_version(std::uint64_t key, const Version& version) {
    const bool kind_ok = version.kind == string_kind || version.kind == string_list_kind ||
                         version.kind == secure_kind;
    const bool tier_ok = version.tier == standard_tier || version.tier == advanced_tier;
    // With the largest 64-bit value refused, one more than a stored number still fits. nlohmann
    // writes NaN and infinity as null, so such times would not read back.
    if (key != version.number || version.number < 1 ||
        version.number == std::numeric_limits<std::uint64_t>::max() || !kind_ok || !tier_ok ||
        !std::isfinite(version.modified) || (version.expires && !std::isfinite(*version.expires))) {
        throw invariants();
    }
    try {
        parse_policies(version.policies.dump());
    } catch (const AwsError&) {
        throw invariants();
    }
    // `expires` repeats what the policies say and must agree exactly; a version without it passes
    // only if its policies yield none.
    if (expiration(version.policies) != version.expires) throw invariants();
    if (version.kind == secure_kind &&
        (version.value.size() < 12 || !version.value.starts_with(sealed_prefix))) {
        throw invariants();
    }
}

template <class K, class V>
models::PersistentMap<K, V> sorted_map(std::vector<std::pair<K, V>> entries) {
    // from_sorted takes entries already in order. Equal keys are not merged, but the index keys
    // built below hold both region and name, which keeps them distinct.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return models::PersistentMap<K, V>::from_sorted(std::move(entries));
}

// The state of checked parameters in key order (no key twice): every index built in one pass.
State built(std::vector<std::pair<Key, ParameterPtr>> parameters) {
    // These need their own sort: if /a expires at 20 and /b at 10, the key order is /a, /b and the
    // expiry order /b, /a.
    std::vector<std::pair<ChildKey, ParameterPtr>> children;
    std::vector<std::pair<SpellingKey, bool>> spellings;
    std::vector<std::pair<ExpiryKey, bool>> expiring;
    std::map<std::string, TierCounts> counts;
    // Must finish before `parameters` is moved into the state below, as keys and pointers are read
    // from it.
    for (const auto& [key, parameter] : parameters) {
        const auto& [region, name] = key;
        children.emplace_back(ChildKey{region, std::string(parent_of(name)), name}, parameter);
        spellings.emplace_back(SpellingKey{region, std::string(unslashed(name)), name}, true);
        // Expiry and tier come from the latest version alone, so a parameter counts once in its
        // region however many versions it holds.
        const auto& latest = parameter->latest();
        if (latest.expires) expiring.emplace_back(ExpiryKey{*latest.expires, region, name}, true);
        auto& tiers = counts[region];
        // The conditional picks the field itself, so the increment lands in `tiers`, not in a
        // copy.
        ++(latest.tier == advanced_tier ? tiers.advanced : tiers.standard);
    }
    State state;
    state.parameters = models::PersistentMap<Key, ParameterPtr>::from_sorted(std::move(parameters));
    state.children = sorted_map(std::move(children));
    state.spellings = sorted_map(std::move(spellings));
    state.expiring = sorted_map(std::move(expiring));
    state.counts =
        models::PersistentMap<std::string, TierCounts>::from_sorted({counts.begin(), counts.end()});
    return state;
}

}  // namespace

void check_invariants(const Key& key, const Parameter& parameter, const std::string& account) {
    const auto& [region, name] = key;
    if (parameter.name != name || parameter.arn != parameter_arn(region, account, name)) {
        throw invariants();
    }
    try {
        validate_name(name, parameter.arn.size());
    } catch (const AwsError&) {
        throw invariants();
    }
    // built reads latest() of each parameter, so one with no versions must not get through.
    if (parameter.versions.empty() || parameter.versions.size() > max_versions) throw invariants();
    for (const auto& [number, version] : parameter.versions) check_version(number, *version);
    // A label may only point at a version that is present, so whoever erases a version must also
    // move or drop its labels.
    for (const auto& [label, number] : parameter.labels) {
        if (!parameter.versions.contains(number)) throw invariants();
    }
}

void Change::put(const Key& key, ParameterPtr parameter) {
    const auto* current = state_.find(key);
    const ParameterPtr before = current ? *current : nullptr;
    // Compares pointers, not contents: an equal parameter in a new allocation still counts as a
    // change. Removing a missing key is null against null and stops here.
    if (before == parameter) return;
    // try_emplace keeps the first entry: after puts of B and then C over A, A stays recorded, so
    // rollback returns to the state before the whole change.
    replaced_.parameters.try_emplace(key, before);
    if (!before || !parameter || before->tags != parameter->tags) configuration_ = true;
    state_.set(key, std::move(parameter));
}

void Change::setting(const std::string& region, std::optional<std::string> tier) {
    const auto* current = state_.settings.find(region);
    const auto before = current ? std::optional<std::string>(*current) : std::nullopt;
    if (before == tier) return;
    replaced_.settings.try_emplace(region, before);
    configuration_ = true;
    state_.set_setting(region, std::move(tier));
}

// Uses the static restore, which leaves by_key_ alone: that map is written by refresh and reset,
// not by put.
void Change::rollback() { Book::restore(state_, take()); }

std::string Change::record_text() const {
    json parameters = json::array();
    for (const auto& [key, before] : replaced_.parameters) {
        const auto* current = state_.find(key);
        // Stays null for a parameter that is gone, which replay takes as a removal.
        json entry = nullptr;
        if (current) {
            const auto& after = **current;
            entry = heading_json(after);
            json added = json::object();
            for (const auto& [number, version] : after.versions) {
                // A version is kept only if the same pointer sits under the same number; one
                // rebuilt with equal contents is written again. Going from versions 1, 2 to 2, 3
                // gives "3" in `added` and 1 in `removed`.
                const bool kept = before && before->versions.contains(number) &&
                                  before->versions.at(number) == version;
                if (!kept) added[std::to_string(number)] = to_json(*version);
            }
            json removed = json::array();
            if (before) {
                for (const auto& [number, version] : before->versions) {
                    if (!after.versions.contains(number)) removed.push_back(number);
                }
            }
            entry["added"] = std::move(added);
            entry["removed"] = std::move(removed);
        }
        parameters.push_back(json::array({json::array({key.first, key.second}), std::move(entry)}));
    }
    json settings = json::array();
    for (const auto& [region, before] : replaced_.settings) {
        const auto* current = state_.settings.find(region);
        settings.push_back(json::array({region, current ? json(*current) : json(nullptr)}));
    }
    return json{{"parameters", std::move(parameters)}, {"settings", std::move(settings)}}.dump();
}

void Book::restore(State& state, const Replaced& replaced) {
    for (const auto& [key, before] : replaced.parameters) state.set(key, before);
    for (const auto& [region, before] : replaced.settings) state.set_setting(region, before);
}

std::size_t Book::KeyHash::operator()(const Key& key) const {
    const std::hash<std::string> hash;
    return hash(key.first) * 1'000'003 ^ hash(key.second);
}

const ParameterPtr* Book::lookup(const Key& key) const {
    const auto found = by_key_.find(key);
    // The pointer leads into the map: it survives a rehash but not the erasure of its entry, and
    // refresh can assign over what it shows. Copy the ParameterPtr to keep the parameter.
    return found == by_key_.end() ? nullptr : &found->second;
}

void Book::refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    for (const auto& [key, before] : replaced.parameters) {
        const auto* current = state.find(key);
        if (current) {
            by_key_[key] = *current;
        } else {
            by_key_.erase(key);
        }
        // A size of 0 stands for a removed parameter. `sizes` may be null here, while reset uses
        // it without a test.
        if (sizes != nullptr) sizes->set(size_id(key), current ? (*current)->stored_size() : 0);
    }
}

void Book::restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    // The state goes back first, because refresh copies from it.
    restore(state, replaced);
    refresh(state, replaced, sizes);
}

void Book::reset(const State& state, engine::DocumentSizes* sizes) {
    by_key_.clear();
    by_key_.reserve(state.parameters.size());
    for (const auto& [key, parameter] : state.parameters) {
        by_key_.emplace(key, parameter);
        sizes->set(size_id(key), parameter->stored_size());
    }
}

json Book::document(const State& state) const {
    json parameters = json::array();
    for (const auto& [key, parameter] : state.parameters) {
        parameters.push_back(
            json::array({json::array({key.first, key.second}), to_json(*parameter)}));
    }
    json settings = json::array();
    for (const auto& [region, tier] : state.settings)
        settings.push_back(json::array({region, tier}));
    return {{"account", account_},
            {"parameters", std::move(parameters)},
            {"schema", 1},
            {"settings", std::move(settings)}};
}

State Book::load(const json& document) const {
    const auto schema = document.is_object() ? document.find("schema") : document.end();
    const auto account = document.is_object() ? document.find("account") : document.end();
    // is_number_integer is needed beside the comparison, since a schema of 1.0 equals 1 but is
    // refused.
    if (!document.is_object() || schema == document.end() || !schema->is_number_integer() ||
        *schema != 1 || account == document.end() || !account->is_string() ||
        *account != account_) {
        throw AwsError::internal("Parameter catalog schema or account mismatch");
    }
    const auto listed = document.find("parameters");
    if (listed == document.end() || !listed->is_array()) throw corrupt();
    std::vector<std::pair<Key, ParameterPtr>> parameters;
    parameters.reserve(listed->size());
    for (const auto& pair : *listed) {
        if (!pair.is_array() || pair.size() != 2) throw corrupt();
        auto key = key_of(pair[0]);
        try {
            parameters.emplace_back(std::move(key),
                                    std::make_shared<const Parameter>(parameter_of(pair[1])));
        } catch (const std::invalid_argument&) {
            throw corrupt();
        }
    }
    const auto stored = document.find("settings");
    if (stored == document.end() || !stored->is_array()) throw settings_corrupt();
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& pair : *stored) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
            throw settings_corrupt();
        }
        settings.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    std::set<std::string> regions;
    for (const auto& [region, tier] : settings) {
        if (!regions.insert(region).second || !valid_tier_setting(tier)) {
            throw AwsError::internal("Parameter settings catalog is invalid");
        }
    }
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(parameters.begin(), parameters.end(), by_key)) {
        std::stable_sort(parameters.begin(), parameters.end(), by_key);
    }
    // Equal keys are neighbours once sorted, so one pass finds them. built relies on no key
    // appearing twice.
    if (std::adjacent_find(parameters.begin(), parameters.end(), [](const auto& a, const auto& b) {
            return a.first == b.first;
        }) != parameters.end()) {
        throw AwsError::internal("Duplicate parameters in catalog");
    }
    for (const auto& [key, parameter] : parameters) check_invariants(key, *parameter, account_);
    auto state = built(std::move(parameters));
    std::sort(settings.begin(), settings.end());
    state.settings =
        models::PersistentMap<std::string, std::string>::from_sorted(std::move(settings));
    return state;
}

void Book::replay(State& state, const json& record) const {
    if (!record.is_object()) throw corrupt();
    const auto parameters = record.find("parameters");
    const auto settings = record.find("settings");
    if (parameters == record.end() || !parameters->is_array() || settings == record.end() ||
        !settings->is_array()) {
        throw corrupt();
    }
    for (const auto& pair : *parameters) {
        if (!pair.is_array() || pair.size() != 2) throw corrupt();
        const auto key = key_of(pair[0]);
        const auto& entry = pair[1];
        if (entry.is_null()) {
            state.set(key, nullptr);
            continue;
        }
        Parameter after;
        try {
            after = heading_of(entry);
            // The record carries no unchanged versions, so they come from the state. Records must
            // therefore be replayed in the order they were made.
            if (const auto* before = state.find(key)) after.versions = (*before)->versions;
            const auto& removed = entry.at("removed");
            const auto& added = entry.at("added");
            if (!removed.is_array() || !added.is_object()) throw corrupt();
            // Versions 1, 2 with 1 in `removed` and "3" in `added` end as 2, 3. erase ignores a
            // number that is not there, and an added number overwrites one that is.
            for (const auto& number : removed) after.versions.erase(number.get<std::uint64_t>());
            for (const auto& [number, version] : added.items()) {
                after.versions[version_number(number)] = sized(version_of(version));
            }
        } catch (const std::invalid_argument&) {
            throw corrupt();
        } catch (const json::exception&) {
            throw corrupt();
        }
        // Checked only after the versions are merged, since a label in the heading may point at a
        // version just added.
        check_invariants(key, after, account_);
        state.set(key, std::make_shared<const Parameter>(std::move(after)));
    }
    for (const auto& pair : *settings) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
            !(pair[1].is_null() ||
              (pair[1].is_string() && valid_tier_setting(pair[1].get<std::string>())))) {
            throw corrupt();
        }
        state.set_setting(pair[0].get<std::string>(),
                          pair[1].is_null()
                              ? std::nullopt
                              : std::optional<std::string>(pair[1].get<std::string>()));
    }
}

}  // namespace quoravin::services::ssm
