// ApiGateway: the API Gateway service object. It holds every REST API of the account in memory
// (empty at every start, dropped at stop) and carries out the control-plane requests that the
// request endpoint has decoded: `control` picks the operation from the method and the path
// segments, takes the lock the operation needs and calls it. Shared by the endpoint's request
// threads; every public member is safe to call concurrently.
//
// Locks, always taken in this order and never the other way: the domain lock, the API lock (the
// engine's region state over each region's APIs; the index of API identifiers to regions has a
// leaf lock of its own), the certificate slot's lock. The request path and the TLS handshakes take
// none of them for custom domain names: each change of the domains publishes an immutable view that
// they read. An operation on an existing REST API runs entirely under the API lock, from the lookup
// of the API to its answer, so it is atomic against every other; it gets the API as `Api&` and must
// check everything before its first change, so that a refusal (a thrown AwsError) leaves the API as
// it was. The IAM state lock may be taken inside the API lock (integration credentials), never the
// reverse. The data plane takes the API lock shared, only to copy the method a request selects; its
// integration runs after the lock is released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "models/apigateway/records.hpp"
#include "models/authorization.hpp"
#include "models/request.hpp"
#include "services/apigateway/domains.hpp"
#include "services/apigateway/holdings.hpp"
#include "services/apigateway/invoke.hpp"
#include "services/apigateway/requests.hpp"
#include "services/apigateway/selection_patterns.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/region_state.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::invocation {
class RoleDirectory;
}

namespace quoravin::services::invocation {
class CertificateSource;
class ObjectSource;
}  // namespace quoravin::services::invocation

namespace quoravin::services::apigateway {

using models::apigateway::Api;
using models::apigateway::ApiState;
using models::apigateway::Deployment;
using models::apigateway::Method;
using models::apigateway::Resource;
using models::apigateway::ResourceMap;
using Json = nlohmann::json;
// Path segments after the ones the caller has consumed.
using Segments = std::span<const std::string>;

// One control-plane call as the handlers of `ApiGateway::control` read it: the decoded call
// and the API it runs on, valid during the call.
struct ControlCall {
    const Control& input;
    // The API of the label "restapi_id", found, for an operation that runs on one; null for the
    // others.
    Api* api = nullptr;

    // The label `placeholder` of the call's path; with `path_value`, nothing when it has none.
    std::string at(std::string_view placeholder) const;
    std::optional<std::string> path_value(std::string_view placeholder) const;
};

class ApiGateway {
  public:
    // `iam` serves the integrations' credential checks (none: every named role is refused) and
    // names the account of the execute-api ARNs; `objects` the S3 integrations of the data plane
    // (none: they answer 500). With `reads_decided` each read an S3 integration makes is
    // decided: as its "credentials" role, or without one as an unsigned caller.
    ApiGateway(ids::IdSourceHandle ids, clock::ClockHandle clock,
               std::shared_ptr<const invocation::RoleDirectory> iam = nullptr,
               std::shared_ptr<const invocation::ObjectSource> objects = nullptr,
               bool reads_decided = false);

    // Quotas, as the cloud's defaults: REST APIs per region and resources per REST API (its root
    // included); past one, 429 "LimitExceededException". Mapping templates: methods.hpp.
    static constexpr std::size_t max_apis_per_region = 600;
    static constexpr std::size_t max_resources_per_api = 300;
    // The bytes of mapping templates (methods::template_bytes) that the resources of one REST API
    // hold together; past it, 429 "LimitExceededException". The cloud counts no templates per
    // method, so this is a setting (QUORAVIN_APIGATEWAY_TEMPLATE_BYTES), set before serving.
    static constexpr std::size_t default_template_bytes = 10 * 1024 * 1024;
    void limit_templates(std::size_t bytes) { template_bytes_ = bytes; }
    std::size_t template_limit() const { return template_bytes_; }
    // What the account's REST APIs hold together (holdings.hpp); its bounds set before serving.
    Holdings& holdings() { return holdings_; }
    ApiGateway(const ApiGateway&) = delete;
    ApiGateway& operator=(const ApiGateway&) = delete;

    // One control-plane call, as the request layer decoded it. Gives the reply body before the
    // endpoint renders it; throws AwsError (404 "NotFoundException" for an API the call's path
    // names that the region does not hold).
    Json control(const Control& call);

