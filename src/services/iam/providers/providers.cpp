// The shared provider checks and lookups, and the directory's insertion and deletion of
// provider records.
#include "services/iam/providers/providers.hpp"

#include <algorithm>

#include "models/aws/arn.hpp"
#include "models/error.hpp"
#include "models/tag.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::providers {

namespace {

AwsError invalid_arn() { return AwsError("InvalidInput", "Invalid IAM provider ARN", 400); }

// The null test comes first because callers pass on the result of a lookup that may have found
// nothing. A record that is no object, or whose "kind" is missing or not text, belongs to no kind.
bool of_kind(const nlohmann::json* record, std::string_view kind) {
    if (record == nullptr || !record->is_object()) return false;
    const auto found = record->find("kind");
    return found != record->end() && found->is_string() &&
           found->get_ref<const std::string&>() == kind;
}

// The bytes of stored SAML metadata, leaving out the record under `except`.
std::size_t saml_metadata_bytes(const catalog::IamState& state, std::string_view except) {
    std::size_t total = 0;
    for (const auto& [arn, record] : state.providers) {
        if (arn == except || !of_kind(record.get(), "saml")) continue;
        const auto metadata = record->find("metadata");
        // A record without readable metadata adds nothing to the total instead of failing the sum.
        if (metadata != record->end() && metadata->is_string()) {
            total += metadata->get_ref<const std::string&>().size();
        }
    }
    return total;
}

}  // namespace

void validate_arn(std::string_view kind, std::string_view arn) {
    // The length is tested first so that overlong text is never parsed.
    if (arn.size() > 2048) throw invalid_arn();
    const auto parsed = models::aws::Arn::parse(arn);
    // The size test is needed beside the digit test, because an empty account contains no wrong
    // character and would pass the latter.
    if (!parsed || parsed->partition != "aws" || parsed->service != "iam" ||
        !parsed->region.empty() || parsed->account.size() != 12 ||
        parsed->account.find_first_not_of("0123456789") != std::string_view::npos) {
        throw invalid_arn();
    }
    // For "oidc" the prefix is "oidc-provider/": "arn:aws:iam::123456789012:oidc-provider/x.com"
    // passes, while the same ARN ending at the slash is refused. An ARN of the other kind fails
    // here as invalid, before any lookup.
    const std::string prefix = std::string(kind) + "-provider/";
    const auto resource = parsed->resource;
    if (!resource.starts_with(prefix) || resource.size() == prefix.size()) throw invalid_arn();
}

const nlohmann::json& lookup(const catalog::IamState& state, std::string_view kind,
                             std::string_view arn) {
    const auto* record = state.providers.find(arn);
    // A record of the other kind is reported exactly like a missing one. The returned reference
    // points into `state`, so use it only while the read or transaction holds that state.
    if (!of_kind(record, kind)) throw directory::no_such("provider", arn);
    return *record;
}

nlohmann::json& lookup_mut(catalog::IamState& state, std::string_view kind,
                           std::string_view arn) {
    // The kind is checked through find, so a record is opened for change only once it is known to
    // be the right one.
    if (!of_kind(state.providers.find(arn), kind)) throw directory::no_such("provider", arn);
    return *state.providers.edit(arn);
}

std::vector<Tag> sorted_tags(std::vector<Tag> tags) {
    validation::validate_tags(tags);
    // Keys are ordered by byte value, which puts upper case before lower case: "Team" comes before
    // "env".
    std::stable_sort(tags.begin(), tags.end(),
                     [](const Tag& left, const Tag& right) { return left.key < right.key; });
    return tags;
}

std::vector<Tag> stored_tags(const nlohmann::json& record) {
    std::vector<Tag> tags;
    const auto found = record.find("tags");
    if (found == record.end() || !found->is_array()) return tags;
    for (const auto& entry : *found) {
        // One unreadable entry makes the whole list count as empty, discarding the tags already
        // collected; text_list, in contrast, skips just the bad entry.
        if (!entry.is_object()) return {};
        const auto key = entry.find("key"), value = entry.find("value");
        if (key == entry.end() || value == entry.end() || !key->is_string() ||
            !value->is_string()) {
            return {};
        }
        tags.push_back({key->get<std::string>(), value->get<std::string>()});
    }
    return tags;
}

