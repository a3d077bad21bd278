/*
 * Keeps a policy's version list as a value that callers load, change and store again. Loading
 * prefers the stored JSON and falls back to a single version made from the policy record; storing
 * replaces only the version member of the metadata entry. The operations in between change just
 * the list in memory, so nothing reaches the state until it is written. They check before they
 * change, so an error leaves the list as it was. The caller also has to bring the policy record's
 * document in line when the default changes.
 */
#include "services/iam/policies/policy_versions.hpp"

#include <algorithm>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/policies/aws_managed.hpp"

namespace quoravin::services::iam::policy_versions {

namespace {

using nlohmann::json;

// Null means that the member is absent; a member holding JSON null gives a pointer to that value,
// which the type checks of the callers then refuse.
const json* member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<PolicyVersion> version_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* id = member(value, "id");
    const json* document = member(value, "document");
    const json* created = member(value, "created");
    const json* is_default = member(value, "is_default");
    // Each pointer is tested for null before its type is asked, so a missing member ends the check
    // without being read.
    if (id == nullptr || !id->is_string() || document == nullptr || !document->is_string() ||
        created == nullptr || !created->is_string() || is_default == nullptr ||
        !is_default->is_boolean()) {
        return std::nullopt;
    }
    const auto time = models::date_time::parse_rfc3339(created->get_ref<const std::string&>());
    if (!time) return std::nullopt;
    return PolicyVersion{id->get<std::string>(), document->get<std::string>(), *time,
                         is_default->get<bool>()};
}

std::vector<PolicyVersion>::iterator find_version(Versions& versions, std::string_view id) {
    const auto found = std::find_if(versions.versions.begin(), versions.versions.end(),
                                    [&](const PolicyVersion& version) { return version.id == id; });
    if (found == versions.versions.end()) throw directory::no_such("policy version", id);
    return found;
}

}  // namespace

Versions derived(const ManagedPolicy& policy) {
    // The number after v1 is 2, so the first version added to a derived list becomes "v2".
    return Versions{{PolicyVersion{"v1", policy.document, policy.created, true}}, 2};
}

json to_json(const Versions& versions) {
    json list = json::array();
    for (const auto& version : versions.versions) list.push_back(json(version));
    return json{{"next", versions.next}, {"versions", std::move(list)}};
}

std::optional<Versions> from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* next = member(value, "next");
    const json* list = member(value, "versions");
    // The JSON library keeps non-negative integers it parses as unsigned, so -1 and 2.0 are both
    // refused here.
    if (next == nullptr || !next->is_number_unsigned() || list == nullptr || !list->is_array()) {
        return std::nullopt;
    }
    Versions out;
    out.next = next->get<std::uint64_t>();
    out.versions.reserve(list->size());
    for (const json& element : *list) {
        auto version = version_from_json(element);
        // One unreadable version rejects the whole list instead of being skipped, and metadata()
        // then uses the derived version.
        if (!version) return std::nullopt;
        out.versions.push_back(std::move(*version));
    }
    return out;
}

Versions metadata(const catalog::IamState& state, const ManagedPolicy& policy) {
    if (const json* entry = state.policy_metadata.find(policy.arn);
        entry != nullptr && entry->is_object()) {
        if (const json* stored = member(*entry, "versions")) {
            if (auto versions = from_json(*stored)) return std::move(*versions);
        }
    }
    return derived(policy);
}

void write(catalog::IamState& state, std::string_view arn, const Versions& versions) {
    // Works on a copy of the entry, which replaces the stored one only after the versions have
    // been turned into JSON; a failure there leaves the state untouched.
    json entry = json::object();
    if (const json* stored = state.policy_metadata.find(arn); stored != nullptr) {
        // An entry that is no object is replaced whole; these operations never store one.
        if (stored->is_object()) entry = *stored;
    }
    try {
        entry["versions"] = to_json(versions);
    } catch (const json::exception&) {
        throw AwsError("InternalFailure", "policy versions serialize", 500);
    }
    state.policy_metadata.put(std::string(arn), std::move(entry));
}

ManagedPolicy editable(const catalog::Section<ManagedPolicy>& policies, std::string_view arn) {
    const ManagedPolicy* found = policies.find(arn);
    // Existence is checked before ownership, so an AWS ARN that names nothing reports NoSuchEntity
    // and not UnmodifiableEntity.
    if (found == nullptr) throw directory::no_such("policy", arn);
    if (policies::aws_managed(arn)) {
        throw AwsError("UnmodifiableEntity", "AWS managed policies cannot be modified", 400);
    }
    // The caller edits its own copy and must put it back into the state for the change to count.
    return *found;
}

void check_version_id(std::string_view id) {
    // The length test comes first because id[1] is read next. "v10" passes, while "v", "v0", "v01"
    // and "v1a" fail.
    const bool valid = id.size() >= 2 && id[0] == 'v' && id[1] != '0' &&
                       std::all_of(id.begin() + 1, id.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
    if (!valid) throw AwsError("ValidationError", "Invalid policy version ID", 400);
}

// Unlike check_version_id, this never throws and accepts leading zeros: "v12" and "v012" both give
// 12. Zero can mean "no number" because no valid id has the number 0.
std::uint64_t version_number(std::string_view id) {
    if (id.size() < 2) return 0;
    std::uint64_t number = 0;
    for (const char c : id.substr(1)) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap without a
        // sign. With 1844674407370955161 read so far, a digit 5 gives exactly UINT64_MAX and
        // passes, while a digit 6 returns 0.
        if (number > (UINT64_MAX - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    return number;
}

const PolicyVersion* default_version(const Versions& versions) {
    const auto found = std::find_if(versions.versions.begin(), versions.versions.end(),
                                    [](const PolicyVersion& version) { return version.is_default; });
    return found == versions.versions.end() ? nullptr : &*found;
}

const PolicyVersion& add(Versions& versions, std::string document,
                         models::date_time::Instant created, bool set_default) {
    // Checked before the old default is cleared, so a full list keeps its default when this
    // throws.
    if (versions.versions.size() >= max_versions) {
        throw AwsError("LimitExceeded", "A policy can have at most five versions", 409);
    }
    if (set_default) {
        for (auto& version : versions.versions) version.is_default = false;
    }
    versions.versions.push_back(PolicyVersion{"v" + std::to_string(versions.next),
                                              std::move(document), created, set_default});
    // The counter only goes up and remove() leaves it alone: after v3 is added and removed, the
    // next version is v4.
    ++versions.next;
    // The reference points into the vector, so it holds only until the list is next added to or
    // removed from.
    return versions.versions.back();
}

void remove(Versions& versions, std::string_view id) {
    // An unknown id throws inside find_version, before the test for the default.
    if (find_version(versions, id)->is_default) {
        throw AwsError("DeleteConflict", "Cannot delete the default policy version", 409);
    }
    std::erase_if(versions.versions, [&](const PolicyVersion& version) { return version.id == id; });
}

const PolicyVersion& make_default(Versions& versions, std::string_view id) {
    // Found before any flag changes; otherwise an unknown id would clear the old default and leave
    // none. The loop changes flags only, so the iterator stays valid for the return.
    const auto chosen = find_version(versions, id);
    for (auto& version : versions.versions) version.is_default = version.id == id;
    return *chosen;
}

}  // namespace quoravin::services::iam::policy_versions
