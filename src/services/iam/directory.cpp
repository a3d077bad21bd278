/*
 * Implements the directory's construction, loading and shutdown, and forwards the caller-authority
 * calls to the parts that answer them. The constructor fills the catalog with a fixed set of
 * policies and creates one component per concern over the same object, and the builders then
 * replace collaborators before requests arrive. A request first passes unknown_keys, which lets
 * unsigned calls out early, and then goes to one kept Authenticator that reads keys back from this
 * directory through KeySource. The root credentials, the chunk reading and the kept authenticator
 * are tied together by chunk_reading_mutex_: changing either setting drops the kept authenticator,
 * so the next request builds one with the new values.
 */
#include "services/iam/directory.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "clients/catalog/os_random.hpp"
#include "clients/catalog/protection.hpp"
#include "models/iam/arns.hpp"
#include "models/utf8.hpp"
#include "services/background/background.hpp"
#include "services/iam/account/component.hpp"
#include "services/iam/authentication/activity_component.hpp"
#include "services/iam/authentication/authorization.hpp"
#include "services/iam/authentication/reports_component.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/instance_profiles/component.hpp"
#include "services/iam/mfa/component.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/server_certificates/component.hpp"
#include "services/iam/service_linked/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/standalone/component.hpp"
#include "services/loops/round.hpp"

namespace quoravin::services::iam::directory {

namespace authorization = authentication::authorization;

namespace {

using clients::catalog::protection::SecretProtector;
using nlohmann::json;

// One row of the seed table. The fields are plain C strings so that the whole table can be
// constexpr; seeded_state copies them into owning strings.
struct AwsManagedPolicy {
    const char* name;
    const char* path;
    const char* document;
};

// Shared by two rows of the table below, so an edit here changes both the Lambda basic execution
// policy and the ECS task execution policy.
constexpr const char* logs_document =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["logs:CreateLogGroup","logs:CreateLogStream","logs:PutLogEvents"],"Resource":"*"}]})";

// The path is part of the identity, not decoration: it goes into the ARN, which is the catalog
// key. AWSLambdaRole under /service-role/ becomes
// arn:aws:iam::aws:policy/service-role/AWSLambdaRole. Changing a name or path therefore makes a
// different policy, and a directory with stored state keeps its stored policies instead of this
// table.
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
    // Without random bytes there is no key to build a protector from, so the failure surfaces as
    // an error 500 and the directory's constructor fails with it.
    if (!clients::catalog::os_random(key)) {
        throw AwsError("InternalFailure", "Credential entropy unavailable", 500);
    }
    auto protector = SecretProtector::from_key(key);
    key.fill(0);
    return protector;
}

}  // namespace

// Depends on nothing but the table and the given time, so two calls with the same time give equal
// states. The constructor uses the result as the catalog's first content, and a stored state bound
// later takes its place.
catalog::IamState seeded_state(clock::WallTime now) {
    catalog::IamState state;
    for (const auto& seed : aws_managed_policies) {
        models::iam::ManagedPolicy policy;
        policy.name = seed.name;
        policy.path = seed.path;
        policy.arn = models::iam::aws_policy_arn(seed.path, seed.name);
        // The identifier is derived from the name alone and draws nothing from the directory's
        // identifier source, so it is the same at each start: ReadOnlyAccess gives
        // ANPAAWSREADONLYACCESS.
        policy.id = policies::aws_policy_id(policy.name);
        policy.document = seed.document;
        policy.created = now;
        // The key is copied out before the policy is moved. Passing policy.arn and the moved
        // policy in one call would leave the key dependent on the order in which the arguments are
        // evaluated.
        std::string key = policy.arn;
        state.policies.put(std::move(key), std::move(policy));
    }
    return state;
}

