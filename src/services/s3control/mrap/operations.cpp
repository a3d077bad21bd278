/*
 * Runs multi-region access point requests against the regional catalog, where MRAPs, asynchronous
 * requests and client tokens sit side by side and are told apart by key and "Kind". Create, delete
 * and put-policy go through `submit`, which checks and stores a request; the first
 * `describe_operation` then runs its completion through `finish`, which writes the outcome. Route
 * changes take a second path: `submit_routes` parks a full route table on the MRAP record, and the
 * next `get_routes` applies or drops it through `finish_routes`. Lookups by name, alias or ARN go
 * through an index that `MultiRegion` rebuilds when the state snapshot changes.
 */
#include "services/s3control/mrap/operations.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/aws/idempotency.hpp"
#include "models/date_time.hpp"
#include "models/digest.hpp"
#include "models/json_equal.hpp"
#include "models/s3control/arns.hpp"
#include "models/s3control/regional_records.hpp"
#include "services/policy/bucket_policy.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/mrap/component.hpp"
#include "services/s3control/mrap/records.hpp"
#include "services/s3control/refusals.hpp"
#include "services/s3control/regional/helpers.hpp"
#include "services/s3control/regional/reachable.hpp"

namespace quoravin::services::s3control {

namespace {

using nlohmann::json;

// The name and token limits count bytes and are inclusive: a 64-byte client token passes and a
// 65-byte one is refused.
constexpr std::size_t mrap_name_limit = 50;
constexpr std::size_t client_token_limit = 64;
constexpr std::size_t mrap_member_limit = 17;

// Takes the text by value and edits that copy; a 36-character UUID comes back as its 32 hex
// digits.
std::string without_dashes(std::string uuid) {
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    return uuid;
}

std::string now_text(const clock::Clock& clock) {
    return models::date_time::rfc3339(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.now()));
}

// A non-negative integer dial of 0 or 100.
bool valid_dial(const json& update) {
    // A missing dial, a string such as "100" and a floating-point 100.0 all fail here, since the
    // JSON type must be an integer.
    const auto dial = update.find("TrafficDialPercentage");
    if (dial == update.end() || !dial->is_number_integer()) return false;
    // The JSON library keeps unsigned and signed integers apart, so each is read in its own type.
    // A value above the signed 64-bit range is then compared as it is instead of being converted
    // first.
    if (dial->is_number_unsigned()) {
        const auto value = dial->get<std::uint64_t>();
        return value == 0 || value == 100;
    }
    // Negative values arrive here, so -100 is read as it is and matches neither allowed dial.
    const auto value = dial->get<std::int64_t>();
    return value == 0 || value == 100;
}

// Answers a pointer into `object`, valid only while that object lives unchanged; null when the
// member is absent or is not a string.
const json* text_member(const json& object, std::string_view name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? &*found : nullptr;
}

// Keeps only the code of the error; its own message is replaced by a fixed one. A member check
// that failed with "NoSuchBucket" is thus stored with that code and the general text.
json failure_details(const AwsError& error) {
    return {{"ErrorDetails",
             {{"Code", error.code},
              {"Message", "Regional operation failed; member or route unavailable"}}}};
}

}  // namespace

