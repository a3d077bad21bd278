#include "services/iam/directory.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "clients/catalog/os_random.hpp"
#include "clients/catalog/protection.hpp"
#include "models/utf8.hpp"
#include "services/iam/catalog/reads.hpp"

namespace quoravin::services::iam::directory {

namespace {

using clients::catalog::protection::SecretProtector;
using nlohmann::json;

struct AwsManagedPolicy {
    const char* name;
    const char* path;
    const char* document;
};

constexpr const char* logs_document =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["logs:CreateLogGroup","logs:CreateLogStream","logs:PutLogEvents"],"Resource":"*"}]})";

constexpr std::array<AwsManagedPolicy, 6> aws_managed_policies{{
    {"AdministratorAccess", "/",
     R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})"},
    {"ReadOnlyAccess", "/",
     R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["*:Describe*","*:Get*","*:List*"],"Resource":"*"}]})"},
    {"AWSLambdaBasicExecutionRole", "/service-role/", logs_document},
    {"AWSLambdaRole", "/service-role/",
     R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["lambda:InvokeFunction"],"Resource":"*"}]})"},
    {"AmazonECSTaskExecutionRolePolicy", "/service-role/", logs_document},
    {"AWSStepFunctionsFullAccess", "/",
     R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"states:*","Resource":"*"}]})"},
}};

// A protector under a key that lives only as long as this process; the assembly replaces it
// with the master-key protector.
std::shared_ptr<const SecretProtector> process_protector() {
    std::array<unsigned char, SecretProtector::key_size> key{};
    if (!clients::catalog::os_random(key)) {
        throw AwsError("InternalFailure", "Credential entropy unavailable", 500);
    }
    auto protector = SecretProtector::from_key(key);
    key.fill(0);
    return protector;
}

}  // namespace

AwsError no_such(std::string_view kind, std::string_view name) {
    return AwsError(
        "NoSuchEntity",
        "The " + std::string(kind) + " with name " + std::string(name) + " cannot be found.", 404);
}

AwsError entity_exists(std::string_view kind, std::string_view name) {
    return AwsError("EntityAlreadyExists",
                    std::string(kind) + " with name " + std::string(name) + " already exists.",
                    409);
}

catalog::IamState seeded_state(clock::WallTime now) {
    catalog::IamState state;
    for (const auto& seed : aws_managed_policies) {
        models::iam::ManagedPolicy policy;
        policy.name = seed.name;
        policy.path = seed.path;
        policy.arn = std::string("arn:aws:iam::aws:policy") + seed.path + seed.name;
        policy.id = policies::aws_policy_id(policy.name);
        policy.document = seed.document;
        policy.created = now;
        std::string key = policy.arn;
        state.policies.put(std::move(key), std::move(policy));
    }
    return state;
}

Iam::Iam(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock)
    : account_(account),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      catalog_(std::move(account), seeded_state(clock_->now())),
      protector_(process_protector()),
      secrets_(std::make_shared<credentials::OsSecrets>()) {}

std::shared_ptr<Iam> Iam::with_store(std::string account, ids::IdSourceHandle ids,
                                     clock::ClockHandle clock,
                                     std::shared_ptr<clients::catalog::SnapshotStore> store,
                                     std::shared_ptr<clients::catalog::ChangeLog> log,
                                     std::shared_ptr<const SecretProtector> protector,
                                     std::shared_ptr<const credentials::SecretSource> secrets) {
    if (!protector || !secrets) {
        throw AwsError("InternalFailure",
                       "A stored IAM directory needs the persistent secret protector", 500);
    }
    auto iam = std::make_shared<Iam>(std::move(account), std::move(ids), std::move(clock));
    iam->with_credential_protection(std::move(protector), std::move(secrets));
    iam->catalog_.with_store(std::move(store), std::move(log));
    return iam;
}

void Iam::stop() {
    loops::run_round(authentication::activity::flush_warnings, [&] { flush_activity(); });
    catalog_.stop();
}

Iam& Iam::with_background(std::shared_ptr<background::Background> background) {
    background_ = std::move(background);
    return *this;
}

Iam& Iam::with_root_credentials(RootCredentials root) {
    std::lock_guard lock(chunk_reading_mutex_);
    root_ = std::move(root);
    kept_authenticator_.store(nullptr, std::memory_order_release);
    return *this;
}

Iam& Iam::with_credential_protection(std::shared_ptr<const SecretProtector> protector,
                                     std::shared_ptr<const credentials::SecretSource> secrets) {
    protector_ = std::move(protector);
    secrets_ = std::move(secrets);
    return *this;
}

std::optional<AccessKeyIdentity> Iam::access_key_identity(std::string_view access_key_id) const {
    // Copy the record out of the state; open the secret afterwards.
    const auto record = catalog_.read(
        [&](const catalog::IamState& state) -> std::optional<models::iam::Credential> {
            const auto* found = state.credentials.find(access_key_id);
            if (found == nullptr || found->kind != "access") return std::nullopt;
            return *found;
        });
    if (!record) return std::nullopt;
    std::string secret = protector_->unprotect(
        record->secret.value_or(""), credentials::credential_label + std::string(access_key_id));
    if (!models::utf8::valid(secret)) {
        throw AwsError("InternalFailure", "Invalid encrypted credential", 500);
    }
    return AccessKeyIdentity{record->user_name, record->user_id, std::move(secret), record->status};
}