// The order matters in several places. The base class takes a copy of the account, which is still
// needed when catalog_ consumes it by move. The clock has already been moved into the base by
// then, so the seed time is read through clock_. Members are initialised in the order of their
// declaration, which puts catalog_ ahead of the components, and each component receives a
// directory that is still under construction.
Iam::Iam(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock)
    : IamComponents(account, std::move(ids), std::move(clock)),
      IamServiceRoles(static_cast<const IamComponents&>(*this)),
      catalog_(std::move(account), seeded_state(clock_->now())),
      principals_(std::make_unique<Principals>(*this)),
      roles_(std::make_unique<Roles>(*this)),
      policies_(std::make_unique<Policies>(*this)),
      credentials_(std::make_unique<Credentials>(*this)),
      mfa_(std::make_unique<Mfa>(*this)),
      certificates_(std::make_unique<ServerCertificates>(*this)),
      providers_(std::make_unique<Providers>(*this)),
      instance_profiles_(std::make_unique<InstanceProfileStore>(*this)),
      service_linked_(std::make_unique<ServiceLinked>(*this)),
      reports_(std::make_unique<Reports>(*this)),
      activity_(std::make_unique<Activity>(*this)),
      sessions_(std::make_unique<Sessions>(*this)),
      account_settings_(std::make_unique<AccountSettings>(*this)),
      standalone_(std::make_unique<Standalone>(*this)) {
    // A default so that a directory without a store can seal secrets at once. with_store swaps it
    // for the caller's protector before the store is bound.
    protector_ = process_protector();
    secrets_ = std::make_shared<credentials::OsSecrets>();
    // Filled last because the addresses exist only after every component has been made. These
    // pointers own nothing; they stay valid for the directory's life since the owning unique_ptr
    // members are const and cannot be reseated.
    parts_ = Parts{&catalog_,
                   principals_.get(),
                   roles_.get(),
                   policies_.get(),
                   credentials_.get(),
                   mfa_.get(),
                   certificates_.get(),
                   providers_.get(),
                   instance_profiles_.get(),
                   service_linked_.get(),
                   reports_.get(),
                   activity_.get(),
                   sessions_.get(),
                   account_settings_.get(),
                   standalone_.get()};
}

// Ending the load has to happen in the destructor body. Members are destroyed in reverse order of
// declaration, so catalog_ goes after all the components, and leaving the wait to its own
// destruction would let the loading callback run against components already gone.
Iam::~Iam() { catalog_.end_loading(); }

// The sequence is check, construct, protect, bind. The result is owned by a shared_ptr from the
// start, which credential_source needs. If binding the store throws, the half-built directory is
// released and the caller gets the error.
std::shared_ptr<Iam> Iam::with_store(std::string account, ids::IdSourceHandle ids,
                                     clock::ClockHandle clock,
                                     std::shared_ptr<clients::catalog::SnapshotStore> store,
                                     std::shared_ptr<clients::catalog::ChangeLog> log,
                                     std::shared_ptr<const SecretProtector> protector,
                                     std::shared_ptr<const credentials::SecretSource> secrets) {
    // Tested before anything is built, so a missing argument costs no construction and never
    // touches the store or its log.
    if (!protector || !secrets) {
        throw AwsError("InternalFailure",
                       "A stored IAM directory needs the persistent secret protector", 500);
    }
    auto iam = std::make_shared<Iam>(std::move(account), std::move(ids), std::move(clock));
    // Must come before the store is bound, so that the stored state is never attached to a
    // directory that still seals with the process-only key.
    iam->with_credential_protection(std::move(protector), std::move(secrets));
    iam->catalog_.with_store(std::move(store), std::move(log));
    return iam;
}

void Iam::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                        std::shared_ptr<clients::catalog::ChangeLog> log,
                        std::function<void(Iam&)> loaded,
                        std::function<void(std::exception_ptr)> finished,
                        std::chrono::milliseconds pause) {
    if (!protector_ || !secrets_) {
        throw AwsError("InternalFailure",
                       "A stored IAM directory needs the persistent secret protector", 500);
    }
    // The destructor ends the load before the members go: `loaded` may use them.
    catalog_.start_loading(
        std::move(store), std::move(log),
        [this, loaded = std::move(loaded)] {
            // An empty callback is allowed. Calling an empty std::function throws
            // std::bad_function_call, which would turn a good load into a failed one.
            if (loaded) loaded(*this);
        },
        std::move(finished), pause);
}

// Three ordered steps: a load under way is ended first, then pending activity is flushed, then the
// catalog is stopped. Flushing after the catalog's stop would leave the last activity notes out of
// the document it writes.
void Iam::stop() {
    catalog_.end_loading();
    loops::run_round(authentication::activity::flush_warnings, [&] { activity_->flush_activity(); });
    catalog_.stop();
}

