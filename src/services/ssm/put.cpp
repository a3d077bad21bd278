/*
 * Creates a parameter or adds a version to an existing one, as a single change to the shared
 * state. Checks that need the request alone mostly run first, off the lock; those that depend on
 * the stored parameter, the region's default tier or its quotas run inside the change callback. A
 * version under a KMS key other than the default leaves that callback by an exception, gets its
 * caller authorized and runs the callback again from the start.
 */
#include "clients/catalog/protection.hpp"
#include "models/utf8.hpp"
#include "services/resource_tags/resource_tags.hpp"
#include "services/ssm/errors.hpp"
#include "services/ssm/parameter_store.hpp"
#include "services/ssm/rules.hpp"

namespace quoravin::services::ssm {

namespace {

using nlohmann::json;

constexpr std::size_t max_description = 1024;
constexpr std::size_t max_pattern = 1024;
// Tier limits count the bytes of the value as the caller sent it, before protection: 4096 bytes
// still fit Standard, 4097 need Advanced.
constexpr std::size_t standard_bytes = 4096;
constexpr std::size_t advanced_bytes = 8192;
constexpr std::size_t standard_quota = 10'000;
constexpr std::size_t advanced_quota = 100'000;

AwsError invalid(std::string message) {
    return AwsError::client("ValidationException", std::move(message));
}
AwsError quota() {
    return AwsError::client("ParameterLimitExceeded", "Regional parameter quota exceeded");
}

// A put that names a KMS key its caller was not yet authorized for: asked of KMS off the lock,
// then the put runs again.
struct KeyNeeded {
    // Held by value, since the exception outlives the callback that throws it.
    std::string key;
};

// Splits at commas and looks for a piece with nothing left after trimming. For "a," the first
// piece is "a", then start is 2, the end of the string, and the last piece is empty, so a trailing
// comma counts. An empty value counts too.
bool empty_entry(std::string_view value) {
    std::size_t start = 0;
    for (;;) {
        const auto comma = value.find(',', start);
        const auto piece =
            value.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (models::utf8::trim_white_space(piece).empty()) return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

}  // namespace

json ParameterStore::put(const std::string& region, models::ssm::PutParameter request,
                         const models::caller::Caller& caller) {
    const auto parameter_arn = arn(region, request.name);
    validate_name(request.name, parameter_arn.size());
    if (request.data_type && *request.data_type != "text") {
        throw AwsError::client("UnsupportedOperation",
                               "Non-text data types require an EC2 image validation backend");
    }
    if (request.description && models::utf8::length(*request.description) > max_description) {
        throw invalid("Description is too long");
    }
    const auto tags = resource_tags::validated_tags(request.tags);
    // The pattern the request gives, compiled off the lock; judged in its turn below.
    const bool pattern_given = request.allowed_pattern && !request.allowed_pattern->empty() &&
                               request.allowed_pattern->size() <= max_pattern;
    // Null stands for no pattern, an empty one, one over the limit or one that failed to compile.
    // The callback tests length and emptiness before it reads null as a failure.
    const auto given_pattern =
        pattern_given ? patterns_.compiled(*request.allowed_pattern) : nullptr;
    const Key key{region, request.name};
    const auto& value = request.value;

    // May run more than once for one request, so it copies from request and tags and must not move
    // out of them. It changes the state through the final change.put alone, so a failed check
    // leaves nothing half written.
    const auto put_version = [&](Change& change, double now,
                                 const std::optional<std::string>& authorized) -> json {
        const auto& state = change.state();
        const auto* found = state.find(key);
        const Parameter* existing = found ? found->get() : nullptr;
        const Version* last = existing ? &existing->latest() : nullptr;
        std::string kind;
        if (!existing) {
            if (state.same_arn(region, request.name)) {
                throw invalid(
                    "A parameter with this ARN already exists under a different spelling");
            }
            if (!request.type) throw invalid("Type is required when creating a parameter");
            kind = *request.type;
        } else {
            if (!request.overwrite) {
                throw AwsError::client("ParameterAlreadyExists",
                                       "Parameter already exists; set Overwrite to update it");
            }
            if (!tags.empty()) throw invalid("Use AddTagsToResource to tag an existing parameter");
            kind = request.type.value_or(last->kind);
        }
        if (kind != string_kind && kind != string_list_kind && kind != secure_kind) {
            throw invalid("Type must be String, StringList or SecureString");
        }
        const bool secure = kind == secure_kind;
        if (secure && !protector_) {
            throw AwsError::client("UnsupportedOperation",
                                   "SecureString requires the planned secret protection backend");
        }
        // The KMS key of the version: the one named, else the previous version's.
        std::optional<std::string> key_id;
        if (request.key_id) {
            if (!secure) {
                throw AwsError::client(
                    "UnsupportedOperation",
                    "Only the local default alias/aws/ssm key is supported for SecureString");
            }
            // Naming the default key leaves key_id empty, which needs no authorization and also
            // takes the parameter off the key of its previous version. Omitting the key keeps that
            // previous one.
            if (*request.key_id != default_key) key_id = request.key_id;
        } else if (last && secure && last->kind == secure_kind) {
            key_id = last->key_id;
        }
        if (last && kind != last->kind) {
            throw AwsError::client("HierarchyTypeMismatchException",
                                   "An existing parameter cannot change its type");
        }
        if (value.find("{{") != std::string::npos || value.find("}}") != std::string::npos) {
            throw invalid("Parameter values cannot contain nested parameter references");
        }
        const json policies = request.policies ? parse_policies(*request.policies)
                              : last           ? last->policies
                                               : json::array();
        // With no tier in the request, an advanced parameter stays Advanced ahead of the region's
        // default, since a Standard default would be refused below as a downgrade.
        std::string tier = request.tier                          ? *request.tier
                           : last && last->tier == advanced_tier ? std::string(advanced_tier)
                                                                 : state.default_tier(region);
        const auto counts = state.tiers(region);
        const bool was_advanced = last && last->tier == advanced_tier;
        if (tier == intelligent_tier) {
            // An update of a standard parameter takes no new slot, so it skips the quota. A new
            // 5,000-byte value gets Advanced; a new 100-byte one without policies gets Standard
            // until the region holds 10,000 standard parameters.
            const bool fits = value.size() <= standard_bytes && policies.empty() &&
                              (last ? !was_advanced : counts.standard < standard_quota);
            tier = fits ? standard_tier : advanced_tier;
        } else if (tier != standard_tier && tier != advanced_tier) {
            throw invalid("Tier must be Standard, Advanced or Intelligent-Tiering");
        }
        const bool standard = tier == standard_tier;
        if (was_advanced && standard)
            throw invalid("Advanced parameters cannot be downgraded to Standard");
        if (value.empty() || value.size() > (standard ? standard_bytes : advanced_bytes)) {
            throw invalid("Value exceeds the parameter tier size limit or is empty");
        }
        // An upgrade from Standard takes an Advanced slot just as a new parameter does, so both
        // meet that quota; a further version of an advanced parameter does not.
        if (standard) {
            if (!policies.empty()) throw invalid("Parameter policies require the Advanced tier");
            if (!existing && counts.standard >= standard_quota) throw quota();
        } else if (!was_advanced && counts.advanced >= advanced_quota) {
            throw quota();
        }
        if (kind == string_list_kind && empty_entry(value)) {
            throw invalid("StringList cannot contain empty entries");
        }
        // A given empty pattern replaces the stored one and turns matching off. An absent one
        // inherits it, so the new value must still match the old pattern.
        const auto pattern = request.allowed_pattern ? request.allowed_pattern
                             : last                  ? last->pattern
                                                     : std::nullopt;
        if (pattern) {
            if (pattern->size() > max_pattern) throw invalid("AllowedPattern is too long");
            if (!pattern->empty()) {
                const auto compiled =
                    request.allowed_pattern ? given_pattern : patterns_.compiled(*pattern);
                if (!compiled) {
                    throw AwsError::client("InvalidAllowedPatternException",
                                           "AllowedPattern is not a supported regular expression");
                }
                if (!AllowedPatterns::matches(*compiled, value)) {
                    throw AwsError::client("ParameterPatternMismatchException",
                                           "Value does not match AllowedPattern");
                }
            }
        }
        // At the version limit this put drops the oldest version, and labels on it would be left
        // naming a version that is gone.
        if (existing && existing->versions.size() >= max_versions &&
            !existing->labels_of(existing->versions.begin()->first).empty()) {
            throw AwsError::client("ParameterMaxVersionLimitExceeded",
                                   "Move labels off the oldest version before updating");
        }
        // Stands after the checks, so KMS is asked about a put that has otherwise passed, and
        // before protect, so the abandoned pass does not protect the value. An inherited key needs
        // authorization as well.
        if (key_id && key_id != authorized) throw KeyNeeded{*key_id};
        Version version;
        // Counts on from the latest number, not from how many versions are kept, so dropping old
        // ones does not lead to reuse: with 5 to 9 kept, the next is 10.
        version.number = last ? last->number + 1 : 1;
        version.kind = kind;
        // The second argument joins the ARN and the version number, which ties the protected value
        // to this version; the number must be set before this line.
        version.value = secure ? protector_->protect(
                                     value, parameter_arn + ":" + std::to_string(version.number))
                               : value;
        version.modified = now;
        version.description = request.description ? request.description
                              : last              ? last->description
                                                  : std::nullopt;
        version.pattern = pattern;
        version.tier = tier;
        version.policies = policies;
        version.expires = expiration(policies);
        version.key_id = key_id;
        // Copied rather than edited in place, because readers go on using pointers to the old
        // object after the lock is released.
        auto next =
            existing ? std::make_shared<Parameter>(*existing) : std::make_shared<Parameter>();
        if (!existing) {
            next->name = request.name;
            next->arn = parameter_arn;
            next->tags = tags;
        }
        if (next->versions.size() >= max_versions) next->versions.erase(next->versions.begin());
        next->versions[version.number] = sized(std::move(version));
        const auto& made = next->latest();
        // Built before next is moved into the change, since made refers into it.
        json out = {{"Tier", made.tier}, {"Version", made.number}};
        change.put(key, std::move(next));
        return out;
    };

    std::optional<std::string> authorized;
    // A named key takes two passes: the first throws KeyNeeded, the second finds authorized equal
    // to key_id. An inherited key can be changed by another put in between; the pass then throws
    // with the new key and the loop asks again. An error from authorize_key ends the put.
    for (;;) {
        try {
            json out;
            change([&](Change& change, double now) { out = put_version(change, now, authorized); });
            return out;
        } catch (const KeyNeeded& needed) {
            authorize_key(caller, needed.key, "GenerateDataKey", parameter_arn);
            authorized = needed.key;
        }
    }
}

}  // namespace quoravin::services::ssm