namespace mrap {

// Stores the lookup without taking a lock, so it has to be installed before other threads call
// `member`. Until then every member check ends in "NoSuchBucket".
void MultiRegion::install_member_buckets(MemberBuckets buckets) {
    member_buckets_ = std::move(buckets);
}

// Answers a shared, constant index, so a caller can go on using the one it got after another
// thread has replaced it.
std::shared_ptr<const Index> MultiRegion::index() const {
    // The snapshot is taken before `index_mutex_`, so the state is not asked for it while that
    // mutex is held.
    auto state = state_.snapshot();
    const std::lock_guard lock(index_mutex_);
    if (!index_) {
        index_ = std::make_shared<const Index>(std::move(state));
    } else if (index_->state() != state) {
        // The previous index is handed to the new one as a second input, and is released only by
        // the assignment once the new one is complete.
        index_ = std::make_shared<const Index>(std::move(state), *index_);
    }
    return index_;
}

// The record is returned as a copy, so a change to it reaches the state only through a
// transaction.
std::optional<json> MultiRegion::find(std::string_view identifier) const {
    return index()->record(identifier);
}

// Resolves a member bucket and checks that it can serve in an MRAP, throwing at the first
// condition that fails. Submissions and completions both call it, because a bucket that was fine
// at submission may be gone or unreachable by the time the request completes.
MemberBucket MultiRegion::member(const std::string& bucket) const {
    if (!member_buckets_) {
        throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
    }
    auto found = member_buckets_(bucket);
    // Outposts buckets and directory buckets, whose names end in "--x-s3", cannot be members. The
    // test uses the name the lookup answered, not the text of the request.
    if (found.outposts || found.name.ends_with("--x-s3")) {
        throw AwsError("InvalidRequest", "MRAP members must be general-purpose buckets", 400);
    }
    // Without a regional configuration, or with a bucket region that has no entry in it, there is
    // no origin to check, and the request is refused as unserved.
    const auto regional = state_.regional_config();
    if (!regional) throw unserved_operation();
    const auto route = regional->regions.find(found.region);
    if (route == regional->regions.end()) throw unserved_operation();
    // The result is not used, so an origin that fails this check can show itself only by an
    // exception.
    regional::reachable(route->second.origin);
    return found;
}

}  // namespace mrap

namespace mrap {

namespace {

// Every MRAP control request is served in us-west-2 only.
void control_region_only(const std::string& region) {
    if (region != control_region) {
        throw AwsError("InvalidRequest", "MRAP control requests require us-west-2", 400);
    }
}

// The name that the member `name_member` of `source` gives, and the MRAP of that name, alias or
// ARN (none when there is none).
struct Named {
    std::string name;
    std::optional<json> found;
};
Named named(const ControlComponents& control, const std::string& region, const json& source,
            const char* name_member) {
    // The region is checked before the lookup, so a request in another region gets the same error
    // whether or not the MRAP exists.
    control_region_only(region);
    auto name = text(source, name_member);
    auto found = control.mraps().find(name);
    return {std::move(name), std::move(found)};
}
// The same for the decoded name `given`.
Named named(const ControlComponents& control, const std::string& region, const Text& given) {
    control_region_only(region);
    auto name = *given;
    auto found = control.mraps().find(name);
    return {std::move(name), std::move(found)};
}

// The MRAP a read names by `name`; "NoSuchMultiRegionAccessPoint" when there is none.
json read_named(const ControlComponents& control, const std::string& region, const Text& name) {
    auto [given, found] = named(control, region, name);
    if (!found) throw regional_resource_missing();
    return std::move(*found);
}

// Checks an asynchronous request's details against the MRAP `found` (under the regional lock)
// and answers the ARN its completion removes (empty but for a delete).
using RequestCheck = std::string (*)(ControlComponents& control, const std::string& name,
                                     const json& details, const std::optional<json>& found);

// "IdempotencyConflict" (409): a client token repeated with other parameters.
const AwsError& client_token_conflict() {
    // Built once and handed out by reference, so it stays valid for the whole replay check that
    // receives it.
    static const AwsError conflict("IdempotencyConflict",
                                   "ClientToken was used with different parameters", 409);
    return conflict;
}

// Stores an asynchronous request (create, delete, put policy) with its client token and answers
// its request token ARN; it completes at its first describe (`finish`).
json submit(ControlComponents& control, const MultiRegionAccessPointRequest& input,
            const std::string& region, const std::string& operation, RequestCheck check) {
    // Only the name is kept from this lookup. It runs before the regional lock is taken, so
    // whether the MRAP exists is decided again below from the index read under the lock.
    const auto name = named(control, region, input.details, "Name").name;
    const auto& client_token = *input.client_token;
    if (client_token.size() > client_token_limit) {
        throw AwsError("InvalidRequest", "Client token exceeds 64 bytes", 400);
    }
    // Hashing gives keys of one length whatever the token holds: the kind, a colon and 64 hex
    // digits. The kind prefix also keeps them apart from the ARN keys in the same catalog.
    const auto client_key =
        std::string(client_kind) + ":" + models::digest::sha256_hex(client_token);
    const json& details = input.details;
    // The action is part of the fingerprint, so one token used first for a create and then for a
    // delete with equal details counts as a conflict, not as a replay.
    const json fingerprint = {{"action", operation}, {"details", details}};

    // Held until the request is stored. Otherwise two submissions could both find the name free
    // and the token unused, and both be stored.
    const auto held = regional::hold(control.regional_lock());
    const auto index = control.mraps().index();
    // A token's record is its use; one that cannot be read was made by another request.
    std::optional<models::s3control::MrapClientToken> kept;
    // Besides comparing, this fills `kept`, from which the replay answer below takes the stored
    // request token ARN.
    const auto same = [&](const json& stored) {
        kept = models::s3control::MrapClientToken::from_json(stored);
        return kept && models::json_equal(kept->fingerprint, fingerprint);
    };
    if (models::aws::idempotency::replayed(index->state()->find(Member::regional, client_key), same,
                                           client_token_conflict())) {
        return {{"RequestTokenARN", kept->request_token_arn}};
    }
    // Comes after the replay check on purpose: a client repeating its own unfinished request gets
    // the same ARN again, while a different request for that name gets the 409.
    if (index->in_progress(name)) {
        throw AwsError("Conflict", "Another operation is in progress", 409);
    }
    // A check refuses by throwing, before anything is written, so a refused request leaves no
    // record and its client token stays unused.
    const auto target = check(control, name, details, index->record(name));

    // This ARN is both the answer to the client and the catalog key under which
    // `describe_operation` finds the request.
    const auto token = models::s3control::multi_region_request_arn("us-west-2", control.account(),
                                                                   control.ids().uuid());
    const auto created = now_text(control.clock());
    // The status is stored twice, at the top level to steer completion and inside the operation
    // for the client; `finish` has to update both. The parameters go under the action name plus
    // "Request", for example "CreateMultiRegionAccessPointRequest".
    models::s3control::MrapOperation typed{
        .name = name,
        .action = operation,
        .details = details,
        .request_status = "IN_PROGRESS",
        .operation = {{"CreationTime", created},
                      {"Operation", operation},
                      {"RequestTokenARN", token},
                      {"RequestParameters", {{operation + "Request", details}}},
                      {"RequestStatus", "IN_PROGRESS"}},
        .target = std::nullopt};
    // A delete removes the MRAP it found, whatever form of its names the request gave.
    if (!target.empty()) typed.target = target;
    const auto request = typed.to_json();
    // Counted on the same index the checks used. A replay has already returned by now, so it is
    // answered even when the catalog is over its quota.
    const bool over_quota = index->live_records() > regional_quota;
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        if (over_quota) {
            throw AwsError("TooManyRequestsException", "Regional catalog quota exceeded", 429);
        }
        // The request and its client token go into one transaction, so that a token record always
        // comes with the request it points to.
        change.put(Member::regional, token, models::s3control::record(request));
        change.put(Member::regional, client_key,
                   models::s3control::record(
                       models::s3control::MrapClientToken{fingerprint, token}.to_json()));
        return json{{"RequestTokenARN", token}};
    });
}

