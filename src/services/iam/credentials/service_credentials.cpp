// Service-specific credentials: a user name and password (or, for the API-key services, an
// alias and secret) for one AWS service. The password is drawn, encoded and sealed before the
// adding or resetting transaction takes the catalog's lock.
#include <array>
#include <chrono>

#include "clients/catalog/protection.hpp"
#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/credentials/credentials.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"

namespace quoravin::services::iam::directory {

namespace {

// Base64 turns each 3 bytes into 4 characters, so 30 bytes give exactly 40; a count that is not a
// multiple of 3 would bring in "=" padding.
constexpr std::size_t password_bytes = 30;  // 40 characters of base64, never padded
// At this limit the age is 36600 * 86400 = 3162240000 seconds, more than 32 bits hold, so the
// arithmetic has to stay 64-bit.
constexpr std::int64_t longest_age_days = 36600;

struct Service {
    std::string_view name;
    // Decides both whether an age may be given and how the service user name is formed.
    bool api_key;
};

constexpr std::array<Service, 4> services = {{{"codecommit.amazonaws.com", false},
                                              {"cassandra.amazonaws.com", false},
                                              {"bedrock.amazonaws.com", true},
                                              {"logs.amazonaws.com", true}}};

}  // namespace

nlohmann::json Credentials::create_service_credential(std::string_view user_name,
                                                      std::string_view service_name,
                                                      std::optional<std::int64_t> age_days) {
    const auto* service = std::find_if(services.begin(), services.end(),
                                       [&](const Service& s) { return s.name == service_name; });
    if (service == services.end()) {
        throw AwsError("NotSupportedService",
                       "Service does not support service-specific credentials", 404);
    }
    // Without an age the credential gets no expiration. With one, 1 and 36600 pass for an API-key
    // service, 0 and 36601 fail, and the other services refuse every value.
    if (age_days && (*age_days < 1 || *age_days > longest_age_days || !service->api_key)) {
        throw AwsError("InvalidInput", "Credential age is valid only for API-key services", 400);
    }
    const auto secrets = state_.secrets();
    // The id comes before the sealing because it is part of the associated data the password is
    // sealed under.
    const auto id = credential_id(*secrets, "ACCA");
    const auto password = models::base64::encode(secrets->bytes(password_bytes));
    auto record = credential_base(user_name, "service", id);
    record.secret = state_.protector()->protect(password, credentials::credential_label + id);
    record.service = std::string(service_name);
    // For user "alice" an API-key service gives "alice-" and the credential id, while the others
    // give "alice-at-" and the account.
    record.service_user = service->api_key ? std::string(user_name) + "-" + id
                                           : std::string(user_name) + "-at-" + state_.account();
    if (age_days) {
        record.expiration = models::date_time::rfc3339(
            state_.clock()->now() + std::chrono::seconds(*age_days * 86400),
            models::date_time::Zone::Numeric);
    }
    auto created = add_credential(record, credentials::service_credential_limit);
    // The record carries only the sealed form, so the plain password is added to the reply after
    // the record has been stored.
    created["secret"] = password;
    return created;
}

nlohmann::json Credentials::reset_service_credential(std::string_view user_name,
                                                     std::string_view id) {
    const auto password = models::base64::encode(state_.secrets()->bytes(password_bytes));
    // Sealed under the id the caller passed, the same id the record is stored under below, so the
    // label still matches when the secret is opened.
    const auto sealed =
        state_.protector()->protect(password, credentials::credential_label + std::string(id));
    auto changed = state_.catalog().transact([&](catalog::IamState& state) {
        auto record = credentials::credential(state.credentials, user_name, "service", id);
        // Only the secret is replaced; the id, service, service user name and expiration stay as
        // they were read inside this transaction.
        record.secret = sealed;
        state.credentials.put(std::string(id), record);
        return credentials::public_view(record);
    });
    changed["secret"] = password;
    return changed;
}

}  // namespace quoravin::services::iam::directory