    // The data plane: a request to a deployed stage, in the path form (`resource_path` begins
    // with "/", as received: its segments are percent-decoded one by one) or through a custom
    // domain name. An anonymous request in the path form finds the API in any region, the first
    // in region order; a signed one only in its own. Never throw: every outcome is a reply.
    AwsResponse invoke_route(const models::region::Region& region, std::string_view api_id,
                             std::string_view stage, std::string_view resource_path,
                             std::string_view method, bool anonymous, bool via_domain) const;
    // A request whose `host` names a custom domain name, with the path as received: the base
    // path mapping that the path selects serves it. A signed request reaches only a domain of
    // its own region. 403 "Missing Authentication Token" when no domain or mapping serves it.
    AwsResponse invoke_domain(const models::region::Region& region, std::string_view host,
                              std::string_view path, std::string_view method, bool anonymous) const;
    // The policy of the REST API `api_id` of `region` for the decision on execute-api:Invoke on
    // its stages, its "execute-api:/" shorthand made into their ARNs; none without an API or a
    // policy. Takes the API lock shared.
    std::optional<models::authorization::ResourcePolicy> invoke_policy(
        const models::region::Region& region, std::string_view api_id) const;
    // Whether `host` (a Host header: port, letter case and trailing dots ignored) names a custom
    // domain name of any region.
    bool handles_host(std::string_view host) const;
    // The (region, certificate ARN) of the custom domain name that a TLS server name names;
    // none when no domain has the name or its certificate ARN is no text.
    std::optional<std::pair<std::string, std::string>> tls_certificate(
        std::string_view server_name) const;
    // Whether `name` (any case, trailing dots ignored) is the regional target of a custom domain
    // name of any region.
    bool dns_target_exists(std::string_view name) const;
    // Whether a DNS record at `host` pointing at `target` (both any case, trailing dots ignored)
    // would take a custom domain name from it: `host` is a domain's name and `target` is not that
    // domain's regional target.
    bool claims_record(std::string_view host, std::string_view target) const;

    // Stores the certificate manager in the slot, replacing an earlier one. Until then custom
    // domain names are made without certificate checks.
    void set_acm(std::shared_ptr<invocation::CertificateSource> acm);
    // Adds a test of the host names that another service already answers (its endpoint's
    // `handles_host`): no custom domain name may take one. Called during assembly only.
    void refuse_hosts(std::function<bool(std::string_view)> claimed);

    // A new identifier: ten lower-case hexadecimal digits with the standard source.
    std::string id() const;
    // A new identifier that is no key of `taken`: drawn again while it is one. Throws an
    // internal failure when the source keeps answering taken identifiers.
    template <class Map>
    std::string id_not_in(const Map& taken) const {
        for (int attempt = 0; attempt < max_draws; ++attempt) {
            auto drawn = id();
            if (!taken.contains(drawn)) return drawn;
        }
        throw_no_free_id();
    }
    // Now, in whole seconds since the Unix epoch, as records keep time.
    std::int64_t now() const;

    // The account of the execute-api ARNs (empty without IAM).
    const std::string& account() const { return account_; }
    // Shared collaborators; `iam()` may be null.
    const std::shared_ptr<const invocation::RoleDirectory>& iam() const { return iam_; }
    const std::shared_ptr<const invocation::ObjectSource>& objects() const { return objects_; }

    // One call of an operation that runs on a REST API, on the existing REST API `api`, as
    // `control` runs it once the API is found under the API lock; its reply body, or AwsError
    // with nothing changed.
    Json on_api(Api& api, const Control& call);

    // CreateResource under `parent_id` with the members' "pathPart"; gives the new record.
    Json create_resource_under(ResourceMap& resources, std::string_view parent_id,
                               const Json& members);

  private:
    static constexpr int max_draws = 64;