nlohmann::json tags_json(const std::vector<Tag>& tags) {
    auto out = nlohmann::json::array();
    // Relies on Tag's own conversion to JSON for the form of each entry.
    for (const auto& tag : tags) out.push_back(tag);
    return out;
}

std::vector<std::string> text_list(const nlohmann::json& record, std::string_view member) {
    std::vector<std::string> out;
    const auto found = record.find(member);
    if (found == record.end() || !found->is_array()) return out;
    for (const auto& entry : *found) {
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    }
    return out;
}

void check_saml_storage(const catalog::IamState& state, std::string_view except,
                        std::size_t added) {
    // Landing exactly on the limit is allowed. The limit is 67,108,864 bytes, so with 67,108,000
    // stored, 864 more pass and 865 are refused.
    if (saml_metadata_bytes(state, except) + added > max_saml_metadata_total) {
        throw AwsError("LimitExceeded", "SAML metadata storage limit exceeded", 409);
    }
}

}  // namespace quoravin::services::iam::providers

namespace quoravin::services::iam::directory {

nlohmann::json Providers::insert_provider(nlohmann::json record) {
    // `at` throws a JSON exception when the member is missing, so the record must carry "arn" and
    // "kind" as text before it gets here.
    const std::string arn = record.at("arn").get<std::string>();
    const std::string kind = record.at("kind").get<std::string>();
    return state_.catalog().transact([&](catalog::IamState& state) {
        // Tested before the limits, so a repeated ARN is reported as existing even when its kind
        // is full.
        if (state.providers.contains(arn)) throw entity_exists("provider", arn);
        std::size_t count = 0;
        // Counting in the same transaction as the put keeps the count true for the state being
        // changed. Only records of the same kind count, so OIDC and SAML providers do not use up
        // each other's room.
        for (const auto& entry : state.providers) {
            const auto& stored = *entry.second;
            if (stored.is_object() && stored.value("kind", nlohmann::json()) == kind) ++count;
        }
        // With 99 stored the new record becomes the hundredth and is accepted; with 100 stored it
        // is refused.
        if (count >= providers::max_per_kind) {
            throw AwsError("LimitExceeded", "IAM provider limit exceeded", 409);
        }
        if (kind == "saml") {
            // No record is stored under `arn` at this point, so the exclusion leaves nothing out.
            // A record without "metadata" counts as adding zero bytes.
            providers::check_saml_storage(state, arn,
                                          record.value("metadata", std::string()).size());
        }
        state.providers.put(arn, record);
        // Hands the caller a copy of the record as it was stored.
        return record;
    });
}

void Providers::delete_provider(std::string_view kind, std::string_view arn) {
    providers::validate_arn(kind, arn);
    state_.catalog().transact([&](catalog::IamState& state) {
        (void)providers::lookup(state, kind, arn);
        // Reached only when the lookup above found a record of this kind; that call is made for
        // its throw, and its result is discarded.
        state.providers.erase(arn);
    });
}

// The ARN's form is not checked here, so a malformed one is answered as not found rather than as
// invalid input. The lambda returns by value, which copies the record while the state is still
// held.
nlohmann::json Providers::provider(std::string_view kind, std::string_view arn) const {
    return state_.catalog().read(
        [&](const catalog::IamState& state) { return providers::lookup(state, kind, arn); });
}

// Records are copied out during the read, so the list stays valid afterwards. A kind with no
// records gives an empty list, not an error.
std::vector<nlohmann::json> Providers::providers_of(std::string_view kind) const {
    return state_.catalog().read([&](const catalog::IamState& state) {
        std::vector<nlohmann::json> out;
        for (const auto& [arn, record] : state.providers) {
            if (record->is_object() && record->value("kind", nlohmann::json()) == kind) {
                out.push_back(*record);
            }
        }
        return out;
    });
}

}  // namespace quoravin::services::iam::directory
