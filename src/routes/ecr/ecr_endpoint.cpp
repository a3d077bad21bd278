/*
 * Turns a parsed ECR call into work on the shared service object and its registry client, and the
 * outcome into JSON. Control runs from respond, which splits the target and reads the body,
 * through dispatch, which finds the table row, to the member function that the row's lambda calls.
 * Handlers decode the members they need before the service looks anything up or changes it, so a
 * malformed request has no effect on the catalog or the registry. Failures travel as thrown
 * AwsErrors back to respond; put_image and batch_delete_image first translate the registry
 * client's own exceptions into that form.
 */
#include "routes/ecr/ecr_endpoint.hpp"

#include "models/internal_headers.hpp"

#include <array>
#include <set>
#include <variant>

#include "clients/client_error.hpp"
#include "clients/registry/registry.hpp"
#include "models/operation_table.hpp"
#include "routes/ecr/decode.hpp"
#include "routes/ecr/encode.hpp"
#include "services/ecr/ecr.hpp"
#include "services/ecr/logins.hpp"
#include "services/ecr/policies.hpp"

namespace quoravin::routes::ecr {

namespace {

using models::region::Region;
using nlohmann::json;

// How often a kept tag is written back before it counts as lost.
constexpr int restore_attempts = 3;

// Callers pass an empty target when the header is absent, so the message then shows an empty pair
// of quotes.
AwsError unknown_target(std::string_view target) {
    return AwsError("UnknownOperationException",
                    "Unknown X-Amz-Target '" + std::string(target) + "' for ECR", 400);
}

// Starting from json::array() makes an empty list encode as [] where a default json value would
// encode as null.
json failures_of(const std::vector<models::ecr::ImageFailure>& failures) {
    auto out = json::array();
    for (const auto& failure : failures) out.push_back(encode::failure(failure));
    return out;
}

json repository_reply(const services::ecr::Repository& repository) {
    return json{{"repository", encode::repository(repository)}};
}

}  // namespace

// A target equal to the bare prefix gives an empty name, not nullopt: it passes the target check
// in respond and fails later in dispatch, because no row has an empty name. With the prefix
// followed by "PutImage" the result is "PutImage".
std::optional<std::string> operation_of(const AwsRequest& request) {
    const auto target = request.header("x-amz-target");
    if (!target || !target->starts_with(target_prefix)) return std::nullopt;
    return target->substr(target_prefix.size());
}

// Both callbacks borrow `request`, and the second still needs its request_id after the first has
// thrown, so the first must not move the request away.
AwsResponse EcrEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "ECR request",
        [&] {
            const auto action = operation_of(request);
            // The body is read whatever the target; a bad target still wins over a bad body.
            json body;
            // A parse error is caught only to let the target check go first. With a foreign target
            // and a broken body the caller gets UnknownOperationException; with a good target the
            // bare `throw` passes the parse error on unchanged.
            try {
                body = decode::body(request.body.view());
            } catch (const AwsError&) {
                if (!action) throw unknown_target(request.header("x-amz-target").value_or(""));
                throw;
            }
            // Past this check `action` holds a value, which the dereference in the next statement
            // relies on. Whether the name is a known operation is still open; dispatch decides
            // that.
            if (!action) throw unknown_target(request.header("x-amz-target").value_or(""));
            return reply_.success(request.request_id, dispatch(*action, request, body));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

// The lookup goes by resource alone; the request and the action play no part in it. When no policy
// is found the result keeps its empty policy list. The resource is copied into a string because
// the parameter is only a view of the caller's text.
models::authorization::ResourceAuthorization EcrEndpoint::authorization(
    const AwsRequest&, std::string_view, std::string_view resource) const {
    models::authorization::ResourceAuthorization out;
    if (auto policy = service_->policies().deciding_policy(resource)) {
        out.policies.push_back({std::string(resource), std::move(*policy)});
    }
    return out;
}

const EcrEndpoint::Operation* EcrEndpoint::operation_named(std::string_view name) {
    return operations().find(name);
}

std::span<const EcrEndpoint::Operation> EcrEndpoint::operation_rows() {
    return operations().rows();
}

// The table is a static constant, so the row pointers and spans handed out by operation_named and
// operation_rows stay valid for the whole run. Lambdas without captures convert to the plain
// function pointers of Handler, and being written inside a member function they may call the
// private handlers. The row count is part of the Table type in the header and must change with the
// rows. Several rows share one handler and differ only in the trailing booleans: for `policy`
// these are lifecycle, then remove, so a wrong second flag would turn a read into a deletion.
const EcrEndpoint::Table& EcrEndpoint::operations() {
    // Each handler as (endpoint, request, body).
    using E = const EcrEndpoint&;
    using R = const AwsRequest&;
    using B = const json&;
    // clang-format off
    static constexpr auto table = models::operation_table::table<Operation>({
        {"GetAuthorizationToken", true, [](E e, R r, B) { return e.authorization_token(r); }},
        {"CreateRepository", false, [](E e, R r, B b) { return e.create_repository(r.region, b); }},
        {"DeleteRepository", false, [](E e, R r, B b) { return e.delete_repository(r.region, b); }},
        {"DescribeRepositories", true,
         [](E e, R r, B b) { return e.describe_repositories(r.region, b); }},
        {"PutImageTagMutability", false,
         [](E e, R r, B b) { return e.put_tag_mutability(r.region, b); }},
        {"PutImageScanningConfiguration", false,
         [](E e, R r, B b) { return e.put_scanning(r.region, b); }},
        {"StartImageScan", false, [](E e, R r, B b) { return e.scan(r.region, b, false); }},
        {"DescribeImageScanFindings", true,
         [](E e, R r, B b) { return e.scan(r.region, b, true); }},
        {"PutImage", false, [](E e, R r, B b) { return e.put_image(r.region, b); }},
        {"ListImages", true, [](E e, R r, B b) { return e.list_images(r.region, b); }},
        {"BatchGetImage", true, [](E e, R r, B b) { return e.batch_get_image(r.region, b); }},
        {"DescribeImages", true, [](E e, R r, B b) { return e.describe_images(r.region, b); }},
        {"BatchDeleteImage", false,
         [](E e, R r, B b) { return e.batch_delete_image(r.region, b); }},
        {"TagResource", false, [](E e, R, B b) { return e.tag_resource(b); }},
        {"UntagResource", false, [](E e, R, B b) { return e.untag_resource(b); }},
        {"ListTagsForResource", true, [](E e, R, B b) { return e.list_tags(b); }},
        {"SetRepositoryPolicy", false,
         [](E e, R r, B b) { return e.put_policy(r.region, b, false); }},
        {"PutLifecyclePolicy", false,
         [](E e, R r, B b) { return e.put_policy(r.region, b, true); }},
        {"GetRepositoryPolicy", true,
         [](E e, R r, B b) { return e.policy(r.region, b, false, false); }},
        {"GetLifecyclePolicy", true,
         [](E e, R r, B b) { return e.policy(r.region, b, true, false); }},
        {"DeleteRepositoryPolicy", false,
         [](E e, R r, B b) { return e.policy(r.region, b, false, true); }},
        {"DeleteLifecyclePolicy", false,
         [](E e, R r, B b) { return e.policy(r.region, b, true, true); }},
    });
    // clang-format on
    return table;
}

// Names match exactly, so "putimage" is refused although "PutImage" is served. The body is already
// parsed here, so an unknown name with a broken body is reported as a body error.
json EcrEndpoint::dispatch(const std::string& action, const AwsRequest& request,
                           const json& body) const {
    const auto* operation = operation_named(action);
    if (operation == nullptr) throw AwsError::unsupported_operation("ecr", action);
    return operation->handler(*this, request, body);
}

// The duplicate check comes before the registry is started, so a name already taken is refused
// without that cost. The entry is inserted last, once every step that can fail before it has
// succeeded.
json EcrEndpoint::create_repository(const Region& region, const json& body) const {
    const auto created = decode::new_repository(body);
    service_->refuse_duplicate(region, created.name);
    // The registry must run before a repository can hold images; a failure stores nothing.
    service_->host().ensure();
    const auto repository = service_->repository_from(region, created);
    service_->insert(repository);
    return repository_reply(repository);
}

// The repository is held in a local value, so the reply can still describe it after its catalog
// entry is gone.
json EcrEndpoint::delete_repository(const Region& region, const json& body) const {
    const auto name = decode::name(body);
    const bool force = decode::flag(body, "force");
    const auto repository = service_->open(region, name);
    const auto digests = service_->image_digests(repository);
    // Only a repository that still has images needs `force`. An absent or non-boolean "force"
    // reads as false, so it takes an explicit true to delete images along with the repository.
    if (!digests.empty() && !force) {
        throw AwsError("RepositoryNotEmptyException",
                       "The repository with name '" + name.as_str() + "' in registry with id '" +
                           service_->account() +
                           "' cannot be deleted because it still contains images",
                       400);
    }
    // Manifests first, the catalog entry last: a failed delete leaves the repository listed.
    service_->delete_manifests(repository, digests);
    service_->remove(region, name);
    return repository_reply(repository);
}

// An absent "repositoryNames", one that is not an array and an empty array all reach the service
// as the same empty list.
json EcrEndpoint::describe_repositories(const Region& region, const json& body) const {
    const auto names = decode::names(body);
    auto listed = json::array();
    for (const auto& repository : service_->repositories(region, names)) {
        listed.push_back(encode::repository(repository));
    }
    return json{{"repositories", std::move(listed)}};
}

// The mutability is read and parsed before the name, so a request wrong in both is refused for the
// mutability. The reply shows the value on the repository the service returned, not the request's
// text.
json EcrEndpoint::put_tag_mutability(const Region& region, const json& body) const {
    const auto mutability =
        models::ecr::TagMutability::parse(decode::required(body, "imageTagMutability"));
    const auto name = decode::name(body);
    const auto repository = service_->put_tag_mutability(region, name, mutability);
    return about(name, {{"imageTagMutability", std::string(repository.tag_mutability.text())}});
}

// A request without a boolean "scanOnPush" is not refused: it reads as false and is stored as
// such, which switches scanning on push off.
json EcrEndpoint::put_scanning(const Region& region, const json& body) const {
    const bool scan_on_push = decode::scan_on_push(body);
    const auto name = decode::name(body);
    const auto repository = service_->put_scan_on_push(region, name, scan_on_push);
    return about(name, {{"imageScanningConfiguration", {{"scanOnPush", repository.scan_on_push}}}});
}

// The ARN is taken in a statement of its own so that a missing "resourceArn" is reported ahead of
// any error in the tags.
json EcrEndpoint::tag_resource(const json& body) const {
    const auto arn = decode::required(body, "resourceArn");
    service_->policies().tag_resource(arn, decode::tags(body));
    return json::object();
}

// Reading "tagKeys" first does not hide a missing ARN: a member that is not an array just gives no
// keys, so the ARN is the only member refused as missing.
json EcrEndpoint::untag_resource(const json& body) const {
    const auto keys = decode::strings(body, "tagKeys");
    service_->policies().untag_resource(decode::required(body, "resourceArn"), keys);
    return json::object();
}

json EcrEndpoint::list_tags(const json& body) const {
    return json{
        {"tags", encode::tags(service_->policies().tags(decode::required(body, "resourceArn")))}};
}

// The digest is computed from the manifest text exactly as sent, so a change in whitespace alone
// gives another digest. A digest supplied by the caller is only compared with it, before the
// registry is contacted.
json EcrEndpoint::put_image(const Region& region, const json& body) const {
    const auto name = decode::name(body);
    const auto image = decode::new_image(body);
    const auto repository = service_->open(region, name);
    const auto media_type = services::ecr::images::media_type_of(image);
    const auto digest = models::ecr::ImageDigest::of(image.image_manifest);
    if (image.image_digest && image.image_digest->as_str() != digest) {
        throw AwsError("ImageDigestDoesNotMatchException",
                       "The specified digest does not match the manifest digest " + digest, 400);
    }
    const auto& registry = service_->registry();
    const auto path = repository.path();
    try {
        // Suppose tag "v1" points at digest A. Pushing A again as "v1" is refused as an existing
        // image, whatever the mutability; pushing B as "v1" moves the tag in a mutable repository
        // and is refused in an immutable one. The digest test must come first, or a repeated push
        // to an immutable repository would get the wrong error. An untagged push skips these
        // checks.
        if (image.image_tag) {
            const auto& tag = image.image_tag->as_str();
            if (const auto held = registry.manifest(path, tag)) {
                if (held->digest == digest) {
                    throw AwsError("ImageAlreadyExistsException",
                                   "Image with digest '" + digest + "' and tag '" + tag +
                                       "' already exists in the repository with name '" +
                                       name.as_str() + "' in registry with id '" +
                                       service_->account() + "'",
                                   400);
                }
                if (repository.tag_mutability.immutable()) {
                    throw AwsError("ImageTagAlreadyExistsException",
                                   "The image tag '" + tag + "' already exists in the '" +
                                       name.as_str() +
                                       "' repository and cannot be overwritten because the "
                                       "repository is immutable.",
                                   400);
                }
            }
        }
        // An untagged image is written under its own digest, since the registry needs some
        // reference to store a manifest by.
        const auto reference = image.image_tag ? image.image_tag->as_str() : digest;
        const auto written =
            registry.put_manifest(path, reference, media_type, image.image_manifest);
        // The registry's refusal comes back as a value and is not thrown, so it has to be tested
        // for here; leaving the test out would report a rejected push as stored.
        if (const auto* refusal = std::get_if<clients::registry::Rejected>(&written)) {
            throw services::ecr::images::rejected(refusal->code, refusal->message);
        }
    } catch (const clients::ClientError& error) {
        throw service_->registry_failure(error);
    }
    // The reply is built from the request and the computed digest without reading the image back.
    // The tag stays unset for an untagged push.
    std::optional<std::string> tag;
    if (image.image_tag) tag = image.image_tag->as_str();
    const models::ecr::Image stored{{digest, tag}, image.image_manifest, media_type};
    return json{{"image", encode::image(service_->account(), name, stored)}};
}

// An image that cannot be located becomes an entry in "failures" and the rest are still returned.
// An id given twice is located and answered twice, and no ids at all give two empty lists.
json EcrEndpoint::batch_get_image(const Region& region, const json& body) const {
    const auto name = decode::name(body);
    const auto requested = decode::requested_images(body);
    const auto repository = service_->open(region, name);
    auto images = json::array();
    std::vector<models::ecr::ImageFailure> failures;
    for (const auto& one : requested) {
        const auto located = service_->locate(repository, one);
        // `found` points into `located`, so it is used only within this iteration. failure() is
        // dereferenced only when found() is null.
        if (const auto* found = located.found()) {
            images.push_back(encode::image(service_->account(), name,
                                           services::ecr::images::image_of(*found)));
        } else {
            failures.push_back(*located.failure());
        }
    }
    return json{{"failures", failures_of(failures)}, {"images", std::move(images)}};
}

// Unlike batch_get_image, one id that cannot be located fails the whole call.
json EcrEndpoint::describe_images(const Region& region, const json& body) const {
    const auto name = decode::name(body);
    const auto requested = decode::requested_images(body);
    const auto repository = service_->open(region, name);
    // Read once for both uses: it is the full answer when no ids are given, and otherwise the
    // source from which detail_with_tags works for each image.
    const auto details = service_->image_details(repository);
    std::vector<models::ecr::ImageDetail> result;
    // No ids means every image, and a "imageIds" that is not an array counts as no ids.
    if (requested.empty()) result = details;
    for (const auto& one : requested) {
        const auto located = service_->locate(repository, one);
        const auto* found = located.found();
        if (found == nullptr) throw service_->image_not_found(name, *located.failure());
        result.push_back(services::ecr::images::detail_with_tags(found->manifest, details));
    }
    auto listed = json::array();
    for (const auto& detail : result) {
        listed.push_back(encode::detail(service_->account(), name, detail));
    }
    return json{{"imageDetails", std::move(listed)}};
}

// One id is listed per tag, not per image: a digest tagged "v1" and "v2" gives two entries with
// the same digest, and an image without tags gives none.
json EcrEndpoint::list_images(const Region& region, const json& body) const {
    const auto name = decode::name(body);
    const auto status = decode::tag_status(body);
    const auto repository = service_->open(region, name);
    auto ids = json::array();
    // Every id built below carries a tag, so this filter can only give an empty list and the image
    // details need not be read. The repository has been opened by then, so a failure to open it is
    // still reported.
    if (status == models::ecr::TagStatus::untagged) return json{{"imageIds", std::move(ids)}};
    for (const auto& detail : service_->image_details(repository)) {
        for (const auto& tag : detail.image_tags) {
            ids.push_back(encode::image_id({detail.image_digest, tag.as_str()}));
        }
    }
    return json{{"imageIds", std::move(ids)}};
}

// Ids are handled strictly in order, each against the state the earlier ones left. Take digest D
// tagged "v1" and "v2", with both tags requested. The first round deletes D, writes it back as
// "v2" and records D with "v2" alone in `running`; the second finds nothing to keep and deletes D
// for good. Without that update the second round would write "v1" back. An exception ends the
// request: later ids are not tried and earlier deletions are not undone.
json EcrEndpoint::batch_delete_image(const Region& region, const json& body) const {
    const auto name = decode::name(body);
    const auto requested = decode::requested_images(body);
    const auto repository = service_->open(region, name);
    const auto& registry = service_->registry();
    const auto path = repository.path();
    // The images as this request's earlier deletions left them.
    auto running = service_->image_details(repository);
    auto deleted = json::array();
    std::vector<models::ecr::ImageFailure> failures;
    for (const auto& one : requested) {
        const auto located = service_->locate(repository, one);
        const auto* found = located.found();
        if (found == nullptr) {
            failures.push_back(*located.failure());
            continue;
        }
        const auto& digest = found->manifest.digest;
        std::vector<models::ecr::ImageDetail> others;
        std::vector<models::ecr::ImageTag> kept;
        // Splits the known images into the others, carried over unchanged, and the tags of this
        // one that must survive.
        for (const auto& detail : running) {
            if (detail.image_digest != digest) {
                others.push_back(detail);
                continue;
            }
            kept.clear();
            // A match that carries no tag means the image itself is to go, so nothing is kept and
            // all its tags disappear with the manifest.
            if (!found->tag) continue;
            for (const auto& tag : detail.image_tags) {
                if (tag.as_str() != *found->tag) kept.push_back(tag);
            }
        }
        // The deletion has to come before the write-backs, because it would take freshly restored
        // tags away again. If it fails, nothing has been restored or recorded for this id.
        try {
            registry.delete_manifest(path, models::ecr::ImageDigest::parse(digest));
        } catch (const clients::ClientError& error) {
            throw service_->registry_failure(error);
        }
        // Every kept tag is written back, each up to three times; the first lost tag's cause and
        // the names of all lost tags make the failure.
        std::optional<std::string> cause;
        // With tags "a", "b" and "c" to keep, and "b" and "c" failing every attempt, `cause` is
        // the last error seen for "b" and `lost` becomes "b, c".
        std::string lost;
        for (const auto& tag : kept) {
            std::string last;
            bool stored = false;
            // The loop ends at the first success. `last` is overwritten on each failure, so the
            // reason reported is that of the final attempt.
            for (int attempt = 0; attempt < restore_attempts && !stored; ++attempt) {
                try {
                    const auto written = registry.put_manifest(
                        path, tag.as_str(), found->manifest.media_type, found->manifest.body);
                    if (const auto* refusal = std::get_if<clients::registry::Rejected>(&written)) {
                        last = "could not keep tag '" + tag.as_str() + "' (" + refusal->code +
                               "): " + refusal->message;
                    } else {
                        stored = true;
                    }
                } catch (const clients::ClientError& error) {
                    last = error.what();
                    // Only a client exception is reported to the host; after a rejection the
                    // registry has plainly answered, so that branch just tries again.
                    service_->host().lost();
                }
            }
            if (stored) continue;
            if (!cause) cause = last;
            lost += (lost.empty() ? "" : ", ") + tag.as_str();
        }
        // Raised only after every kept tag has had its attempts, so one lost tag does not stop the
        // others from being restored. The deletion itself stands.
        if (cause) throw AwsError::internal(*cause + "; tags not restored: " + lost);
        // The image still exists under its kept tags, so it goes back into the list for later ids
        // in this request; with none kept it is left out.
        if (!kept.empty()) {
            auto detail = services::ecr::images::detail_of(found->manifest);
            detail.image_tags = kept;
            others.push_back(std::move(detail));
        }
        running = std::move(others);
        // Reached only once the deletion and all write-backs have succeeded, so each id listed
        // here is fully dealt with.
        deleted.push_back(encode::image_id(located.id()));
    }
    return json{{"failures", failures_of(failures)}, {"imageIds", std::move(deleted)}};
}

namespace {

// One name serves both to read the request and to label the reply, which keeps the two the same
// for either kind of policy.
std::string_view policy_member(bool lifecycle) {
    return lifecycle ? "lifecyclePolicyText" : "policyText";
}

}  // namespace

// The text is required before the name, so a request lacking both is refused for the text. The
// reply carries the text that the service returns, which need not be assumed equal to the input.
json EcrEndpoint::put_policy(const Region& region, const json& body, bool lifecycle) const {
    const auto text = decode::required(body, policy_member(lifecycle));
    const auto name = decode::name(body);
    auto stored = service_->policies().put_policy(region, name, lifecycle, text);
    return about(name, {{std::string(policy_member(lifecycle)), std::move(stored)}});
}

// Reading and deleting answer in the same shape: the delete call also returns a policy text, and
// that is what the reply shows.
json EcrEndpoint::policy(const Region& region, const json& body, bool lifecycle,
                         bool remove) const {
    const auto name = decode::name(body);
    auto text = remove ? service_->policies().delete_policy(region, name, lifecycle)
                       : service_->policies().policy(region, name, lifecycle);
    return about(name, {{std::string(policy_member(lifecycle)), std::move(text)}});
}

// Both scan operations make the same service call; `findings` only decides whether the findings,
// built from the scan time, are added. The reply names the image id from the result, not the one
// requested.
json EcrEndpoint::scan(const Region& region, const json& body, bool findings) const {
    const auto name = decode::name(body);
    const auto requested = decode::image_id(body);
    const auto result = service_->image_scan(region, name, requested);
    json more{{"imageId", encode::image_id(result.image_id)},
              {"imageScanStatus", encode::scan_status()}};
    if (findings) more["imageScanFindings"] = encode::scan_findings(result.scanned_at);
    return about(name, more);
}

// The principal is filled by position: user, ARN, access key. All three come from the same kind of
// header lookup, so keep the order when editing. An absent header leaves its field empty and does
// not refuse the call here.
json EcrEndpoint::authorization_token(const AwsRequest& request) const {
    // The registry's front decides each registry call for the caller the gateway verified.
    const services::ecr::tokens::Principal principal{
        request.header(models::request::verified_user_header).value_or(""),
        request.header(models::request::verified_arn_header).value_or(""),
        request.header(models::request::verified_access_key_header).value_or("")};
    const auto granted = service_->logins().authorization(principal);
    return json{{"authorizationData",
                 json::array({encode::authorization(granted.token, granted.proxy_endpoint,
                                                    granted.expires_at)})}};
}

// The members of `more` are copied last, which is why they win over the two set first.
json EcrEndpoint::about(const models::ecr::RepositoryName& name, const json& more) const {
    json out{{"registryId", service_->account()}, {"repositoryName", name.as_str()}};
    // Iterating a JSON array with items() yields its indexes as keys, so without this test an
    // array would add members named "0", "1" and so on to the reply.
    if (more.is_object()) {
        for (const auto& member : more.items()) out[member.key()] = member.value();
    }
    return out;
}

}  // namespace quoravin::routes::ecr