std::shared_ptr<const authentication::CredentialSource> Iam::credential_source() const {
    return std::shared_ptr<const authentication::CredentialSource>(shared_from_this(),
                                                                   &credentials_);
}

authentication::Authenticator Iam::authenticator() const {
    authentication::Authenticator result(credential_source(), root_, account_, [clock = clock_] {
        return std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock->now());
    });
    std::shared_ptr<const authentication::ChunkReading> reading;
    {
        std::lock_guard lock(chunk_reading_mutex_);
        reading = chunk_reading_;
    }
    if (reading) result.with_chunk_reading(std::move(reading));
    return result;
}

const authentication::Authenticator& Iam::request_authenticator() const {
    if (const auto* kept = kept_authenticator_.load(std::memory_order_acquire)) return *kept;
    std::lock_guard lock(chunk_reading_mutex_);
    if (const auto* kept = kept_authenticator_.load(std::memory_order_acquire)) return *kept;
    // Not owning: the directory holds this authenticator and outlives it.
    const std::shared_ptr<const authentication::CredentialSource> source(
        std::shared_ptr<const void>(), &credentials_);
    auto made = std::make_unique<authentication::Authenticator>(
        source, root_, account_, [clock = clock_] {
            return std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock->now());
        });
    if (chunk_reading_) made->with_chunk_reading(chunk_reading_);
    const auto* kept = made.get();
    made_authenticators_.push_back(std::move(made));
    kept_authenticator_.store(kept, std::memory_order_release);
    return *kept;
}

void Iam::set_chunk_reading(std::shared_ptr<const authentication::ChunkReading> reading) {
    std::lock_guard lock(chunk_reading_mutex_);
    chunk_reading_ = std::move(reading);
    kept_authenticator_.store(nullptr, std::memory_order_release);
}

namespace {

// How a key nobody owns is treated under `mode` for `service`; nothing for an unsigned call.
std::optional<authentication::UnknownKeys> unknown_keys(const models::raw_call::RawCall& call,
                                                        std::string_view service,
                                                        models::config::IamEnforcement mode) {
    using models::config::IamEnforcement;
    const bool is_signed = call.header("authorization").has_value() ||
                           std::any_of(call.query.begin(), call.query.end(), [](const auto& pair) {
                               return pair.first == "X-Amz-Credential";
                           });
    if (!is_signed) return std::nullopt;
    const bool refused =
        mode == IamEnforcement::All || (mode == IamEnforcement::IamOnly && service == "iam");
    return refused ? authentication::UnknownKeys::Refused
                   : authentication::UnknownKeys::Unauthenticated;
}

}  // namespace

std::optional<authentication::VerifiedIdentity> Iam::authenticate(
    const models::raw_call::RawCall& call, std::string_view service,
    models::config::IamEnforcement mode) const {
    auto unknown = unknown_keys(call, service, mode);
    if (!unknown) return std::nullopt;
    return request_authenticator().authenticate(call, service, *unknown);
}

std::optional<authentication::VerifiedIdentity> Iam::authenticate_declared(
    const models::raw_call::RawCall& call, std::string_view service,
    models::config::IamEnforcement mode, std::string_view payload_hash) const {
    auto unknown = unknown_keys(call, service, mode);
    if (!unknown) return std::nullopt;
    return request_authenticator().authenticate_digest(call, service, *unknown, payload_hash);
}

bool Iam::recognizes(const models::raw_call::RawCall& call, std::string_view service,
                     models::config::IamEnforcement mode) const {
    auto unknown = unknown_keys(call, service, mode);
    if (!unknown) return false;
    return request_authenticator().recognizes(call, service, *unknown);
}

std::optional<authentication::VerifiedIdentity> Iam::confirm_declared(
    const models::raw_call::RawCall& call,
    std::optional<authentication::VerifiedIdentity> identity) const {
    return request_authenticator().confirm_body(call, std::move(identity));
}

std::optional<sessions::RoleSession> Iam::Credentials::session(
    std::string_view access_key_id) const {
    return iam_.session(access_key_id);
}

std::optional<authentication::StoredAccessKey> Iam::Credentials::access_key(
    std::string_view access_key_id) const {
    auto identity = iam_.access_key_identity(access_key_id);
    if (!identity) return std::nullopt;
    return authentication::StoredAccessKey{
        std::move(identity->user_name), std::move(identity->status), std::move(identity->secret)};
}

std::string Iam::Credentials::user_arn(std::string_view user_name) const {
    return iam_.catalog_.read([&](const catalog::IamState& state) {
        const auto* user = state.users.find(user_name);
        if (user == nullptr) throw no_such("user", user_name);
        return user->arn;
    });
}

}  // namespace quoravin::services::iam::directory