Iam& Iam::with_background(std::shared_ptr<background::Background> background) {
    background_ = std::move(background);
    return *this;
}

Iam& Iam::with_root_credentials(RootCredentials root) {
    // Held because request_authenticator reads root_ under the same mutex while it builds an
    // authenticator.
    std::lock_guard lock(chunk_reading_mutex_);
    root_ = std::move(root);
    // Read from root_ and not from the parameter, which has just been moved from.
    root_access_key_id_ = root_->access_key_id;
    // Clearing the pointer makes the next request build an authenticator with the new root
    // credentials. The previous one remains owned by made_authenticators_, so a request that
    // already holds a reference to it can finish.
    kept_authenticator_.store(nullptr, std::memory_order_release);
    return *this;
}

// Unlike the root credentials, neither value is handed to the Authenticator, so the kept one does
// not have to be dropped here.
Iam& Iam::with_credential_protection(std::shared_ptr<const SecretProtector> protector,
                                     std::shared_ptr<const credentials::SecretSource> secrets) {
    protector_ = std::move(protector);
    secrets_ = std::move(secrets);
    return *this;
}

std::shared_ptr<const authentication::CredentialSource> Iam::credential_source() const {
    // The aliasing constructor: the result points at key_source_ but shares ownership of the whole
    // directory, so holding the source keeps the directory alive. shared_from_this throws
    // std::bad_weak_ptr when no shared_ptr owns the directory, for example when it lives on the
    // stack.
    return std::shared_ptr<const authentication::CredentialSource>(shared_from_this(),
                                                                   &key_source_);
}

// Makes a fresh, independent authenticator on each call. Its source owns the directory, so the
// caller may keep it after dropping its own pointer; later changes to the root credentials or the
// chunk reading do not reach it.
authentication::Authenticator Iam::authenticator() const {
    authentication::Authenticator result(credential_source(), root_, account_, [clock = clock_] {
        return std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock->now());
    });
    std::shared_ptr<const authentication::ChunkReading> reading;
    {
        // Only the pointer copy needs the lock. The copy keeps the decoder alive even if
        // set_chunk_reading replaces it right afterwards.
        std::lock_guard lock(chunk_reading_mutex_);
        reading = chunk_reading_;
    }
    if (reading) result.with_chunk_reading(std::move(reading));
    return result;
}

// Double-checked creation: the usual path is one atomic load without a lock, and the mutex is
// taken only when no authenticator is kept. The acquire load pairs with the release store at the
// end, so a thread that sees the pointer also sees the finished object behind it.
const authentication::Authenticator& Iam::request_authenticator() const {
    if (const auto* kept = kept_authenticator_.load(std::memory_order_acquire)) return *kept;
    std::lock_guard lock(chunk_reading_mutex_);
    // Looked at again under the lock, because another thread may have built one while this thread
    // waited; without this, each waiting thread would build its own.
    if (const auto* kept = kept_authenticator_.load(std::memory_order_acquire)) return *kept;
    // Not owning: the directory holds this authenticator and outlives it.
    const std::shared_ptr<const authentication::CredentialSource> source(
        std::shared_ptr<const void>(), &key_source_);
    // The source must not own the directory here. The directory owns this authenticator, so an
    // owning source, as credential_source returns, would form a cycle and the reference count
    // would never reach zero.
    auto made = std::make_unique<authentication::Authenticator>(
        source, root_, account_, [clock = clock_] {
            return std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock->now());
        });
    if (chunk_reading_) made->with_chunk_reading(chunk_reading_);
    const auto* kept = made.get();
    // Ownership is recorded before the pointer is published. If push_back throws, no other thread
    // has seen the pointer to an object that is about to be destroyed.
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
    // Only the presence of a credential counts here, not its form: an Authorization header or an
    // X-Amz-Credential query parameter makes the call signed. The parameter name is compared
    // exactly, including case.
    const bool is_signed = call.header("authorization").has_value() ||
                           std::any_of(call.query.begin(), call.query.end(), [](const auto& pair) {
                               return pair.first == "X-Amz-Credential";
                           });
    if (!is_signed) return std::nullopt;
    // Under All, an unknown key is refused for every service. Under IamOnly it is refused for
    // "iam", while the same key sent to "s3" counts as unauthenticated. Under other modes it is
    // unauthenticated everywhere.
    const bool refused =
        mode == IamEnforcement::All || (mode == IamEnforcement::IamOnly && service == "iam");
    return refused ? authentication::UnknownKeys::Refused
                   : authentication::UnknownKeys::Unauthenticated;
}

}  // namespace

