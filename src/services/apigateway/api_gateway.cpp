#include "services/apigateway/api_gateway.hpp"

#include <algorithm>
#include <chrono>

#include "models/internal_headers.hpp"
#include "services/apigateway/apis.hpp"
#include "services/apigateway/matching.hpp"
#include "services/apigateway/patch.hpp"
#include "services/apigateway/resource_policy.hpp"
#include "services/apigateway/tags.hpp"
#include "services/invocation/role_directory.hpp"

namespace quoravin::services::apigateway {

ApiGateway::ApiGateway(ids::IdSourceHandle ids, clock::ClockHandle clock,
                       std::shared_ptr<const invocation::RoleDirectory> iam,
                       std::shared_ptr<const invocation::ObjectSource> objects, bool reads_decided)
    : ids_(std::move(ids)),
      clock_(std::move(clock)),
      iam_(std::move(iam)),
      objects_(std::move(objects)),
      reads_decided_(reads_decided),
      account_(iam_ ? iam_->account() : std::string()),
      domain_view_(domains::view_of(domains_)) {}

AwsResponse ApiGateway::invoke_route(const models::region::Region& region, std::string_view api_id,
                                     std::string_view stage, std::string_view resource_path,
                                     std::string_view method, bool anonymous,
                                     bool via_domain) const {
    auto selected = select(region, api_id, stage, resource_path, method, anonymous, via_domain);
    if (auto* reply = std::get_if<AwsResponse>(&selected)) return std::move(*reply);
    const invoke::Backends backends{objects_.get(), patterns_, reads_decided_};
    return invoke::run(std::get<invoke::Selected>(selected), method, backends);
}

std::variant<AwsResponse, invoke::Selected> ApiGateway::select(
    const models::region::Region& region, std::string_view api_id, std::string_view stage,
    std::string_view resource_path, std::string_view method, bool anonymous,
    bool via_domain) const {
    std::string home = region.name();
    if (anonymous && !via_domain) {
        const std::lock_guard lock(regions_mutex_);
        const auto regions = regions_.find(api_id);
        if (regions == regions_.end() || regions->second.empty()) {
            return invoke::message(404, "Not Found");
        }
        home = *regions->second.begin();
    }
    return apis_.read(
        models::region::Region(home),
        [&](const ApiState& apis) -> std::variant<AwsResponse, invoke::Selected> {
            const auto found = apis.find({home, std::string(api_id)});
            if (found == apis.end()) return invoke::message(404, "Not Found");
            const auto& api = found->second;
            if (!via_domain &&
                api.record.value("disableExecuteApiEndpoint", Json()) == Json(true)) {
                return invoke::message(403, "Forbidden");
            }
            const auto stage_record = api.stages.find(std::string(stage));
            if (stage_record == api.stages.end()) return invoke::message(403, "Forbidden");
            const auto deployment_id = stage_record->second.find("deploymentId");
            if (deployment_id == stage_record->second.end() || !deployment_id->is_string()) {
                return invoke::message(500, "Internal server error");
            }
            const auto deployment = api.deployments.find(deployment_id->get<std::string>());
            if (deployment == api.deployments.end())
                return invoke::message(500, "Internal server error");
            // A path-form request's segments are decoded one by one: a "%2F" stays inside its
            // segment.
            const auto decoded =
                via_domain ? std::vector<std::string>() : matching::decoded_segments(resource_path);
            const auto segments =
                via_domain ? matching::split(resource_path) : matching::views(decoded);
            auto selected = invoke::select_method(deployment->second, segments, method, anonymous);
            // An unsigned call gets no decision at the gateway: the API's policy alone decides it,
            // on the path that selected the method.
            if (anonymous && std::holds_alternative<invoke::Selected>(selected)) {
                const resource_policy::ApiScope scope{found->first.first, account_,
                                                      found->first.second};
                if (const auto policy = resource_policy::of(api.record, scope)) {
                    const auto arn = resource_policy::invoke_arn(scope, stage, method,
                                                                 matching::joined(segments));
                    if (auto refusal = resource_policy::anonymous_refusal(*policy, arn)) {
                        return std::move(*refusal);
                    }
                }
            }
            return selected;
        });
}

std::optional<models::authorization::ResourcePolicy> ApiGateway::invoke_policy(
    const models::region::Region& region, std::string_view api_id) const {
    return apis_.read(
        region, [&](const ApiState& apis) -> std::optional<models::authorization::ResourcePolicy> {
            const auto found = apis.find({region.name(), std::string(api_id)});
            if (found == apis.end()) return std::nullopt;
            return resource_policy::of(found->second.record,
                                       {region.name(), account_, std::string(api_id)});
        });
}

void ApiGateway::add_api(ApiState& apis, const models::apigateway::ApiKey& key, Api api) {
    apis.emplace(key, std::move(api));
    const std::lock_guard lock(regions_mutex_);
    regions_[key.second].insert(key.first);
}

void ApiGateway::drop_api(ApiState& apis, ApiState::iterator api) {
    {
        const std::lock_guard lock(regions_mutex_);
        const auto regions = regions_.find(api->first.second);
        if (regions != regions_.end()) {
            regions->second.erase(api->first.first);
            if (regions->second.empty()) regions_.erase(regions);
        }
    }
    apis.erase(api);
}

std::string ApiGateway::id() const {
    const auto drawn = ids_->resource_id("api");
    std::string_view rest = drawn;
    while (rest.starts_with("api-")) rest.remove_prefix(4);
    // The last ten characters, last first.
    const auto count = std::min<std::size_t>(rest.size(), 10);
    return std::string(rest.rbegin(), rest.rbegin() + static_cast<std::ptrdiff_t>(count));
}

void ApiGateway::throw_no_free_id() {
    throw AwsError::internal("No free API Gateway identifier could be drawn");
}

std::int64_t ApiGateway::now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch())
        .count();
}

