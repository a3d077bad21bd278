// The configured Outposts of S3 Control and the S3 on Outposts endpoint API. An endpoint is the
// record under its ARN in `regional` (Kind "outposts-endpoint"), written once by CreateEndpoint;
// its stored Status stays "Available" and listings show "Create_Failed" while its Outpost's
// route does not answer. Probes run without any lock held.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "models/s3control/arns.hpp"
#include "models/s3control/regional_records.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/regional/component.hpp"
#include "services/s3control/regional/config.hpp"
#include "services/s3control/regional/helpers.hpp"
#include "services/s3control/regional/reachable.hpp"

namespace quoravin::services::s3control {

namespace {

using nlohmann::json;

constexpr std::string_view endpoint_kind = models::s3control::OutpostsEndpoint::kind;

bool endpoint_kind_of(const json& record, std::string_view kind) {
    return regional::text_is(record, "Kind", kind);
}

// outpost() and list_outposts_with_s3() share this test, so an Outpost that the listing leaves out
// for its account is also refused when named directly.
bool outpost_usable_by(const models::config::LocalOutpost& outpost, const std::string& account) {
    return outpost.owner_account == account ||
           std::find(outpost.shared_accounts.begin(), outpost.shared_accounts.end(), account) !=
               outpost.shared_accounts.end();
}

// CreateEndpoint stores under this ARN and DeleteEndpoint rebuilds it to find the record, so both
// must pass the same parts. Outpost "op-1" and endpoint "abc" give the resource
// "outpost/op-1/endpoint/abc".
std::string endpoint_arn(std::string_view region, std::string_view account,
                         std::string_view outpost, std::string_view endpoint) {
    std::string resource = "outpost/";
    resource.append(outpost).append("/endpoint/").append(endpoint);
    return models::s3control::outposts_arn(region, account, resource);
}

}  // namespace

// The order of the checks decides the refusal: no regional configuration, then an unknown Outpost
// (404), a wrong region (400) and an account that neither owns nor shares it (403). The reference
// returned points into the configuration; nothing is copied.
const models::config::LocalOutpost& regional::Outposts::outpost(const std::string& id,
                                                                const std::string& region) const {
    if (!state_.regional_config()) throw unserved_operation();
    const auto found = state_.regional_config()->outposts.find(id);
    if (found == state_.regional_config()->outposts.end()) {
        throw AwsError("ResourceNotFoundException", "Outpost is not configured", 404);
    }
    if (found->second.region != region) {
        throw AwsError("InvalidRequest", "Outpost region mismatch", 400);
    }
    if (!outpost_usable_by(found->second, state_.account()))
        throw AwsError("AccessDenied", "Access denied", 403);
    return found->second;
}

// Refuses unless the Outpost is usable, has an endpoint record in this region and its route
// answers. The probe comes last, so no route is contacted for an Outpost without an endpoint.
void regional::Outposts::active_endpoint(const std::string& id, const std::string& region) const {
    const auto& configured = outpost(id, region);
    const auto state = state_.snapshot();
    bool found = false;
    for (const auto& [key, record] : (*state)[Member::regional]) {
        if (!record || !record->is_object()) continue;
        found = endpoint_kind_of(*record, endpoint_kind) &&
                regional::text_is(*record, "OutpostsId", id) &&
                regional::text_is(*record, "Region", region);
        // `found` is assigned anew for each record, so without this break a later record would
        // overwrite a match.
        if (found) break;
    }
    if (!found) throw unserved_operation();
    regional::reachable(configured.route.origin);
}

namespace regional {

namespace {

// The endpoints of `region`; for the shared listing (`shared_outpost`) only those of that
// Outpost, none when this account owns it.
json endpoints(ControlComponents& control, const Field<PageRequest>& asked,
               const Text* shared_outpost, const std::string& region) {
    const auto& page = *asked;
    const bool shared = shared_outpost != nullptr;
    // The ID is dereferenced only when it carries no refusal; otherwise it stays null here and the
    // dereference is left to the ownership check below.
    const json outpost_id =
        shared && shared_outpost->refusal() == nullptr ? json(**shared_outpost) : json();
    // The scope keeps the tokens of the two listings apart. The plain listing of us-east-1 has
    // "endpoints:us-east-1:null", the shared listing of op-1 has "endpoints:us-east-1:"op-1"", and
    // a token of one is refused by the other.
    const auto scope = "endpoints:" + region + ":" + outpost_id.dump();
    std::vector<json> items;
    // The owner's empty answer still goes through paginate(), so the page request and its token
    // are checked as for other callers.
    if (shared &&
        control.outposts().outpost(**shared_outpost, region).owner_account == control.account()) {
        return paginate(items, page, scope, "Endpoints");
    }
    const auto state = control.snapshot();
    for (const auto& [key, record] : (*state)[Member::regional]) {
        // `regional` also holds the Outposts buckets, so an entry that does not convert to an
        // endpoint is passed over.
        const auto endpoint =
            record ? models::s3control::OutpostsEndpoint::from_json(*record) : std::nullopt;
        if (!endpoint || endpoint->region != region) continue;
        if (shared && json(endpoint->outposts_id) != outpost_id) continue;
        items.push_back(endpoint->to_json());
    }
    // Paging comes before probing, so just the endpoints on the page are contacted, not the whole
    // region's.
    auto out = paginate(items, page, scope, "Endpoints");
    for (auto& endpoint : out["Endpoints"]) {
        const auto id = text(endpoint, "OutpostsId");
        try {
            // The route is taken from the current configuration, not from the stored Origin. Since
            // outpost() is inside the try, an Outpost that was removed from the configuration or
            // is no longer shared shows as failed too, and does not end the listing.
            reachable(control.outposts().outpost(id, region).route.origin);
        } catch (const AwsError&) {
            endpoint["Status"] = "Create_Failed";
            endpoint["FailedReason"] = {{"ErrorCode", "OutpostOffline"},
                                        {"Message", "Configured local route is unavailable"}};
        }
        // These members are dropped from the reply's copy; the stored record keeps them, and
        // active_endpoint() depends on Kind and Region.
        for (const char* internal : {"Kind", "Region", "Origin"}) endpoint.erase(internal);
    }
    return out;
}

}  // namespace

json list_outposts_with_s3(ControlComponents& control, const ListOutpostsWithS3& input,
                           const std::string& region) {
    std::vector<json> items;
    // Without a regional configuration the listing is an empty page, whereas outpost() refuses.
    if (const auto config = control.regional_config()) {
        for (const auto& [id, configured] : config->outposts) {
            if (configured.region != region || !outpost_usable_by(configured, control.account()))
                continue;
            // The ARNs carry the owner's account and not the caller's, which matters for an
            // Outpost shared with this account.
            const auto& owner = configured.owner_account;
            items.push_back(
                {{"OutpostId", id},
                 {"OwnerId", configured.owner_account},
                 {"CapacityInBytes", configured.capacity_bytes},
                 {"OutpostArn", models::s3control::outpost_arn(configured.region, owner, id)},
                 {"S3OutpostArn", models::s3control::outposts_arn(configured.region, owner,
                                                                  "outpost/" + id + "/s3")}});
        }
    }
    return paginate(items, input.page, "outposts:" + region, "Outposts");
}

json list_endpoints(ControlComponents& control, const ListEndpoints& input,
                    const std::string& region) {
    return endpoints(control, input.page, nullptr, region);
}

json list_shared_endpoints(ControlComponents& control, const ListSharedEndpoints& input,
                           const std::string& region) {
    return endpoints(control, input.page, &input.outpost_id, region);
}

json create_endpoint(ControlComponents& control, const CreateEndpoint& input,
                     const std::string& region) {
    const auto& id = *input.outpost_id;
    const auto& configured = control.outposts().outpost(id, region);
    // Both IDs must equal the configured ones; a single mismatch refuses the request.
    if (*input.subnet_id != configured.subnet_id ||
        *input.security_group_id != configured.security_group_id) {
        throw AwsError("InvalidRequest",
                       "Subnet or security group does not belong to configured Outpost", 400);
    }
    // A missing access type counts as "Private". Any customer-owned pool is refused, whatever the
    // access type.
    if ((input.access_type && *input.access_type != "Private") || input.customer_owned_ipv4_pool) {
        throw AwsError("NotImplemented", "Physical customer-owned IP allocation is unavailable",
                       501);
    }
    // This has to stay above hold(): a slow route would otherwise keep others waiting for the
    // regional lock.
    reachable(configured.route.origin);
    const auto held = hold(control.regional_lock());
    auto uuid = control.ids().uuid();
    // Dashes go first so that the cut counts digits alone: "123e4567-e89b-12d3-a456-426614174000"
    // becomes the endpoint ID "123e4567e89b12d3a45".
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    const auto arn = endpoint_arn(region, control.account(), id, uuid.substr(0, 19));
    const auto created =
        std::chrono::duration_cast<std::chrono::seconds>(control.clock().now().time_since_epoch())
            .count();
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        bool taken = false;
        // The search runs on the transaction's own state, so the check and the put below see the
        // same records. It compares the Outpost and not the region, which allows one endpoint per
        // Outpost.
        change.state()[Member::regional].for_each([&](const std::string&, const Record& record) {
            taken = taken ||
                    (record && record->is_object() && endpoint_kind_of(*record, endpoint_kind) &&
                     text_is(*record, "OutpostsId", id));
        });
        if (taken) {
            throw AwsError("ConflictException", "Local Outpost already has an endpoint", 409);
        }
        // The network values are copied from the configuration at this moment; a later change of
        // the configuration does not reach the record.
        models::s3control::OutpostsEndpoint endpoint;
        endpoint.region = region;
        endpoint.endpoint_arn = arn;
        endpoint.outposts_id = id;
        endpoint.cidr_block = configured.cidr_block;
        endpoint.creation_time = created;
        endpoint.vpc_id = configured.vpc_id;
        endpoint.subnet_id = configured.subnet_id;
        endpoint.security_group_id = configured.security_group_id;
        endpoint.origin = configured.route.origin;
        change.put(Member::regional, arn, models::s3control::record(endpoint.to_json()));
        return json{{"EndpointArn", arn}};
    });
}

json delete_endpoint(ControlComponents& control, const DeleteEndpoint& input,
                     const std::string& region) {
    const auto& id = *input.outpost_id;
    // Called for its refusals alone. The route is not probed, so an endpoint can be deleted while
    // its Outpost is offline.
    control.outposts().outpost(id, region);
    const auto arn = endpoint_arn(region, control.account(), id, *input.endpoint_id);
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        bool used = false;
        // Any access point on the Outpost blocks the deletion. This is tested before existence, so
        // a wrong endpoint ID on an Outpost in use gives the 409 and not the 404.
        change.state()[Member::access_points].for_each(
            [&](const std::string&, const Record& record) {
                used = used || (record && record->is_object() && text_is(*record, "OutpostId", id));
            });
        if (used) throw AwsError("ConflictException", "Endpoint is used by access points", 409);
        if (change.state().find(Member::regional, arn) == nullptr) {
            throw AwsError("ResourceNotFoundException", "Endpoint does not exist", 404);
        }
        // Putting null removes the record.
        change.put(Member::regional, arn, nullptr);
        return json::object();
    });
}

}  // namespace regional

}  // namespace quoravin::services::s3control