std::string check_create(ControlComponents& control, const std::string& name, const json& details,
                         const std::optional<json>& found) {
    regional::name(name);
    if (name.size() > mrap_name_limit) {
        throw AwsError("InvalidRequest", "MRAP name exceeds 50 bytes", 400);
    }
    // `found` comes from a lookup by name, alias or ARN, so a name already taken is refused here,
    // before any member bucket is probed.
    if (found) throw AwsError("Conflict", "MRAP already exists", 409);
    const auto regions = member_or_null(details, "Regions");
    if (!regions.is_array() || regions.empty() || regions.size() > mrap_member_limit) {
        throw AwsError("InvalidRequest", "MRAP requires 1..17 member buckets", 400);
    }
    std::vector<std::string> seen;
    for (const auto& entry : regions) {
        // Only a string naming another account is refused; an entry without an owner is taken as
        // the caller's own, and `finish_create` writes the caller's account for each bucket.
        if (const auto owner = member_or_null(entry, "BucketAccountId");
            owner.is_string() && owner != control.account()) {
            throw AwsError("AccessDenied", "Access denied", 403);
        }
        const auto bucket = control.mraps().member(text(entry, "Bucket"));
        // Compares the region the bucket lookup answered, not one claimed in the request. Two
        // buckets in eu-west-1 are refused at the second, and so is one bucket listed twice.
        if (std::find(seen.begin(), seen.end(), bucket.region) != seen.end()) {
            throw AwsError("InvalidRequest", "MRAP requires distinct member regions", 400);
        }
        seen.push_back(bucket.region);
    }
    // The block is optional and is validated only when given; `finish_create` fills in the default
    // for a request without one.
    if (details.contains("PublicAccessBlock")) {
        regional::validate_block(details["PublicAccessBlock"]);
    }
    // Empty means that there is nothing to remove, and `submit` then leaves the stored target
    // unset.
    return {};
}

