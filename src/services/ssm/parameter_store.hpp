// ParameterStore: the account's SSM parameters in every region of the installation, with their
// versions, labels, tags, expiry policies and the default-tier setting. It keeps the sealed
// "ssm" catalog on the logged-state engine (document and change log): every change is one
// change of that engine, which first drops the parameters whose expiry has come (through the
// expiry index, in every region) and replies once it is durable; reads take the records they
// show under the engine's lock and encode them off it. SecureString values are sealed one by
// one by the secret protector (associated text "ARN:version"); a put naming a KMS key and a
// decrypting read of its versions are first authorized by KMS for the caller. Names under
// "/aws/reference/secretsmanager/" are answered from Secrets Manager. Built once at assembly
// and shared; safe for concurrent calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/caller.hpp"
#include "models/ssm/requests.hpp"
#include "models/tag.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_lifecycle.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ssm/allowed_pattern.hpp"
#include "services/ssm/book.hpp"
#include "services/ssm/listing.hpp"

namespace quoravin::clients::catalog::protection {
class SecretProtector;
}
namespace quoravin::services::invocation {
class SecretValues;
}
namespace quoravin::services::invocation {
class KeyProvider;
}

namespace quoravin::services::ssm {

// A caller's parameter text as read without the state: the name part (after the installation's
// ARN prefix for an ARN), the selector after its last ":", and whether it was an ARN.
struct Reference {
    std::string name;
    std::optional<std::string> selector;
    bool arn = false;
};

// The page a listing reads once its request is judged valid (its MaxResults and NextToken).
using PageRequest = std::function<Window()>;

class ParameterStore : public engine::LoggedLifecycle<Book> {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/ssm").
    ParameterStore(std::string account, std::shared_ptr<const clock::Clock> clock,
                   std::string name_space);

    // The collaborators, each replacing one attached before; before the store is shared.
    ParameterStore& with_protector(
        std::shared_ptr<const clients::catalog::protection::SecretProtector> protector);
    ParameterStore& with_secrets(std::shared_ptr<invocation::SecretValues> secrets);
    ParameterStore& with_keys(std::shared_ptr<invocation::KeyProvider> keys);

    const std::string& account() const { return account_; }
    std::string arn(std::string_view region, std::string_view name) const;

    // PutParameter: {"Tier", "Version"}. `caller` is asked of KMS for a SecureString under a KMS
    // key.
    nlohmann::json put(const std::string& region, models::ssm::PutParameter request,
                       const models::caller::Caller& caller);

    // The caller's text read without the state. Throws "ParameterNotFound" for an ARN of
    // another region or account, "ValidationException" for an empty selector and the name
    // errors.
    Reference reference(std::string_view region, std::string_view text) const;
    // As `reference`; throws "ValidationException" "This operation does not accept version
    // selectors" for a text with a selector.
    Reference plain_reference(std::string_view region, std::string_view text) const;

    // GetParameter: one parameter reply object.
    nlohmann::json get_with_decryption(const std::string& region, std::string_view text,
                                       bool decrypt, const models::caller::Caller& caller);
    // GetParameters: {"InvalidParameters", "Parameters"}.
    nlohmann::json get_many_with_decryption(const std::string& region,
                                            const std::vector<std::string>& names, bool decrypt,
                                            const models::caller::Caller& caller);
    // GetParametersByPath: the page `page` asks for, read once the path and filters passed.
    Page<nlohmann::json> by_path_with_decryption(
        const std::string& region, std::string_view path, bool recursive,
        const std::vector<models::ssm::ParameterFilter>& filters, bool decrypt,
        const PageRequest& page, const models::caller::Caller& caller);
    // GetParameterHistory: every version, oldest first.
    std::vector<nlohmann::json> history_with_decryption(const std::string& region,
                                                        std::string_view text, bool decrypt,
                                                        const models::caller::Caller& caller);

    // LabelParameterVersion (`unlabel` false) and UnlabelParameterVersion.
    nlohmann::json labels(const std::string& region, std::string_view text,
                          std::optional<std::uint64_t> version,
                          const std::vector<std::string>& labels, bool unlabel);

    // DeleteParameter ("delete" names the operation in the API's own words).
    void delete_parameter(const std::string& region, std::string_view text);
    // DeleteParameters: {"DeletedParameters", "InvalidParameters"}.
    nlohmann::json delete_many(const std::string& region, const std::vector<std::string>& texts);
    // ListTagsForResource: {"TagList"}.
    nlohmann::json tags(const std::string& region, std::string_view text);
    // AddTagsToResource and RemoveTagsFromResource.
    void change_tags(const std::string& region, std::string_view text,
                     const std::vector<models::tag::Tag>& add,
                     const std::vector<std::string>& remove);
    // DescribeParameters: the page `page` asks for, read once the filters passed.
    Page<nlohmann::json> describe(const std::string& region,
                                  const std::vector<models::ssm::ParameterFilter>& filters,
                                  const PageRequest& page);

    // The secret a "/aws/reference/secretsmanager/" name reads, by the ARN Secrets Manager
    // knows it under (else the ARN its identifier would have); none for another name.
    std::optional<std::string> referenced_secret(const std::string& region,
                                                 std::string_view name) const;
    // The resource policy of the secret `arn` names; none without one or without Secrets
    // Manager.
    std::optional<std::string> secret_policy(const std::string& region, std::string_view arn) const;

    // Throws "UnsupportedOperation" unless `id` is the default-tier setting's id or its ARN.
    void validate_setting(std::string_view region, std::string_view id) const;
    // GetServiceSetting: {"ServiceSetting": {...}}.
    nlohmann::json setting(const std::string& region, std::string_view id);
    // UpdateServiceSetting (a value) and ResetServiceSetting (none).
    void change_setting(const std::string& region, std::string_view id,
                        const std::optional<std::string>& value);

    // The state as it stands (a copy sharing every node with it) and the time it was read at,
    // for walks off the lock.
    struct Snapshot {
        State state;
        double now = 0;
    };

  private:
    using Work = std::function<void(Change& change, double now)>;
    // Runs `work` as one change after the expiry sweep; the reply once it is durable.
    void change(const Work& work);
    // Runs `reading` on the state as it stands (and its book's lookups), once what it shows is
    // durable.
    void read(const std::function<void(const State& state, const Book& book, double now)>& reading);
    // The parameter a reference names in the region, if it is active at `now`.
    ParameterPtr active_parameter(const State& state, const Book& book, const std::string& region,
                                  const Reference& reference, double now) const;
    Snapshot snapshot();
    // The stored name a reference names in `state`.
    std::string resolved(const State& state, const std::string& region,
                         const Reference& reference) const;
    // The reply object of `version`, the clear value when `decrypt` asks for it.
    nlohmann::json encoded(const Parameter& parameter, const Version& version,
                           const std::optional<std::string>& selector, bool decrypt,
                           const models::caller::Caller& caller) const;
    // A GetParameter of a "/aws/reference/secretsmanager/" name.
    nlohmann::json secret_reference(const std::string& region, std::string_view text,
                                    const models::caller::Caller& caller) const;
    // Asks KMS whether `caller` may `action` with `key_id` for the parameter `arn`.
    void authorize_key(const models::caller::Caller& caller, const std::string& key_id,
                       std::string_view action, const std::string& arn) const;

    std::string account_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const clients::catalog::protection::SecretProtector> protector_;
    std::shared_ptr<invocation::SecretValues> secrets_;
    std::shared_ptr<invocation::KeyProvider> keys_;
    AllowedPatterns patterns_;
    engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::ssm