    [[noreturn]] static void throw_no_free_id();
    // The handlers of `control_operations`, by name; a handler of an operation that runs on a
    // REST API finds `call.api` set (control.cpp).
    using Handler = Json (ApiGateway::*)(const ControlCall& call);
    static Handler handler(std::string_view operation);
    // Account-level calls (api_gateway.cpp, tags, domains.cpp).
    Json get_rest_apis(const ControlCall& call);
    Json create_rest_api(const ControlCall& call);
    Json delete_rest_api(const ControlCall& call);
    Json get_tags(const ControlCall& call);
    Json tag_resource(const ControlCall& call);
    Json untag_resource(const ControlCall& call);
    Json get_domain_names(const ControlCall& call);
    Json create_domain_name(const ControlCall& call);
    Json get_domain_name(const ControlCall& call);
    Json update_domain_name(const ControlCall& call);
    Json delete_domain_name(const ControlCall& call);
    Json get_base_path_mappings(const ControlCall& call);
    Json create_base_path_mapping(const ControlCall& call);
    Json get_base_path_mapping(const ControlCall& call);
    Json update_base_path_mapping(const ControlCall& call);
    Json delete_base_path_mapping(const ControlCall& call);
    // Calls on one API (api_gateway.cpp, deployments.cpp, stages.cpp).
    Json get_rest_api(const ControlCall& call);
    Json update_rest_api(const ControlCall& call);
    // The resource tree (resources.cpp): a change of a method runs on a copy, which replaces
    // the method once the API's templates fit; the account's template bytes follow each change.
    Json get_resources(const ControlCall& call);
    Json create_resource(const ControlCall& call);
    Json get_resource(const ControlCall& call);
    Json update_resource(const ControlCall& call);
    Json delete_resource(const ControlCall& call);
    Json put_method(const ControlCall& call);
    Json get_method(const ControlCall& call);
    Json update_method(const ControlCall& call);
    Json delete_method(const ControlCall& call);
    Json put_method_response(const ControlCall& call);
    Json get_method_response(const ControlCall& call);
    Json update_method_response(const ControlCall& call);
    Json delete_method_response(const ControlCall& call);
    Json put_integration(const ControlCall& call);
    Json get_integration(const ControlCall& call);
    Json update_integration(const ControlCall& call);
    Json delete_integration(const ControlCall& call);
    Json put_integration_response(const ControlCall& call);
    Json get_integration_response(const ControlCall& call);
    Json update_integration_response(const ControlCall& call);
    Json delete_integration_response(const ControlCall& call);
    // The paths beside them: unknown once the parts the path names are found and checked.
    Json unknown_below_resource(const ControlCall& call);
    Json unknown_below_method(const ControlCall& call);
    Json unknown_method_response(const ControlCall& call);
    Json unknown_integration_response(const ControlCall& call);
    Json settled(Api& api, Json answer);
    Json changed_method(const ControlCall& call, const std::function<Json(Method& target)>& change);
    // The role ARNs of the integrations' credentials, as IAM names them.
    // (methods::RoleArns).
    std::function<std::optional<std::string>(std::string_view name)> role_arns() const;
    Json get_deployments(const ControlCall& call);
    Json create_deployment(const ControlCall& call);
    Json get_deployment(const ControlCall& call);
    Json delete_deployment(const ControlCall& call);
    Json get_stages(const ControlCall& call);
    Json create_stage(const ControlCall& call);
    Json get_stage(const ControlCall& call);
    Json update_stage(const ControlCall& call);
    Json delete_stage(const ControlCall& call);

    Json create_domain(const std::string& region, const Json& sent);
    Json update_domain(domains::DomainState::iterator domain, const PatchOperations& patch);
    // The domain the call's path names, under the domain lock; "NotFoundException" without it.
    domains::DomainState::iterator domain_of(const ControlCall& call);
    // Replaces the domain of `at` and publishes the view.
    void store_domain(domains::DomainState::iterator at, domains::Domain domain);
    void publish_domains();
    // The mapping's API and stage exist; throws AwsError.
    void validate_mapping(const std::string& region, const Json& mapping) const;
    // Checks the domain's certificate and records the domain as its user; removes that record.
    // Without a certificate manager both do nothing. Throw AwsError.
    void attach_certificate(const std::string& region, std::string_view name, const Json& record);
    void detach_certificate(const std::string& region, std::string_view name, const Json& record);

    ids::IdSourceHandle ids_;
    clock::ClockHandle clock_;
    std::shared_ptr<const invocation::RoleDirectory> iam_;
    std::shared_ptr<const invocation::ObjectSource> objects_;

    // The method a request selects, copied under the API lock taken shared; or the reply.
    std::variant<AwsResponse, invoke::Selected> select(const models::region::Region& region,
                                                       std::string_view api_id,
                                                       std::string_view stage,
                                                       std::string_view resource_path,
                                                       std::string_view method, bool anonymous,
                                                       bool via_domain) const;
    // Files and drops an API in the region's APIs and in `regions_`, inside a change of `apis_`.
    void add_api(ApiState& apis, const models::apigateway::ApiKey& key, Api api);
    void drop_api(ApiState& apis, ApiState::iterator api);

    bool reads_decided_;
    std::size_t template_bytes_ = default_template_bytes;
    // Under the API lock.
    Holdings holdings_;
    // The account of the execute-api ARNs (empty without IAM).
    std::string account_;
    // Guards the custom domain names; the view is replaced under it and read without it.
    std::mutex domains_mutex_;
    domains::DomainState domains_;
    std::atomic<std::shared_ptr<const domains::DomainView>> domain_view_;
    // Whether the view names any domain, set after each view is in place: the host checks that
    // every request makes skip the view (whose loads contend under many threads) while none does.
    std::atomic<bool> any_domain_{false};
    std::vector<std::function<bool(std::string_view)>> claimed_hosts_;
    // The API lock: each region's APIs (keyed by region and identifier). An operation checks
    // everything before its first change, so there is nothing to undo.
    using Apis = services::engine::RegionState<ApiState, services::engine::NoNotice>;
    Apis apis_{services::engine::Rollback::journal};
    // API identifier to the regions that hold an API with it, for anonymous requests. Changed
    // inside a change of `apis_`; its lock is a leaf.
    mutable std::mutex regions_mutex_;
    std::map<std::string, std::set<std::string>, std::less<>> regions_;
    // The integration responses' compiled selection patterns.
    mutable mapping::SelectionPatterns patterns_;
    mutable std::mutex acm_mutex_;
    std::shared_ptr<invocation::CertificateSource> acm_;
};

}  // namespace quoravin::services::apigateway