std::string check_delete(ControlComponents&, const std::string&, const json&,
                         const std::optional<json>& found) {
    if (!found) throw regional_resource_missing();
    // Fixes the ARN at submission, so the completion removes exactly this MRAP without looking up
    // the name again.
    return text(*found, "Arn");
}

std::string check_put_policy(ControlComponents&, const std::string&, const json& details,
                             const std::optional<json>& found) {
    if (!found) throw regional_resource_missing();
    const auto arn = text(*found, "Arn");
    const auto policy = text(details, "Policy");
    // Validated against the stored ARN, because the request may have named the MRAP by its name or
    // alias.
    regional::policy(policy, arn);
    const auto block = member_or_null(*found, "PublicAccessBlock");
    // Only a stored value of true blocks a public policy; an absent member or another type does
    // not. An MRAP created without its own block has true here by default.
    if (member_or_null(block, "BlockPublicPolicy") == json(true) &&
        services::policy::bucket::is_public(policy)) {
        throw AwsError("AccessDenied", "Access denied", 403);
    }
    return {};
}

// Completes the request record stored under `token` (under the regional lock the caller holds)
// by the completion of its action. A failing member check is recorded as the request's
// failure; throws only the commit's errors.
void finish(ControlComponents& control, const std::string& token, const json& record,
            CompletionOf completion_of) {
    const auto action = member_or_null(record, "Action");
    const auto named =
        action.is_string() ? completion_of(action.get_ref<const std::string&>()) : nullptr;
    // Requests store one of the three asynchronous actions; any other completes as a policy.
    const auto completion = named != nullptr ? named : finish_put_policy;
    std::optional<AwsError> failure;
    Completion completed;
    // Runs outside the transaction, because completions probe member buckets. Only an AwsError
    // becomes a stored failure; any other exception leaves the request in progress, and the next
    // describe tries again.
    try {
        completed = completion(control, record);
    } catch (const AwsError& error) {
        failure = error;
    }
    // The outcome and the request's final status are written in one transaction, so a request is
    // not marked done without its effect. The regional lock keeps the MRAP from being changed by
    // other operations here between the completion's read and this write.
    control.transact([&](ControlComponents::Transaction& change, const Book&) {
        const auto* stored = change.state().find(Member::regional, token);
        if (!stored) throw regional_resource_missing();
        if (!failure) {
            if (completed.next.is_null()) {
                const auto* gone = completed.target.empty()
                                       ? nullptr
                                       : change.state().find(Member::regional, completed.target);
                // Removes only a record that still exists and is an MRAP. If it has already gone,
                // nothing is written for it and the delete still ends as "SUCCEEDED".
                if (gone && regional::text_is(*gone, "Kind", mrap_kind))
                    change.put(Member::regional, completed.target, nullptr);
            } else {
                change.put(Member::regional, completed.target,
                           models::s3control::record(completed.next));
            }
        }
        const std::string status = failure ? "FAILED" : "SUCCEEDED";
        // Starts from the stored request, so its action, details and creation time stay as they
        // were submitted.
        json done = *stored;
        done["RequestStatus"] = status;
        done["Operation"]["RequestStatus"] = status;
        done["Operation"]["ResponseDetails"] =
            failure ? failure_details(*failure)
                    : json{{"MultiRegionAccessPointDetails", {{"Regions", json::array()}}}};
        change.put(Member::regional, token, models::s3control::record(std::move(done)));
        return json::object();
    });
}

}  // namespace

