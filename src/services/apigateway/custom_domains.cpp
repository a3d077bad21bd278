// Custom domain names: their control-plane routes, the host routing of the data plane, the
// certificate references they hold and the view that requests and TLS handshakes read.
#include <algorithm>

#include "models/apigateway/arns.hpp"
#include "models/apigateway/execute_api.hpp"
#include "models/aws/text.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/apigateway/apis.hpp"
#include "services/apigateway/domains.hpp"
#include "services/apigateway/patch.hpp"
#include "services/apigateway/tags.hpp"
#include "services/invocation/certificate_source.hpp"

namespace quoravin::services::apigateway {

namespace {

// The one answer for each way invoke_domain fails to route, so a caller cannot tell an unknown
// host from a wrong region or an unmapped path.
AwsResponse missing_token() { return invoke::message(403, "Missing Authentication Token"); }

// Wraps a whole list in the "item" member, with no "position", since the lists of domains and
// mappings are not paged.
Json items(Json listed) { return {{"item", std::move(listed)}}; }

}  // namespace

// Resolves a request in steps: host to domain, path to base path mapping, mapping to API and
// stage, then invoke_route. It takes no domains_mutex_ and reads the published view instead, so
// requests do not wait for control-plane changes to domains.
AwsResponse ApiGateway::invoke_domain(const models::region::Region& region, std::string_view host,
                                      std::string_view path, std::string_view method,
                                      bool anonymous) const {
    // The local keeps this view alive while the references below point into it, even when
    // publish_domains replaces it meanwhile.
    const auto view = domain_view_.load();
    const auto found = view->by_name.find(domains::hostname(host));
    if (found == view->by_name.end()) return missing_token();
    const auto& [domain_region, domain] = found->second;
    // An anonymous call is served whatever region it came with; another call must name the
    // domain's own region.
    if (!anonymous && domain_region != region.name()) return missing_token();
    const auto routed = domains::route(*domain, path);
    if (!routed) return missing_token();
    const auto api_id = routed->mapping->find("restApiId");
    const auto stage = routed->mapping->find("stage");
    // get_ref throws on a value that is no string, so both members are tested before they are
    // read.
    if (api_id == routed->mapping->end() || !api_id->is_string() ||
        stage == routed->mapping->end() || !stage->is_string()) {
        return missing_token();
    }
    // The API is looked up in the domain's region, not the request's: an anonymous call arriving
    // with us-east-1 for a domain of eu-west-1 runs in eu-west-1.
    return invoke_route(models::region::Region(domain_region),
                        api_id->get_ref<const std::string&>(), stage->get_ref<const std::string&>(),
                        routed->resource_path, method, anonymous, true);
}

bool ApiGateway::handles_host(std::string_view host) const {
    // Skips normalizing the host and loading the view while no domain exists. The acquire pairs
    // with the release in publish_domains: a reader that sees true also sees the view stored
    // before it.
    if (!any_domain_.load(std::memory_order_acquire)) return false;
    return domain_view_.load()->by_name.contains(domains::hostname(host));
}

// Returns the domain's region and its certificate ARN, not the certificate itself; the caller
// needs the region to look the ARN up. An unknown name, or a record without a text ARN, gives
// nullopt.
std::optional<std::pair<std::string, std::string>> ApiGateway::tls_certificate(
    std::string_view server_name) const {
    if (!any_domain_.load(std::memory_order_acquire)) return std::nullopt;
    const auto view = domain_view_.load();
    const auto found = view->by_name.find(domains::hostname(server_name));
    if (found == view->by_name.end()) return std::nullopt;
    const auto& [region, domain] = found->second;
    const auto arn = domain->record.find("regionalCertificateArn");
    if (arn == domain->record.end() || !arn->is_string()) return std::nullopt;
    return std::pair{region, arn->get<std::string>()};
}

bool ApiGateway::dns_target_exists(std::string_view name) const {
    if (!any_domain_.load(std::memory_order_acquire)) return false;
    return domain_view_.load()->targets.contains(domains::hostname(name));
}

// Tells whether a DNS record for host would compete with a custom domain. For api.example.com, a
// record that points at the domain's own regionalDomainName gives false, and one that points
// elsewhere gives true. A domain without a text regionalDomainName claims its host against every
// target.
bool ApiGateway::claims_record(std::string_view host, std::string_view target) const {
    if (!any_domain_.load(std::memory_order_acquire)) return false;
    const auto view = domain_view_.load();
    const auto found = view->by_name.find(domains::hostname(host));
    if (found == view->by_name.end()) return false;
    const auto& record = found->second.second->record;
    const auto own = record.find("regionalDomainName");
    return own == record.end() || !own->is_string() ||
           domains::hostname(own->get_ref<const std::string&>()) != domains::hostname(target);
}

// Until a source is set, attach_certificate and detach_certificate return at once, so domains are
// then created and changed without certificate checks.
void ApiGateway::set_acm(std::shared_ptr<invocation::CertificateSource> acm) {
    const std::lock_guard lock(acm_mutex_);
    acm_ = std::move(acm);
}

// Adds a predicate that create_domain consults for new names; domains that already exist are not
// checked again. It runs with domains_mutex_ held, so it must not call back into a method that
// locks that mutex.
void ApiGateway::refuse_hosts(std::function<bool(std::string_view)> claimed) {
    const std::lock_guard lock(domains_mutex_);
    claimed_hosts_.push_back(std::move(claimed));
}

// Rebuilds the readers' view from domains_. The caller holds domains_mutex_ and calls this after
// each change, or requests and handshakes go on seeing the old domains.
void ApiGateway::publish_domains() {
    auto view = domains::view_of(domains_);
    const bool any = !view->by_name.empty();
    // The view goes first and the flag second: in the other order a reader could see true and
    // still load the view from before the first domain.
    domain_view_.store(std::move(view));
    any_domain_.store(any, std::memory_order_release);
}

// Replaces the shared Domain instead of editing it, because published views may still be reading
// the old one. Requires domains_mutex_.
void ApiGateway::store_domain(domains::DomainState::iterator at, domains::Domain domain) {
    at->second = std::make_shared<const domains::Domain>(std::move(domain));
    publish_domains();
}

// The iterator is good only while the caller holds domains_mutex_. A domain of the same name in
// another region is not found.
domains::DomainState::iterator ApiGateway::domain_of(const ControlCall& call) {
    const auto found = domains_.find({call.input.region.name(), call.at("domain_name")});
    if (found == domains_.end()) throw not_found();
    return found;
}

Json ApiGateway::get_domain_names(const ControlCall& call) {
    const auto& region = call.input.region.name();
    const std::lock_guard lock(domains_mutex_);
    auto listed = Json::array();
    // Keys sort by region first, so the domains of one region stand together and the walk can stop
    // at the first key of another.
    for (auto at = domains_.lower_bound({region, ""});
         at != domains_.end() && at->first.first == region; ++at) {
        listed.push_back(at->second->record);
    }
    return items(std::move(listed));
}

Json ApiGateway::create_domain_name(const ControlCall& call) {
    const std::lock_guard lock(domains_mutex_);
    return create_domain(call.input.region.name(), call.input.members);
}

Json ApiGateway::get_domain_name(const ControlCall& call) {
    const std::lock_guard lock(domains_mutex_);
    return domain_of(call)->second->record;
}

Json ApiGateway::update_domain_name(const ControlCall& call) {
    const std::lock_guard lock(domains_mutex_);
    return update_domain(domain_of(call), call.input.patch_operations);
}

Json ApiGateway::delete_domain_name(const ControlCall& call) {
    const std::lock_guard lock(domains_mutex_);
    const auto found = domain_of(call);
    // Mappings are not removed along with the domain; the client has to delete them first.
    if (!found->second->mappings.empty()) {
        throw bad_request("Remove base path mappings before deleting the domain");
    }
    // The certificate is released before the erase, so if that throws, the domain stays stored and
    // published as it was.
    detach_certificate(call.input.region.name(), call.at("domain_name"), found->second->record);
    domains_.erase(found);
    publish_domains();
    return Json::object();
}

// Checks the input, draws a regional name, takes the certificate reference and only then stores
// and publishes. Whatever throws on the way leaves domains_ untouched. Requires domains_mutex_.
Json ApiGateway::create_domain(const std::string& region, const Json& sent) {
    const auto name = string(sent, "domainName");
    // The predicates run before valid_name is asked, so they must cope with malformed names.
    const bool claimed = std::any_of(claimed_hosts_.begin(), claimed_hosts_.end(),
                                     [&](const auto& claims) { return claims(name); });
    if (!domains::valid_name(name) || claimed) throw bad_request("Invalid domain name");
    const models::aws::json_members::Members members(sent, member_rules);
    const auto* configuration = members.structure("endpointConfiguration");
    // The list must be exactly ["REGIONAL"]: an absent list, ["EDGE"] or ["REGIONAL", "EDGE"] is
    // refused.
    if (configuration == nullptr ||
        configuration->value("types", Json()) != Json::array({"REGIONAL"})) {
        throw bad_request("Only REGIONAL custom domains are supported");
    }
    // Called for its refusal alone. attach_certificate reads the ARN too, but only when a
    // certificate source is set.
    string(sent, "regionalCertificateArn");
    tags::check(members.structure("tags"));
    const auto view = domain_view_.load();
    // The view is keyed by name without region, so a name taken in one region conflicts in all
    // others. It is current here because changes publish under the mutex now held.
    if (view->by_name.contains(name)) throw conflict();
    // The members the operation defines, which the request layer kept: an edge certificate's
    // private key is not among them, and is never kept.
    auto record = sent;
    std::string target;
    // Draws until the name is unused in every region. Attempts 0 to max_draws - 1 each draw once;
    // the next one gives up.
    for (int attempt = 0;; ++attempt) {
        if (attempt == max_draws) throw_no_free_id();
        target = domains::regional_name(id(), region);
        if (!view->targets.contains(target)) break;
    }
    record["regionalDomainName"] = target;
    record["regionalHostedZoneId"] = models::apigateway::regional_hosted_zone_id;
    record["domainNameStatus"] = "AVAILABLE";
    // The Json() default makes an absent member and an explicit null look alike, so both receive
    // the default.
    if (record.value("securityPolicy", Json()).is_null()) record["securityPolicy"] = "TLS_1_2";
    if (record.value("tags", Json()).is_null()) record["tags"] = Json::object();
    attach_certificate(region, name, record);
    domains_.emplace(std::pair{region, name},
                     std::make_shared<const domains::Domain>(domains::Domain{record, {}}));
    publish_domains();
    return record;
}

// Patches a copy, takes the new certificate reference, drops the old one and stores last, so a
// refusal at an earlier step leaves the stored domain as it was. Requires domains_mutex_.
Json ApiGateway::update_domain(domains::DomainState::iterator domain,
                               const PatchOperations& patch) {
    const auto& [region, name] = domain->first;
    const auto& stored = domain->second->record;
    auto patched = stored;
    patch::apply(patched, patch, {"securityPolicy", "regionalCertificateArn"});
    // Runs even when the ARN is unchanged, since it also checks the patched security policy and
    // the certificate's validity.
    attach_certificate(region, name, patched);
    if (patched.value("regionalCertificateArn", Json()) !=
        stored.value("regionalCertificateArn", Json())) {
        // Going from certificate A to B, B is attached by now. If releasing A fails, B is released
        // again and the domain keeps A.
        try {
            detach_certificate(region, name, stored);
        } catch (const AwsError&) {
            // The stored record stays: the reference just made to the new certificate goes.
            try {
                detach_certificate(region, name, patched);
            } catch (const AwsError&) {
            }
            // Rethrows the failure to release the old certificate; an AwsError from the undo above
            // is dropped so that it cannot replace this one.
            throw;
        }
    }
    store_domain(domain, {patched, domain->second->mappings});
    return patched;
}

Json ApiGateway::get_base_path_mappings(const ControlCall& call) {
    const std::lock_guard lock(domains_mutex_);
    auto listed = Json::array();
    for (const auto& [base_path, mapping] : domain_of(call)->second->mappings) {
        listed.push_back(mapping);
    }
    return items(std::move(listed));
}

Json ApiGateway::create_base_path_mapping(const ControlCall& call) {
    const std::lock_guard lock(domains_mutex_);
    const auto domain = domain_of(call);
    const auto& region = domain->first.first;
    const auto& current = *domain->second;
    const auto& sent = call.input.members;
    const models::aws::json_members::Members members(sent, member_rules);
    auto base_path = members.text("basePath").value_or(std::string());
    // A basePath that is absent, empty or no text is stored under no_base_path, which gives the
    // mapping a name that later calls can put in their path.
    if (base_path.empty()) base_path = domains::no_base_path;
    if (!domains::valid_base_path(base_path)) throw bad_request("Invalid base path");
    // Runs before the duplicate check, so a taken base path sent with an unknown stage is answered
    // with the stage error, not a conflict.
    validate_mapping(region, sent);
    if (current.mappings.contains(base_path)) throw conflict();
    // validate_mapping has found both texts.
    const Json record = {{"basePath", base_path},
                         {"restApiId", *members.find("restApiId")},
                         {"stage", *members.find("stage")}};
    // The stored Domain is const and shared with the view, so the mapping is added to a copy that
    // store_domain swaps in.
    auto changed = current;
    changed.mappings.emplace(base_path, record);
    store_domain(domain, std::move(changed));
    return record;
}

Json ApiGateway::get_base_path_mapping(const ControlCall& call) {
    const std::lock_guard lock(domains_mutex_);
    const auto& current = *domain_of(call)->second;
    const auto found = current.mappings.find(call.at("base_path"));
    if (found == current.mappings.end()) throw not_found();
    return found->second;
}

Json ApiGateway::update_base_path_mapping(const ControlCall& call) {
    const std::lock_guard lock(domains_mutex_);
    const auto domain = domain_of(call);
    const auto& current = *domain->second;
    const auto found = current.mappings.find(call.at("base_path"));
    if (found == current.mappings.end()) throw not_found();
    auto patched = found->second;
    patch::apply(patched, call.input.patch_operations, {"restApiId", "stage"});
    // Checks the pair as patched: moving a mapping to another API without changing its stage is
    // refused unless that API has a stage of the same name.
    validate_mapping(domain->first.first, patched);
    auto changed = current;
    // found points into the old Domain, which lives until store_domain replaces it, so its key
    // must be used before that call.
    changed.mappings[found->first] = patched;
    store_domain(domain, std::move(changed));
    return patched;
}

Json ApiGateway::delete_base_path_mapping(const ControlCall& call) {
    const std::lock_guard lock(domains_mutex_);
    const auto domain = domain_of(call);
    const auto& current = *domain->second;
    const auto found = current.mappings.find(call.at("base_path"));
    if (found == current.mappings.end()) throw not_found();
    auto changed = current;
    changed.mappings.erase(found->first);
    store_domain(domain, std::move(changed));
    return Json::object();
}

// An unknown API gives 404 and an unknown stage 400. Callers hold domains_mutex_ while this reads
// apis_; code that runs inside apis_ must therefore not take domains_mutex_, or the two could wait
// for each other.
void ApiGateway::validate_mapping(const std::string& region, const Json& mapping) const {
    const auto api_id = string(mapping, "restApiId");
    const auto stage = string(mapping, "stage");
    apis_.read(models::region::Region(region), [&](const ApiState& apis) {
        const auto api = apis.find({region, api_id});
        if (api == apis.end()) throw not_found();
        if (!api->second.stages.contains(stage)) {
            throw bad_request("Invalid stage identifier specified");
        }
    });
}

// Makes every check before acm_->attach, so a refused record leaves no reference behind.
// acm_mutex_ is held throughout and is taken after domains_mutex_.
void ApiGateway::attach_certificate(const std::string& region, std::string_view name,
                                    const Json& record) {
    const std::lock_guard lock(acm_mutex_);
    if (!acm_) return;
    const auto arn = string(record, "regionalCertificateArn");
    const models::region::Region in(region);
    const auto material = acm_->tls_material(in, arn);
    const auto now = clock_->now();
    // Both ends are inclusive: a certificate is still accepted at the very instant of not_after.
    if (now < material.not_before || now > material.not_after) {
        throw AwsError("InvalidStateException", "TLS requires a currently issued certificate", 400);
    }
    if (!domains::covers(material.domains, name)) {
        throw bad_request("Certificate does not cover the domain name");
    }
    const auto policy = record.find("securityPolicy");
    if (policy != record.end() && policy->is_string() && *policy != "TLS_1_2") {
        throw bad_request("Only TLS_1_2 or newer is supported");
    }
    acm_->attach(in, arn, models::apigateway::domain_name_arn(region, name));
}

// Releases the certificate that the given record names, which lets update_domain pass either the
// stored or the patched one. The ARN built from region and name must equal the one used to attach.
void ApiGateway::detach_certificate(const std::string& region, std::string_view name,
                                    const Json& record) {
    const std::lock_guard lock(acm_mutex_);
    if (!acm_) return;
    const auto arn = string(record, "regionalCertificateArn");
    acm_->detach(models::region::Region(region), arn,
                 models::apigateway::domain_name_arn(region, name));
}

}  // namespace quoravin::services::apigateway
