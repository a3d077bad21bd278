// Virtual MFA devices: creation with a fresh seed, listing, tagging and deletion.
#include <nlohmann/json.hpp>

#include "clients/catalog/protection.hpp"
#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "models/iam/arns.hpp"
#include "models/tag.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/state.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/mfa/component.hpp"
#include "services/iam/mfa/mfa.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam {

namespace mfa {

// The reference points into `state`, so it must not outlive the catalog read or transaction that
// supplied it; code that edits a record takes a copy first. A credential of another kind stored
// under the serial is reported as missing, just like no credential at all.
const models::iam::Credential& mfa(const catalog::IamState& state, std::string_view serial) {
    const auto* record = state.credentials.find(serial);
    if (record == nullptr || record->kind != "mfa") {
        throw directory::no_such("virtual MFA device", serial);
    }
    return *record;
}

nlohmann::json public_mfa(const models::iam::Credential& record) {
    return public_mfa(nlohmann::json(record));
}

// Works on a copy and leaves the given record intact. Erasing a key that is absent does nothing,
// so a record without a last_counter is accepted too.
nlohmann::json public_mfa(const nlohmann::json& record) {
    auto out = record;
    out.erase("secret");
    out.erase("last_counter");
    return out;
}

}  // namespace mfa

namespace directory {

using catalog::IamState;
using nlohmann::json;

void Mfa::validate_mfa_serial(std::string_view serial) const {
    const auto resource = models::iam::iam_resource(serial, state_.account());
    if (!resource || !resource->starts_with("mfa/")) throw mfa::invalid("Invalid virtual MFA ARN");
    // Skips "mfa/". For mfa/team/a/d1 the rest is team/a/d1, which splits at its last slash into
    // the name d1 and the path /team/a/.
    const auto rest = resource->substr(4);
    const auto last = rest.rfind('/');
    if (last == std::string_view::npos) {
        validation::validate_name(rest, 64);
        return;
    }
    // The name is checked before the path, so a serial ending in a slash, such as mfa/team/, fails
    // on its empty name with the entity name error.
    validation::validate_name(rest.substr(last + 1), 64);
    // Built only for its check: the constructor throws on an invalid path and the object is
    // dropped.
    validation::IamPath("/" + std::string(rest.substr(0, last)) + "/");
}

json Mfa::create_virtual_mfa(std::string_view name, std::string_view path,
                             const std::vector<models::tag::Tag>& tags) {
    validation::validate_name(name, 64);
    validation::IamPath checked_path(path);
    validation::validate_tags(tags);
    // The serial serves as the catalog key, as the name given to the TOTP generator and as part of
    // the label the seed is sealed under, so it has to be fixed before those steps.
    const auto serial = models::iam::mfa_arn(state_.account(), path, name);
    const auto generator = mfa::build_totp(state_.secrets()->bytes(mfa::seed_bytes), serial);
    const auto seed_text = mfa::base32(generator.seed());
    std::string image;
    // The image is made before the transaction, so a failure here leaves no device behind.
    // Whatever was thrown is replaced by one InternalFailure with status 500.
    try {
        image = models::base64::encode(mfa::qr_png(generator.key_uri()));
    } catch (...) {
        throw AwsError("InternalFailure", "Cannot generate MFA QR image", 500);
    }
    models::iam::Credential record;
    record.kind = "mfa";
    record.id = serial;
    record.serial = serial;
    record.name = std::string(name);
    record.path = std::string(path);
    record.secret = state_.protector()->protect(generator.seed(), credentials::mfa_label + serial);
    record.tags = mfa::sorted_tags(tags);
    // This flag is what "unassigned" means to `delete_virtual_mfa` and to the listing filter.
    record.enabled = false;
    record.created =
        models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Numeric);
    // The duplicate check and the insert share one transaction, so of two concurrent creations
    // with the same serial only one can succeed.
    state_.catalog().transact([&](IamState& state) {
        if (state.credentials.contains(serial)) throw entity_exists("virtual MFA device", name);
        state.credentials.put(serial, record);
    });
    json reply = record;
    reply.erase("secret");
    // The seed is encoded twice: 20 raw bytes become 32 base32 characters, and base64 of that text
    // is 44 characters. A client must undo both layers to get the seed back.
    reply["base32_seed"] = models::base64::encode(seed_text);
    reply["qr_png"] = std::move(image);
    return reply;
}

void Mfa::delete_virtual_mfa(std::string_view serial) {
    validate_mfa_serial(serial);
    state_.catalog().transact([&](IamState& state) {
        // A missing flag counts as unassigned. The lookup, the check and the erase run in one
        // transaction, so the device cannot be bound between them.
        if (mfa::mfa(state, serial).enabled.value_or(false)) {
            throw AwsError("DeleteConflict", "Deactivate the MFA device before deleting it", 409);
        }
        state.credentials.erase(serial);
    });
}

std::vector<json> Mfa::virtual_mfa_devices(std::string_view assignment_status) const {
    // The comparison is exact and case-sensitive, so "assigned" is refused, and this happens
    // before the catalog is read.
    if (assignment_status != "Assigned" && assignment_status != "Unassigned" &&
        assignment_status != "Any") {
        throw mfa::invalid("Invalid AssignmentStatus");
    }
    return state_.catalog().read([&](const IamState& state) {
        std::vector<json> out;
        for (const auto& [id, record] : state.credentials) {
            if (record->kind != "mfa") continue;
            const bool assigned = record->enabled.value_or(false);
            if ((assignment_status == "Assigned" && !assigned) ||
                (assignment_status == "Unassigned" && assigned)) {
                continue;
            }
            out.push_back(mfa::public_mfa(*record));
        }
        return out;
    });
}

void Mfa::tag_mfa(std::string_view serial, const std::vector<models::tag::Tag>& tags) {
    validate_mfa_serial(serial);
    validation::validate_tags(tags);
    if (tags.empty()) throw mfa::invalid("Tags cannot be empty");
    state_.catalog().transact([&](IamState& state) {
        auto record = mfa::mfa(state, serial);
        // A record without tags is passed to the merge as JSON null. The merge result goes into a
        // copy of the record, and `put` then replaces the stored one.
        const json current = record.tags ? json(*record.tags) : json();
        record.tags = mfa::merge_tags(current, tags);
        state.credentials.put(std::string(serial), std::move(record));
    });
}

std::vector<models::tag::Tag> Mfa::mfa_tags(std::string_view serial) const {
    // The serial's form is not checked here, so a malformed one ends as NoSuchEntity from the
    // lookup rather than as InvalidInput.
    return state_.catalog().read([&](const catalog::IamState& state) {
        return mfa::mfa(state, serial).tags.value_or(std::vector<models::tag::Tag>());
    });
}

void Mfa::untag_mfa(std::string_view serial, const std::vector<std::string>& keys) {
    state_.catalog().transact([&](catalog::IamState& state) {
        auto record = mfa::mfa(state, serial);
        const nlohmann::json current =
            record.tags ? nlohmann::json(*record.tags) : nlohmann::json();
        record.tags = mfa::remove_tags(current, keys);
        state.credentials.put(std::string(serial), std::move(record));
    });
}

}  // namespace directory

}  // namespace quoravin::services::iam
