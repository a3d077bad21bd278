/*
 * Turns an access point reference into the bucket, policy and limits behind it, and applies them
 * to object requests. `resolve` looks the reference up in an index built over one state snapshot,
 * and both `check` and `authorization` work from the result. `check` only refuses: it returns
 * nothing when the request may go on. `authorization` gathers the policies and context keys for an
 * evaluation made by its caller. The index is the one thing cached here, guarded by
 * `index_mutex_`.
 */
#include "services/s3control/data_plane.hpp"

#include <utility>

#include "models/s3control/arns.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3control/access_points.hpp"
#include "services/s3control/refusals.hpp"
#include "services/s3control/shared.hpp"

namespace quoravin::services::s3control {

using json = nlohmann::json;
using models::authorization::ResourceAuthorization;
using models::s3control::AccessPointResolution;
using models::s3control::DataRequest;

namespace {

// Whether `list` is a non-empty array none of whose texts `fits`.
template <class Fits>
bool misses(const json& scope, std::string_view member, Fits fits) {
    const auto found = scope.find(member);
    // An absent, non-array or empty list sets no limit, so it cannot be missed.
    if (found == scope.end() || !found->is_array() || found->empty()) return false;
    for (const auto& entry : *found) {
        // An entry that is not text never fits, so a list holding only such entries is missed by
        // every request.
        if (entry.is_string() && fits(entry.get_ref<const std::string&>())) return false;
    }
    return true;
}

}  // namespace

// Returns an index over the snapshot this call took, rebuilding it only when the cached one was
// built from a different snapshot object. The comparison is by pointer, which suffices because
// published states are immutable and the cached index keeps its own alive. The returned pointer
// stays usable after another thread replaces the cached index.
std::shared_ptr<const resolution::Index> access_points::DataPlane::index() const {
    auto state = state_.snapshot();
    const std::lock_guard lock(index_mutex_);
    if (!index_ || index_->state() != state) {
        index_ = std::make_shared<const resolution::Index>(std::move(state), state_.account());
    }
    return index_;
}

std::optional<AccessPointResolution> access_points::DataPlane::resolve(
    std::string_view reference) const {
    const auto forms = resolution::forms(reference);
    // Rejects texts that cannot name an access point before `index()` is called, so plain bucket
    // names do not cause a rebuild.
    if (!resolution::may_name_access_point(forms)) return std::nullopt;
    const auto found_index = index();
    const auto place = found_index->find(forms);
    if (!place) {
        // A miss is an error only when the text has a form reserved for access points, such as a
        // name ending in "-s3alias". Any other miss yields no value, leaving the caller free to
        // treat the text as a bucket name.
        if (forms.short_form.ends_with("-s3alias") || forms.short_form.ends_with("--ol-s3") ||
            reference.find(":accesspoint/") != std::string_view::npos) {
            throw no_such_access_point();
        }
        return std::nullopt;
    }
    // Read from the index's own snapshot, not a fresh one: the place was found there, so the
    // record exists there even if a later change removed it.
    const auto& state = *found_index->state();
    const json& matched = *state.find(place->member, place->key);
    const bool lambda = place->member == Member::object_lambda;
    const json* behind = &matched;
    // Declared outside the branch because `behind` may point into its record until the function
    // returns.
    access_points::Located supporting;
    if (lambda) {
        const auto configuration = matched.find("Configuration");
        const auto name =
            text(configuration == matched.end() ? json() : *configuration, "SupportingAccessPoint");
        const auto region = matched.find("Region");
        supporting = access_points::locate(
            state, name, false,
            region != matched.end() && region->is_string() ? region->get<std::string>() : "");
        behind = supporting.record.get();
    }
    AccessPointResolution out;
    // For an Object Lambda access point the bucket, public access block and scope come from the
    // supporting access point, while the name, ARN and policy come from the matched record itself.
    out.bucket = text(*behind, "Bucket");
    state_.bucket_region(out.bucket);
    out.name = text(matched, "Name");
    const auto arn = matched.find(lambda ? "ObjectLambdaAccessPointArn" : "AccessPointArn");
    if (arn != matched.end() && arn->is_string()) out.arn = arn->get<std::string>();
    if (const auto policy = matched.find("Policy");
        policy != matched.end() && policy->is_string()) {
        out.policy = policy->get<std::string>();
    }
    out.access_point_block = behind->value("PublicAccessBlockConfiguration", json());
    if (const auto scope = behind->find("Scope"); scope != behind->end()) out.scope = *scope;
    if (lambda) {
        out.configuration = matched.value("Configuration", json());
        out.supporting_arn = behind->value("AccessPointArn", "");
    }
    return out;
}

bool access_points::DataPlane::flag(std::string_view name) const {
    return state_.account_public_flag(name);
}

// A host that is not an endpoint of `region` gives no value; otherwise the extracted name goes
// through `resolve`, including its errors.
std::optional<AccessPointResolution> access_points::DataPlane::resolve_endpoint_host(
    std::string_view host, std::string_view region) const {
    const auto name = resolution::endpoint_url_host(host, region);
    if (!name) return std::nullopt;
    return resolve(*name);
}

namespace {

void add_access_point_keys(models::authorization::Context& context,
                           const AccessPointResolution& access_point, const std::string& account) {
    context["s3:DataAccessPointArn"] = {access_point.arn};
    context["s3:DataAccessPointAccount"] = {account};
}

}  // namespace

// Applies the limits in order: scope, public access, then the access point's policy. Each stage
// can only throw access denied.
void access_points::DataPlane::check(const DataRequest& request,
                                     const AccessPointResolution& access_point,
                                     std::string_view key, std::string_view action) const {
    // The service prefix is removed so that the name can be compared with the scope's permissions
    // and given a new prefix below: "s3:GetObject" becomes "GetObject".
    std::string_view bare = action;
    if (bare.starts_with("s3:")) {
        bare.remove_prefix(3);
    } else if (bare.starts_with("s3-outposts:")) {
        bare.remove_prefix(12);
    }
    if (access_point.scope) {
        const auto& scope = *access_point.scope;
        // Both lists must be satisfied. With Prefixes ["logs/"] the key "logs/a" passes and
        // "data/a" is refused, whatever the permissions say.
        if (misses(scope, "Prefixes", [&](const std::string& p) { return key.starts_with(p); }) ||
            misses(scope, "Permissions", [&](const std::string& p) { return p == bare; })) {
            throw access_denied();
        }
    }
    if (request.anonymous) {
        const auto& block = access_point.access_point_block;
        // Only a JSON boolean true restricts; an absent block or a value of another type does not.
        const bool restricted =
            block.is_object() && block.value("RestrictPublicBuckets", json()) == json(true);
        // An anonymous request needs a policy that allows it, so having none is a refusal here,
        // while a signed request without one returns early below.
        if (restricted || state_.account_public_flag("RestrictPublicBuckets") ||
            !access_point.policy) {
            throw access_denied();
        }
    } else if (!access_point.policy) {
        return;
    }
    services::policy::EvaluationRequest evaluation;
    if (request.bucket_side) {
        evaluation.context =
            request.bucket_side(models::s3control::object_arn(access_point.bucket, key)).context;
    }
    // Added after the bucket side's context is assigned, since that assignment would otherwise
    // discard these keys.
    add_access_point_keys(evaluation.context, access_point, state_.account());
    const std::string prefix = access_point.configuration ? "s3-object-lambda:"
                               : access_point.arn.find(":s3-outposts:") != std::string::npos
                                   ? "s3-outposts:"
                                   : "s3:";
    evaluation.action = prefix + std::string(bare);
    // Object Lambda requests and requests without a key are evaluated against the access point's
    // ARN; others name the object, so key "a/b" gives "<arn>/object/a/b".
    evaluation.resource = access_point.configuration || key.empty()
                              ? access_point.arn
                              : access_point.arn + "/object/" + std::string(key);
    evaluation.principal = request.principal;
    evaluation.resource_policies.push_back(
        state_.policies().get(*access_point.policy)->document(access_point.arn));
    const auto decision = services::policy::PolicyEvaluator().evaluate(evaluation).decision;
    if (decision == services::policy::Decision::ExplicitDeny) throw access_denied();
    // Without a matching allow, only anonymous requests are refused here; a signed one passes
    // unless explicitly denied.
    if (request.anonymous && decision != services::policy::Decision::Allowed) throw access_denied();
}

ResourceAuthorization access_points::DataPlane::authorization(const DataRequest& request,
                                                              std::string_view,
                                                              std::string_view resource) const {
    const auto bucket_side = [&](const std::string& arn) {
        return request.bucket_side ? request.bucket_side(arn) : ResourceAuthorization{};
    };
    if (!resource.starts_with(models::s3control::bucket_arn_prefix())) {
        const auto split = resource.find("/object/");
        const auto reference = resource.substr(0, split);
        const auto key =
            split == std::string_view::npos ? std::string_view() : resource.substr(split + 8);
        const auto access_point = resolve(reference);
        if (!access_point) return {};
        auto out = bucket_side(models::s3control::object_arn(access_point->bucket, key));
        // The bucket side still supplies the context, but its policies give way to the access
        // point's own, if it has one.
        out.policies.clear();
        if (access_point->policy) {
            const auto compiled = state_.policies().get(*access_point->policy);
            out.policies.push_back({access_point->arn, compiled->text, compiled->reading});
        }
        add_access_point_keys(out.context, *access_point, state_.account());
        return out;
    }
    auto out = bucket_side(std::string(resource));
    // For a bucket ARN the bucket's policies stay, and the added keys let their conditions test
    // which access point the request came through.
    if (!request.access_point) return out;
    const auto access_point = resolve(*request.access_point);
    if (!access_point) throw no_such_access_point();
    add_access_point_keys(out.context, *access_point, state_.account());
    return out;
}

}  // namespace quoravin::services::s3control
