// The account root's MFA device, which only S3 MFA Delete asks for: enrolled at start from the
// two bootstrap values, kept as the account setting "s3_root_mfa", and each code accepted once.
#include <chrono>
#include <nlohmann/json.hpp>

#include "clients/catalog/protection.hpp"
#include "models/iam/arns.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/state.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/mfa/component.hpp"
#include "services/iam/mfa/mfa.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using nlohmann::json;

constexpr const char* root_mfa_setting = "s3_root_mfa";

AwsError root_code_refused() {
    return AwsError("AccessDenied", "Invalid or replayed account-root MFA code", 403);
}

// An IAM ARN of `account` whose resource is "mfa/" and a name of 1 to 128 letters, digits and
// "+,-./=@_".
bool root_serial_valid(std::string_view serial, const std::string& account) {
    const auto resource = models::iam::iam_resource(serial, account);
    if (!resource || !resource->starts_with("mfa/")) return false;
    const auto name = resource->substr(4);
    if (name.empty() || name.size() > 128) return false;
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("+,-./=@_").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Whether the stored record is an object whose "serial" is exactly `serial`.
bool holds_serial(const json& record, std::string_view serial) {
    if (!record.is_object()) return false;
    const auto held = record.find("serial");
    return held != record.end() && held->is_string() && held->get<std::string>() == serial;
}

}  // namespace

void Mfa::check_root_enrollment(std::string_view serial, std::string_view base32_seed,
                                const std::string& account) {
    const auto seed = mfa::base32_decode(base32_seed);
    if (!seed) throw mfa::invalid("Invalid base32 root MFA seed");
    if (!root_serial_valid(serial, account) || seed->size() < 20 || seed->size() > 128) {
        throw mfa::invalid("Invalid root MFA enrollment");
    }
}

void Mfa::configure_root_mfa(std::string_view serial, std::string_view base32_seed) {
    check_root_enrollment(serial, base32_seed, state_.account());
    const auto seed = mfa::base32_decode(base32_seed);
    const auto associated = credentials::root_mfa_label + std::string(serial);
    state_.catalog().transact([&](IamState& state) {
        if (const auto* stored = state.account_settings.find(root_mfa_setting)) {
            if (holds_serial(*stored, serial)) {
                const auto secret = stored->find("secret");
                if (secret == stored->end() || !secret->is_string()) {
                    throw AwsError("InternalFailure", "Invalid root MFA record", 500);
                }
                if (state_.protector()->unprotect(secret->get<std::string>(), associated) == *seed)
                    return;
            }
        }
        state.account_settings.put(
            root_mfa_setting, json{{"serial", std::string(serial)},
                                   {"secret", state_.protector()->protect(*seed, associated)}});
    });
}

void Mfa::verify_root(std::string_view caller_arn, std::string_view serial,
                      std::string_view code) const {
    if (caller_arn != models::iam::root_arn(state_.account())) throw root_code_refused();
    if (!mfa::is_code(code)) throw root_code_refused();
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(state_.clock()->now().time_since_epoch()).count();
    if (seconds < 0) throw root_code_refused();
    const auto now_step = mfa::step_of(seconds);
    // The directory is never a const object: verify_root is const only as S3's interface says.
    auto& catalog = const_cast<catalog::IamCatalog&>(state_.catalog());
    catalog.transact([&](IamState& state) {
        const auto* stored = state.account_settings.find(root_mfa_setting);
        if (stored == nullptr || !stored->is_object()) throw root_code_refused();
        if (!holds_serial(*stored, serial)) throw root_code_refused();
        const auto secret = stored->find("secret");
        if (secret == stored->end() || !secret->is_string()) throw root_code_refused();
        const auto seed = state_.protector()->unprotect(
            secret->get<std::string>(), credentials::root_mfa_label + std::string(serial));
        std::optional<mfa::Totp> generator;
        try {
            generator.emplace(std::move(seed), "account-root");
        } catch (const AwsError&) {
            throw root_code_refused();
        }
        std::optional<std::uint64_t> matched;
        for (std::uint64_t step = now_step == 0 ? 0 : now_step - 1; step <= now_step + 1; ++step) {
            if (mfa::same_code(code, generator->code(step))) {
                matched = step;
                break;
            }
        }
        if (!matched) throw root_code_refused();
        const auto last = stored->find("last_counter");
        if (last != stored->end() && last->is_number_integer() &&
            (last->is_number_unsigned() || last->get<std::int64_t>() >= 0) &&
            *matched <= last->get<std::uint64_t>()) {
            throw root_code_refused();
        }
        auto changed = *stored;
        changed["last_counter"] = *matched;
        state.account_settings.put(root_mfa_setting, std::move(changed));
    });
}

}  // namespace quoravin::services::iam::directory