// Builds the whole MRAP record at completion. Until then the catalog holds only the request, so
// neither reads nor the listing show the new MRAP.
Completion finish_create(ControlComponents& control, const json& record) {
    const auto details = member_or_null(record, "Details");
    const auto name = text(details, "Name");
    json regions = json::array();
    json routes = json::array();
    // Regions and routes are filled in one pass and name the same buckets in the same order; every
    // route starts with its dial at 100.
    for (const auto& entry : member_or_null(details, "Regions")) {
        const auto bucket = control.mraps().member(text(entry, "Bucket"));
        regions.push_back({{"Bucket", bucket.name},
                           {"Region", bucket.region},
                           {"BucketAccountId", control.account()}});
        routes.push_back(
            {{"Bucket", bucket.name}, {"Region", bucket.region}, {"TrafficDialPercentage", 100}});
    }
    // The alias is the 32 digits of a new UUID plus ".mrap", 37 characters in all. The ARN is
    // built from it, and that ARN becomes the record's key.
    const auto alias = without_dashes(control.ids().uuid()) + ".mrap";
    // The presence test has to come first: reading an absent key of a constant JSON object is
    // undefined. Without a given block, all four settings are on.
    const auto block = details.contains("PublicAccessBlock")
                           ? details["PublicAccessBlock"]
                           : json{{"BlockPublicAcls", true},
                                  {"IgnorePublicAcls", true},
                                  {"BlockPublicPolicy", true},
                                  {"RestrictPublicBuckets", true}};
    const models::s3control::MrapRecord typed{
        .name = name,
        .arn = models::s3control::multi_region_access_point_arn(control.account(), alias),
        .alias = alias,
        .created_at = now_text(control.clock()),
        .status = "READY",
        .regions = regions,
        .routes = routes,
        .public_access_block = block,
        .policy = std::nullopt,
        .pending_routes = std::nullopt,
        .route_update_status = std::nullopt};
    auto next = typed.to_json();
    std::string target = typed.arn;
    return {std::move(target), std::move(next)};
}

// Probes no member bucket, so a delete completes even when a bucket has gone or its region cannot
// be reached.
Completion finish_delete(ControlComponents&, const json& record) {
    text(member_or_null(record, "Details"), "Name");
    const auto stored = member_or_null(record, "target");
    // A null `next` tells `finish` to remove the target; an empty target makes it remove nothing.
    return {stored.is_string() ? stored.get<std::string>() : std::string(), nullptr};
}

Completion finish_put_policy(ControlComponents& control, const json& record) {
    const auto details = member_or_null(record, "Details");
    const auto name = text(details, "Name");
    // Reads the MRAP afresh instead of using what the submission saw, so route changes made in
    // between survive when the whole record is written back.
    auto current = control.mraps().find(name);
    if (!current) throw regional_resource_missing();
    // Called only for its exception: one member that fails makes the whole request fail, and the
    // old policy stays.
    for (const auto& entry : member_or_null(*current, "Regions")) {
        control.mraps().member(text(entry, "Bucket"));
    }
    (*current)["Policy"] = details["Policy"];
    auto target = text(*current, "Arn");
    return {std::move(target), std::move(*current)};
}

json list(ControlComponents& control, const ListMultiRegionAccessPoints& input,
          const std::string& region) {
    control_region_only(region);
    const auto state = control.snapshot();
    std::vector<json> items;
    for (const auto& [key, record] : (*state)[Member::regional]) {
        // A removed entry can remain in the snapshot as an empty record, hence the null test. The
        // kind test leaves out requests and client tokens, which share this catalog.
        if (record && record->is_object() && regional::text_is(*record, "Kind", mrap_kind))
            items.push_back(report(*record));
    }
    return regional::paginate(items, input.page, "mrap-list", "AccessPoints");
}

json describe_operation(ControlComponents& control,
                        const DescribeMultiRegionAccessPointOperation& input,
                        const std::string& region, CompletionOf completion_of) {
    control_region_only(region);
    const auto& token = *input.request_token_arn;
    // Held over the read, the completion and the second read, so two describes at once cannot both
    // complete one request; the later one finds it finished.
    const auto held = regional::hold(control.regional_lock());
    const auto read_request = [&]() -> std::optional<json> {
        const auto state = control.snapshot();
        const auto* found = state->find(Member::regional, token);
        // The key of another kind of record, such as an MRAP's ARN, is answered like an unknown
        // token. The record is copied out because the snapshot ends with the lambda.
        if (!found || !regional::text_is(*found, "Kind", operation_kind)) return std::nullopt;
        return *found;
    };
    auto record = read_request();
    if (!record) throw regional_resource_missing();
    if (regional::text_is(*record, "RequestStatus", "IN_PROGRESS")) {
        finish(control, token, *record, completion_of);
        // `finish` writes to the state and not to this copy, so the final status is visible only
        // after reading again.
        record = read_request();
        if (!record) throw regional_resource_missing();
    }
    return {{"AsyncOperation", member_or_null(*record, "Operation")}};
}