// An empty result covers the unsigned call, which returns before any authenticator is needed. For
// a signed call, the treatment of an unknown key is settled here and passed along.
std::optional<authentication::VerifiedIdentity> Iam::authenticate(
    const models::raw_call::RawCall& call, std::string_view service,
    models::config::IamEnforcement mode) const {
    auto unknown = unknown_keys(call, service, mode);
    if (!unknown) return std::nullopt;
    return request_authenticator().authenticate(call, service, *unknown);
}

// The same gate as authenticate, but the check runs against a payload hash supplied by the caller;
// confirm_declared later takes the call and the identity for the check of the body.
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

// Does not repeat the unsigned test: the identity is optional and goes on as it is, empty or not.
std::optional<authentication::VerifiedIdentity> Iam::confirm_declared(
    const models::raw_call::RawCall& call,
    std::optional<authentication::VerifiedIdentity> identity) const {
    return request_authenticator().confirm_body(call, std::move(identity));
}

std::optional<models::chunk_signature::ChunkSignature> Iam::chunk_signature(
    const models::raw_call::RawCall& call) const {
    return request_authenticator().chunk_signature(call);
}

// Form fields carry no enforcement mode, so unknown_keys plays no part on this path.
authentication::VerifiedIdentity Iam::authenticate_post(
    const models::caller_authority::FormFields& fields) const {
    return request_authenticator().authenticate_post(fields);
}

models::date_time::Instant Iam::now() const { return clock_->now(); }

std::optional<sessions::RoleSession> Iam::KeySource::session(
    std::string_view access_key_id) const {
    return iam_.sessions().session(access_key_id);
}

std::optional<authentication::StoredAccessKey> Iam::KeySource::access_key(
    std::string_view access_key_id) const {
    auto identity = iam_.credentials().access_key_identity(access_key_id);
    // An id that names no access key gives nothing instead of throwing, which leaves the decision
    // about unknown keys to the authenticator. The status of a found key is passed on without
    // being judged here.
    if (!identity) return std::nullopt;
    return authentication::StoredAccessKey{
        std::move(identity->user_name), std::move(identity->status), std::move(identity->secret)};
}

// The ARN is returned by value, so the string is copied while the catalog is still being read and
// no reference into the state escapes. A user who no longer exists gives NoSuchEntity with status
// 404.
std::string Iam::KeySource::user_arn(std::string_view user_name) const {
    return iam_.catalog().read([&](const catalog::IamState& state) {
        const auto* user = state.users.find(user_name);
        if (user == nullptr) throw no_such("user", user_name);
        return user->arn;
    });
}

bool Iam::requires_session_authorization(std::string_view access_key_id) const {
    return sessions_->requires_session_authorization(access_key_id);
}

std::optional<SessionAttribution> Iam::session_attribution(std::string_view access_key_id) const {
    return sessions_->session_attribution(access_key_id);
}

void Iam::record_verified_use(std::string_view access_key_id, std::string_view service,
                              std::string_view region, std::string_view action) const {
    activity_->record_verified_use(access_key_id, service, region, action);
}

models::authorization::AuthorizationOutcome Iam::evaluate_call(
    const models::call_facts::CallFacts& facts, const authentication::VerifiedIdentity& identity,
    const models::call_facts::TargetAuthorization& authorization) const {
    // The parameter has the same name as the namespace alias. This still compiles because a name
    // before :: is looked up only among namespaces and types, so the parameter is passed over.
    return authorization::evaluate_call(*this, facts, identity, authorization);
}

std::optional<models::authorization::Verdict> Iam::refused_everywhere(
    const authentication::VerifiedIdentity& identity, std::string_view prefix,
    bool resource_policies) const {
    return refusals_.refused(*this, identity, prefix, resource_policies);
}

}  // namespace quoravin::services::iam::directory
