// Binding virtual MFA devices to users with two consecutive codes, resynchronising and
// unbinding them, and the devices of one user.
#include <chrono>
#include <nlohmann/json.hpp>

#include "clients/catalog/protection.hpp"
#include "models/date_time.hpp"
#include "models/iam/arns.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/catalog/state.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/mfa/component.hpp"
#include "services/iam/mfa/mfa.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using nlohmann::json;

// Matches on the user's id and not on the stored user name. A record whose enabled flag is absent
// counts as not bound.
bool bound_to(const models::iam::Credential& device, const models::iam::User& user) {
    return device.enabled.value_or(false) && device.user_id == user.id;
}

// The returned reference points into `state`, so it must not be kept past the transaction that
// supplied the state.
const models::iam::User& pair_user(const IamState& state, std::string_view user_name) {
    const auto* user = state.users.find(user_name);
    if (user == nullptr) throw no_such("user", user_name);
    return *user;
}

// Whole seconds since the Unix epoch, rounded down.
std::int64_t epoch_seconds(clock::WallTime now) {
    // Flooring matters before 1970: half a second before the epoch gives -1, where a truncating
    // cast would give 0.
    return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

}  // namespace

// Serves both first enabling and resynchronising; `resync` decides which binding state is
// required. Input formats are checked before the transaction starts. Inside it, each check runs
// before the single put at the end, so a refused pair of codes never reaches the put.
void Mfa::verify_mfa_pair(std::string_view user_name, std::string_view serial,
                          std::string_view code1, std::string_view code2, bool resync) {
    validation::validate_name(user_name, 64);
    validate_mfa_serial(serial);
    if (!mfa::is_code(code1) || !mfa::is_code(code2)) {
        throw mfa::invalid("MFA authentication codes require six digits");
    }
    state_.catalog().transact([&](IamState& state) {
        const auto& user = pair_user(state, user_name);
        // This is a copy, so the edits below touch the stored record only through the final put.
        auto device = mfa::mfa(state, serial);
        if (resync) {
            if (!bound_to(device, user)) throw no_such("assigned MFA device", serial);
        } else {
            // An enabled device is refused whoever holds it, the same user included; that user has
            // to resynchronise instead.
            if (device.enabled.value_or(false)) throw entity_exists("assigned MFA device", serial);
            std::size_t bound = 0;
            // The user's credentials can be of other kinds, so only enabled MFA records count. A
            // user with seven may bind an eighth; a user with eight is refused.
            for (const auto& id : state.credentials.of_user_id(user.id)) {
                const auto* held = state.credentials.find(id);
                if (held->kind == "mfa" && bound_to(*held, user)) ++bound;
            }
            if (bound >= 8)
                throw AwsError("LimitExceeded", "A user can have eight MFA devices", 409);
        }
        if (!device.secret) throw AwsError("InternalFailure", "Missing MFA seed", 500);
        // The serial is part of the label given to unprotect, so the seed is opened under the
        // device's own serial.
        const auto generator =
            mfa::build_totp(state_.protector()->unprotect(
                                *device.secret, credentials::mfa_label + std::string(serial)),
                            serial);
        const auto seconds = epoch_seconds(state_.clock()->now());
        // Keeps `now_step - 1` from wrapping, as the steps are unsigned: second 29 is step 0,
        // while second 30 is step 1 and leaves step 0 as the earlier candidate.
        if (seconds < 30) throw mfa::invalid("MFA clock is before Unix epoch");
        const auto now_step = mfa::step_of(seconds);
        std::optional<std::uint64_t> matched;
        // The first code may belong to the previous or the current step, and the second must
        // belong to the step right after it. At second 95 the step is 3, so the pairs (2, 3) and
        // (3, 4) are accepted.
        for (const auto step : {now_step - 1, now_step}) {
            if (mfa::same_code(code1, generator.code(step)) &&
                mfa::same_code(code2, generator.code(step + 1))) {
                matched = step;
                break;
            }
        }
        if (!matched) {
            throw AwsError("InvalidAuthenticationCode",
                           "MFA authentication codes are invalid or out of synchronization", 400);
        }
        // The stored counter is the step of the second code, and it must grow with each accepted
        // pair. With 10 stored, the pair (9, 10) is refused and (10, 11) passes.
        const auto next = *matched + 1;
        if (device.last_counter && next <= *device.last_counter) {
            throw AwsError("InvalidAuthenticationCode",
                           "MFA authentication codes have already been used", 400);
        }
        device.enabled = true;
        device.user_name = std::string(user_name);
        device.user_id = user.id;
        device.last_counter = next;
        // Resynchronising keeps the original enable date.
        if (!resync) {
            device.enable_date =
                models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Numeric);
        }
        state.credentials.put(std::string(serial), std::move(device));
    });
}

// Unbinds the device but leaves its secret and last counter in the record. It can therefore be
// enabled again with the same seed, and codes accepted earlier remain refused.
void Mfa::deactivate_mfa(std::string_view user_name, std::string_view serial) {
    validation::validate_name(user_name, 64);
    validate_mfa_serial(serial);
    state_.catalog().transact([&](IamState& state) {
        const auto& user = pair_user(state, user_name);
        auto device = mfa::mfa(state, serial);
        if (!bound_to(device, user)) throw no_such("assigned MFA device", serial);
        device.enabled = false;
        device.user_name.clear();
        device.user_id.clear();
        device.enable_date.reset();
        state.credentials.put(std::string(serial), std::move(device));
    });
}

// Resolves the name to an id first, then collects that id's enabled MFA records within one catalog
// read. Each passes through `public_mfa`, which leaves out the seed and the counter.
std::vector<json> Mfa::mfa_devices(std::string_view user_name) const {
    const auto user = state_.principals().principal("user", user_name);
    const auto user_id = user.value("id", std::string());
    return state_.catalog().read([&](const IamState& state) {
        std::vector<json> out;
        for (const auto& id : state.credentials.of_user_id(user_id)) {
            const auto* device = state.credentials.find(id);
            if (device->kind == "mfa" && device->enabled.value_or(false)) {
                out.push_back(mfa::public_mfa(*device));
            }
        }
        return out;
    });
}

// Has no successful result: after the user lookup, whose value is dropped, a serial whose resource
// starts with "u2f/" is reported as not found and any other serial as invalid input.
json Mfa::get_mfa_device(std::string_view user_name, std::string_view serial) const {
    state_.principals().principal("user", user_name);
    if (const auto resource = models::iam::iam_resource(serial, state_.account());
        resource && resource->starts_with("u2f/")) {
        throw no_such("FIDO MFA device", serial);
    }
    throw mfa::invalid("GetMFADevice accepts only FIDO security key ARNs");
}

}  // namespace quoravin::services::iam::directory