json get(ControlComponents& control, const GetMultiRegionAccessPoint& input,
         const std::string& region) {
    return {{"AccessPoint", report(read_named(control, region, input.name))}};
}

json get_policy(ControlComponents& control, const GetMultiRegionAccessPointPolicy& input,
                const std::string& region) {
    const auto found = read_named(control, region, input.name);
    const auto policy = found.find("Policy");
    // A new MRAP has no policy. One that has been submitted but not yet completed is not on the
    // record either, and leads to the same 404.
    if (policy == found.end() || !policy->is_string()) {
        throw AwsError("NoSuchMultiRegionAccessPointPolicy", "Policy does not exist", 404);
    }
    // One policy is stored, so it is answered as both the established and the proposed one.
    return {
        {"Policy", {{"Established", {{"Policy", *policy}}}, {"Proposed", {{"Policy", *policy}}}}}};
}

json get_policy_status(ControlComponents& control,
                       const GetMultiRegionAccessPointPolicyStatus& input,
                       const std::string& region) {
    const auto found = read_named(control, region, input.name);
    const auto policy = found.find("Policy");
    // An MRAP without a policy counts as not public.
    const bool open = policy != found.end() && policy->is_string() &&
                      services::policy::bucket::is_public(policy->get_ref<const std::string&>());
    return {{"Established", {{"IsPublic", open}}}};
}

json get_routes(ControlComponents& control, const GetMultiRegionAccessPointRoutes& input,
                const std::string& region) {
    // This read may write: it settles a pending route update first. If a member check fails, the
    // call throws that error once, and the next call answers the old routes.
    const auto current = control.mraps().finish_routes(read_named(control, region, input.mrap));
    return {{"Mrap", member_or_null(current, "Arn")},
            {"Routes", member_or_null(current, "Routes")}};
}

json submit_routes(ControlComponents& control, const SubmitMultiRegionAccessPointRoutes& input,
                   const std::string& region) {
    const auto [name, found] = named(control, region, input.mrap);
    if (!found) throw regional_resource_missing();
    const auto held = regional::hold(control.regional_lock());
    // Read again under the lock, because the record found above may have been changed or removed
    // before the lock was taken.
    const auto current = control.mraps().find(name);
    if (!current) throw regional_resource_missing();
    // The pending table stays until `get_routes` settles it, so a second submission without a read
    // in between gets this 409.
    if (current->contains("PendingRoutes")) {
        throw AwsError("Conflict", "A route update is in progress", 409);
    }
    const auto& updates = input.route_updates;
    if (!updates.is_array() || updates.empty()) {
        throw AwsError("InvalidRequest", "RouteUpdates required", 400);
    }
    // Updates are applied to a copy of the current table, so a route that no update names keeps
    // its dial.
    json routes = member_or_null(*current, "Routes");
    if (!routes.is_array()) throw AwsError("InvalidRequest", "Corrupt MRAP routes", 400);
    // One flag for each route, so that two updates cannot set the same route, even if one names it
    // by bucket and the other by region.
    std::vector<bool> updated(routes.size(), false);
    for (const auto& update : updates) {
        if (!update.is_object() || !valid_dial(update)) {
            throw AwsError("InvalidRequest", "TrafficDialPercentage must be 0 or 100", 400);
        }
        const auto* bucket = text_member(update, "Bucket");
        const auto* route_region = text_member(update, "Region");
        std::optional<std::size_t> match;
        std::size_t matches = 0;
        for (std::size_t at = 0; at < routes.size(); ++at) {
            const auto& route = routes[at];
            if (!route.is_object()) continue;
            // A selector that is given must match; one that is absent matches every route. With
            // both given, bucket and region have to belong to the same route.
            if (bucket && member_or_null(route, "Bucket") != *bucket) continue;
            if (route_region && member_or_null(route, "Region") != *route_region) continue;
            ++matches;
            match = at;
        }
        // The count is tested first, so `match` is read only when exactly one route was found.
        if (matches != 1 || updated[*match]) {
            throw AwsError("InvalidRequest",
                           "Route must identify a distinct member bucket or region", 400);
        }
        // An update with neither selector matches every route, which on an MRAP with a single
        // route would pass as a unique match; it is refused here.
        if (!update.contains("Bucket") && !update.contains("Region")) {
            throw AwsError("InvalidRequest", "Route requires bucket or region", 400);
        }
        control.mraps().member(text(routes[*match], "Bucket"));
        routes[*match]["TrafficDialPercentage"] = update["TrafficDialPercentage"];
        updated[*match] = true;
    }
    // Checked only after all updates are in, so their order does not matter: turning the one
    // active route to 0 and another to 100 is accepted either way round.
    if (std::none_of(routes.begin(), routes.end(),
                     [](const json& route) { return active(route); })) {
        throw AwsError("InvalidRequest", "At least one MRAP route must remain active", 400);
    }
    const auto arn = text(*current, "Arn");
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        const auto* stored = change.state().find(Member::regional, arn);
        if (!stored) throw regional_resource_missing();
        json next = *stored;
        // Stores the full new table beside "Routes", which stays in force until `finish_routes`
        // has checked the members again.
        next["PendingRoutes"] = routes;
        next["RouteUpdateStatus"] = "IN_PROGRESS";
        change.put(Member::regional, arn, models::s3control::record(std::move(next)));
        return json::object();
    });
}