Json ApiGateway::get_rest_apis(const ControlCall& call) {
    const auto& region = call.input.region.name();
    auto items = apis_.read(call.input.region, [&](const ApiState& apis) {
        auto items = Json::array();
        for (auto at = apis.lower_bound({region, ""});
             at != apis.end() && at->first.first == region; ++at) {
            items.push_back(at->second.record);
        }
        return items;
    });
    return apis::page(items, call.input.page);
}

Json ApiGateway::create_rest_api(const ControlCall& call) {
    const auto& sent = call.input.members;
    string(sent, "name");
    resource_policy::validate(sent);
    tags::check(models::aws::json_members::Members(sent, member_rules).structure("tags"));
    auto record = sent;
    const auto root_id = id();
    apis::defaults(record, {{"apiKeySource", "HEADER"},
                            {"createdDate", now()},
                            {"disableExecuteApiEndpoint", false},
                            {"endpointConfiguration", {{"types", Json::array({"EDGE"})}}},
                            {"tags", Json::object()}});
    record["rootResourceId"] = root_id;
    const auto& region = call.input.region.name();
    return apis_.update(call.input.region, [&](Apis::Change& change) {
        auto& apis = change.state();
        std::size_t held = 0;
        for (auto at = apis.lower_bound({region, ""});
             at != apis.end() && at->first.first == region; ++at) {
            ++held;
        }
        if (held >= max_apis_per_region) {
            throw limit_exceeded("Too many REST APIs in the region; the limit is " +
                                 std::to_string(max_apis_per_region));
        }
        // Drawn under the lock, so that an identifier already in use is drawn again.
        std::string api_id;
        for (int attempt = 0;; ++attempt) {
            if (attempt == max_draws) throw_no_free_id();
            api_id = id();
            if (!apis.contains({region, api_id})) break;
        }
        record["id"] = api_id;
        Api made(record, root_id);
        made.owner = call.input.caller;
        add_api(apis, {region, api_id}, std::move(made));
        return record;
    });
}

Json ApiGateway::delete_rest_api(const ControlCall& call) {
    const auto& region = call.input.region;
    return apis_.update(region, [&](Apis::Change& change) -> Json {
        auto& apis = change.state();
        const auto found = apis.find({region.name(), call.at("restapi_id")});
        if (found == apis.end()) throw not_found();
        holdings_.drop(found->second);
        drop_api(apis, found);
        return Json::object();
    });
}

Json ApiGateway::get_rest_api(const ControlCall& call) { return call.api->record; }

Json ApiGateway::update_rest_api(const ControlCall& call) {
    patch::apply(call.api->record, call.input.patch_operations,
                 {"name", "description", "apiKeySource", "disableExecuteApiEndpoint",
                  "binaryMediaTypes", "minimumCompressionSize"});
    return call.api->record;
}

Json ApiGateway::get_tags(const ControlCall& call) {
    return apis_.update(call.input.region, [&](Apis::Change& change) {
        return tags::list(change.state(), call.input.region.name(), call.at("resource_arn"));
    });
}

Json ApiGateway::tag_resource(const ControlCall& call) {
    return apis_.update(call.input.region, [&](Apis::Change& change) {
        return tags::add(change.state(), call.input.region.name(), call.at("resource_arn"),
                         call.input.tags);
    });
}

Json ApiGateway::untag_resource(const ControlCall& call) {
    return apis_.update(call.input.region, [&](Apis::Change& change) {
        return tags::remove(change.state(), call.input.region.name(), call.at("resource_arn"),
                            call.input.tag_keys);
    });
}

}  // namespace quoravin::services::apigateway