json create(ControlComponents& control, const CreateMultiRegionAccessPoint& input,
            const std::string& region) {
    // The action name is stored with the request and later handed to `completion_of`, so it has to
    // match the name that function knows.
    return submit(control, input, region, "CreateMultiRegionAccessPoint", check_create);
}

json remove(ControlComponents& control, const DeleteMultiRegionAccessPoint& input,
            const std::string& region) {
    return submit(control, input, region, "DeleteMultiRegionAccessPoint", check_delete);
}

json put_policy(ControlComponents& control, const PutMultiRegionAccessPointPolicy& input,
                const std::string& region) {
    return submit(control, input, region, "PutMultiRegionAccessPointPolicy", check_put_policy);
}

}  // namespace mrap

namespace mrap {

json MultiRegion::finish_routes(const json& record) {
    // With nothing pending, the record is answered at once, without waiting for the regional lock.
    if (!record.contains("PendingRoutes")) return record;
    const auto held = regional::hold(state_.regional_lock());
    const auto arn = text(record, "Arn");
    auto current = find(arn);
    if (!current) throw regional_resource_missing();
    // Another reader may have settled the update while this one waited for the lock; its result is
    // then answered as it is.
    if (!current->contains("PendingRoutes")) return *current;
    const auto pending = (*current)["PendingRoutes"];
    if (!pending.is_array()) throw AwsError("InvalidRequest", "Corrupt pending routes", 400);
    std::optional<AwsError> failure;
    // The error is held back instead of leaving at once, so that the transaction below can record
    // the failure before it is thrown.
    try {
        for (const auto& route : pending) member(text(route, "Bucket"));
    } catch (const AwsError& error) {
        failure = error;
    }
    state_.transact([&](Shared::Transaction& change, const Book&) {
        const auto* stored = change.state().find(Member::regional, arn);
        if (!stored) throw regional_resource_missing();
        json next = *stored;
        // The new table replaces the old one only as a whole; one failing member leaves all routes
        // as they were.
        if (!failure) next["Routes"] = pending;
        next["RouteUpdateStatus"] = failure ? "FAILED" : "SUCCEEDED";
        // Erased on success and on failure alike, which lets `submit_routes` accept the next
        // update.
        next.erase("PendingRoutes");
        change.put(Member::regional, arn, models::s3control::record(std::move(next)));
        return json::object();
    });
    if (failure) throw *failure;
    auto applied = find(arn);
    if (!applied) throw regional_resource_missing();
    return *applied;
}

}  // namespace mrap

}  // namespace quoravin::services::s3control
