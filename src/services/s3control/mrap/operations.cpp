// The MRAP control operations of S3 Control: the asynchronous create, delete and put-policy
// requests with their client tokens, their completion at the first describe, the listing and
// reads, and the route submissions with their completion at the next routes read. Every
// check-then-write sequence runs under the regional lock, taken before the state's lock; member
// probes run under the regional lock only.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "models/date_time.hpp"
#include "models/digest.hpp"
#include "models/json_equal.hpp"
#include "services/s3/access_control/policy.hpp"
#include "services/s3control/mrap/records.hpp"
#include "services/s3control/regional/helpers.hpp"
#include "services/s3control/regional/reachable.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::services::s3control {

namespace {

using nlohmann::json;

constexpr std::size_t mrap_name_limit = 50;
constexpr std::size_t client_token_limit = 64;
constexpr std::size_t mrap_member_limit = 17;

AwsError no_such_mrap() {
    return AwsError("NoSuchMultiRegionAccessPoint", "Regional resource does not exist", 404);
}

json member_or_null(const json& input, std::string_view name) {
    if (!input.is_object()) return nullptr;
    const auto found = input.find(name);
    return found == input.end() ? json() : *found;
}

bool is_async(std::string_view operation) {
    return operation == "CreateMultiRegionAccessPoint" ||
           operation == "DeleteMultiRegionAccessPoint" ||
           operation == "PutMultiRegionAccessPointPolicy";
}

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
    const auto dial = update.find("TrafficDialPercentage");
    if (dial == update.end() || !dial->is_number_integer()) return false;
    if (dial->is_number_unsigned()) {
        const auto value = dial->get<std::uint64_t>();
        return value == 0 || value == 100;
    }
    const auto value = dial->get<std::int64_t>();
    return value == 0 || value == 100;
}

const json* text_member(const json& object, std::string_view name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? &*found : nullptr;
}

json failure_details(const AwsError& error) {
    return {{"ErrorDetails",
             {{"Code", error.code},
              {"Message", "Regional operation failed; member or route unavailable"}}}};
}

}  // namespace

S3Control& S3Control::with_member_buckets(MemberBuckets buckets) {
    member_buckets_ = std::move(buckets);
    return *this;
}

std::shared_ptr<const mrap::Index> S3Control::mrap_index() const {
    auto state = snapshot();
    const std::lock_guard lock(mrap_index_mutex_);
    if (!mrap_index_ || mrap_index_->state() != state) {
        mrap_index_ = std::make_shared<const mrap::Index>(std::move(state));
    }
    return mrap_index_;
}

std::optional<json> S3Control::find_mrap(std::string_view identifier) const {
    return mrap_index()->record(identifier);
}

mrap::MemberBucket S3Control::member(const std::string& bucket) const {
    if (!member_buckets_) {
        throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
    }
    auto found = member_buckets_(bucket);
    if (found.outposts || found.name.ends_with("--x-s3")) {
        throw AwsError("InvalidRequest", "MRAP members must be general-purpose buckets", 400);
    }
    if (!regional_) throw unserved_operation();
    const auto route = regional_->regions.find(found.region);
    if (route == regional_->regions.end()) throw unserved_operation();
    regional::reachable(route->second.origin);
    return found;
}

json S3Control::mrap_operation(const std::string& operation, const json& input,
                               const std::string& region) {
    if (region != mrap::control_region) {
        throw AwsError("InvalidRequest", "MRAP control requests require us-west-2", 400);
    }
    if (operation == "ListMultiRegionAccessPoints") {
        const auto state = snapshot();
        std::vector<json> items;
        for (const auto& [key, record] : (*state)[Member::regional]) {
            if (record && record->is_object() &&
                regional::text_is(*record, "Kind", mrap::mrap_kind))
                items.push_back(mrap::report(*record));
        }
        return regional::paginate(items, input, "mrap-list", "AccessPoints");
    }
    if (operation == "DescribeMultiRegionAccessPointOperation") {
        const auto token = text(input, "RequestTokenARN");
        const auto held = regional::hold(regional_lock_);
        const auto read_request = [&]() -> std::optional<json> {
            const auto state = snapshot();
            const auto* found = state->find(Member::regional, token);
            if (!found || !regional::text_is(*found, "Kind", mrap::operation_kind))
                return std::nullopt;
            return *found;
        };
        auto record = read_request();
        if (!record) throw no_such_mrap();
        if (regional::text_is(*record, "RequestStatus", "IN_PROGRESS")) {
            finish_mrap(token, *record);
            record = read_request();
            if (!record) throw no_such_mrap();
        }
        return {{"AsyncOperation", member_or_null(*record, "Operation")}};
    }
    const bool async = is_async(operation);
    const json source = async ? member_or_null(input, "Details") : input;
    const std::string name_member = operation.find("Routes") != std::string::npos ? "Mrap" : "Name";
    const auto name = text(source, name_member);
    const auto found = find_mrap(name);

    if (operation == "GetMultiRegionAccessPoint" ||
        operation == "GetMultiRegionAccessPointPolicy" ||
        operation == "GetMultiRegionAccessPointPolicyStatus" ||
        operation == "GetMultiRegionAccessPointRoutes") {
        if (!found) throw no_such_mrap();
        const auto policy = found->find("Policy");
        const bool has_policy = policy != found->end() && policy->is_string();
        if (operation == "GetMultiRegionAccessPoint")
            return {{"AccessPoint", mrap::report(*found)}};
        if (operation == "GetMultiRegionAccessPointPolicy") {
            if (!has_policy) {
                throw AwsError("NoSuchMultiRegionAccessPointPolicy", "Policy does not exist", 404);
            }
            return {
                {"Policy",
                 {{"Established", {{"Policy", *policy}}}, {"Proposed", {{"Policy", *policy}}}}}};
        }
        if (operation == "GetMultiRegionAccessPointPolicyStatus") {
            const bool open =
                has_policy && s3::policy::is_public(policy->get_ref<const std::string&>());
            return {{"Established", {{"IsPublic", open}}}};
        }
        const auto current = finish_mrap_routes(*found);
        return {{"Mrap", member_or_null(current, "Arn")},
                {"Routes", member_or_null(current, "Routes")}};
    }
    if (operation == "SubmitMultiRegionAccessPointRoutes") {
        if (!found) throw no_such_mrap();
        const auto held = regional::hold(regional_lock_);
        const auto current = find_mrap(name);
        if (!current) throw no_such_mrap();
        if (current->contains("PendingRoutes")) {
            throw AwsError("Conflict", "A route update is in progress", 409);
        }
        const auto updates = member_or_null(input, "RouteUpdates");
        if (!updates.is_array() || updates.empty()) {
            throw AwsError("InvalidRequest", "RouteUpdates required", 400);
        }
        json routes = member_or_null(*current, "Routes");
        if (!routes.is_array()) throw AwsError("InvalidRequest", "Corrupt MRAP routes", 400);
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
                if (bucket && member_or_null(route, "Bucket") != *bucket) continue;
                if (route_region && member_or_null(route, "Region") != *route_region) continue;
                ++matches;
                match = at;
            }
            if (matches != 1 || updated[*match]) {
                throw AwsError("InvalidRequest",
                               "Route must identify a distinct member bucket or region", 400);
            }
            if (!update.contains("Bucket") && !update.contains("Region")) {
                throw AwsError("InvalidRequest", "Route requires bucket or region", 400);
            }
            member(text(routes[*match], "Bucket"));
            routes[*match]["TrafficDialPercentage"] = update["TrafficDialPercentage"];
            updated[*match] = true;
        }
        if (std::none_of(routes.begin(), routes.end(),
                         [](const json& route) { return mrap::active(route); })) {
            throw AwsError("InvalidRequest", "At least one MRAP route must remain active", 400);
        }
        const auto arn = text(*current, "Arn");
        return transact([&](Transaction& change, const Book&) {
            const auto* stored = change.state().find(Member::regional, arn);
            if (!stored) throw no_such_mrap();
            json next = *stored;
            next["PendingRoutes"] = routes;
            next["RouteUpdateStatus"] = "IN_PROGRESS";
            change.put(Member::regional, arn, models::s3control::record(std::move(next)));
            return json::object();
        });
    }
    if (!async) throw unserved_operation();

    const auto client_token = text(input, "ClientToken");
    if (client_token.size() > client_token_limit) {
        throw AwsError("InvalidRequest", "Client token exceeds 64 bytes", 400);
    }
    const auto client_key =
        std::string(mrap::client_kind) + ":" + models::digest::sha256_hex(client_token);
    const json details = member_or_null(input, "Details");
    const json fingerprint = {{"action", operation}, {"details", details}};

    const auto held = regional::hold(regional_lock_);
    const auto index = mrap_index();
    if (const auto* known = index->state()->find(Member::regional, client_key)) {
        if (models::json_equal(member_or_null(*known, "Fingerprint"), fingerprint)) {
            return {{"RequestTokenARN", member_or_null(*known, "RequestTokenARN")}};
        }
        throw AwsError("IdempotencyConflict", "ClientToken was used with different parameters",
                       409);
    }
    for (const auto& [key, record] : (*index->state())[Member::regional]) {
        if (record && record->is_object() &&
            regional::text_is(*record, "Kind", mrap::operation_kind) &&
            regional::text_is(*record, "RequestStatus", "IN_PROGRESS") &&
            regional::text_is(*record, "Name", name)) {
            throw AwsError("Conflict", "Another operation is in progress", 409);
        }
    }
    const auto mrap_found = index->record(name);
    std::string target;
    if (operation == "CreateMultiRegionAccessPoint") {
        regional::name(name);
        if (name.size() > mrap_name_limit) {
            throw AwsError("InvalidRequest", "MRAP name exceeds 50 bytes", 400);
        }
        if (mrap_found) throw AwsError("Conflict", "MRAP already exists", 409);
        const auto regions = member_or_null(details, "Regions");
        if (!regions.is_array() || regions.empty() || regions.size() > mrap_member_limit) {
            throw AwsError("InvalidRequest", "MRAP requires 1..17 member buckets", 400);
        }
        std::vector<std::string> seen;
        for (const auto& entry : regions) {
            if (const auto owner = member_or_null(entry, "BucketAccountId");
                owner.is_string() && owner != account_) {
                throw AwsError("AccessDenied", "Access denied", 403);
            }
            const auto bucket = member(text(entry, "Bucket"));
            if (std::find(seen.begin(), seen.end(), bucket.region) != seen.end()) {
                throw AwsError("InvalidRequest", "MRAP requires distinct member regions", 400);
            }
            seen.push_back(bucket.region);
        }
        if (details.contains("PublicAccessBlock"))
            regional::validate_block(details["PublicAccessBlock"]);
    } else {
        if (!mrap_found) throw no_such_mrap();
        target = text(*mrap_found, "Arn");
        if (operation == "PutMultiRegionAccessPointPolicy") {
            const auto policy = text(details, "Policy");
            regional::policy(policy, target);
            const auto block = member_or_null(*mrap_found, "PublicAccessBlock");
            if (member_or_null(block, "BlockPublicPolicy") == json(true) &&
                s3::policy::is_public(policy)) {
                throw AwsError("AccessDenied", "Access denied", 403);
            }
        }
    }

    const auto token = "arn:aws:s3:us-west-2:" + account_ + ":async-request/mrap/" + ids().uuid();
    const auto created = now_text(clock());
    json request = {{"Kind", mrap::operation_kind},
                    {"Name", name},
                    {"Action", operation},
                    {"Details", details},
                    {"RequestStatus", "IN_PROGRESS"},
                    {"Operation",
                     {{"CreationTime", created},
                      {"Operation", operation},
                      {"RequestTokenARN", token},
                      {"RequestParameters", {{operation + "Request", details}}},
                      {"RequestStatus", "IN_PROGRESS"}}}};
    // A delete removes the MRAP it found, whatever form of its names the request gave.
    if (operation == "DeleteMultiRegionAccessPoint") request["target"] = target;
    const bool over_quota = index->live_records() > mrap::regional_quota;
    return transact([&](Transaction& change, const Book&) {
        if (over_quota) {
            throw AwsError("TooManyRequestsException", "Regional catalog quota exceeded", 429);
        }
        change.put(Member::regional, token, models::s3control::record(request));
        change.put(Member::regional, client_key,
                   models::s3control::record({{"Kind", mrap::client_kind},
                                              {"Fingerprint", fingerprint},
                                              {"RequestTokenARN", token}}));
        return json{{"RequestTokenARN", token}};
    });
}

void S3Control::finish_mrap(const std::string& token, const json& record) {
    std::optional<AwsError> failure;
    json next;
    const auto action = member_or_null(record, "Action");
    const auto details = member_or_null(record, "Details");
    std::string target;
    try {
        const auto name = text(details, "Name");
        if (action == "CreateMultiRegionAccessPoint") {
            json regions = json::array();
            json routes = json::array();
            for (const auto& entry : member_or_null(details, "Regions")) {
                const auto bucket = member(text(entry, "Bucket"));
                regions.push_back({{"Bucket", bucket.name},
                                   {"Region", bucket.region},
                                   {"BucketAccountId", account_}});
                routes.push_back({{"Bucket", bucket.name},
                                  {"Region", bucket.region},
                                  {"TrafficDialPercentage", 100}});
            }
            const auto alias = without_dashes(ids().uuid()) + ".mrap";
            const auto block = details.contains("PublicAccessBlock")
                                   ? details["PublicAccessBlock"]
                                   : json{{"BlockPublicAcls", true},
                                          {"IgnorePublicAcls", true},
                                          {"BlockPublicPolicy", true},
                                          {"RestrictPublicBuckets", true}};
            next = {{"Kind", mrap::mrap_kind},
                    {"Name", name},
                    {"Arn", "arn:aws:s3::" + account_ + ":accesspoint/" + alias},
                    {"Alias", alias},
                    {"CreatedAt", now_text(clock())},
                    {"Status", "READY"},
                    {"Regions", regions},
                    {"Routes", routes},
                    {"PublicAccessBlock", block}};
            target = next["Arn"];
        } else if (action == "DeleteMultiRegionAccessPoint") {
            const auto stored = member_or_null(record, "target");
            target = stored.is_string() ? stored.get<std::string>() : std::string();
        } else {
            auto current = find_mrap(name);
            if (!current) throw no_such_mrap();
            for (const auto& entry : member_or_null(*current, "Regions")) {
                member(text(entry, "Bucket"));
            }
            (*current)["Policy"] = details["Policy"];
            target = text(*current, "Arn");
            next = std::move(*current);
        }
    } catch (const AwsError& error) {
        failure = error;
    }
    transact([&](Transaction& change, const Book&) {
        const auto* stored = change.state().find(Member::regional, token);
        if (!stored) throw no_such_mrap();
        if (!failure) {
            if (action == "DeleteMultiRegionAccessPoint") {
                const auto* gone =
                    target.empty() ? nullptr : change.state().find(Member::regional, target);
                if (gone && regional::text_is(*gone, "Kind", mrap::mrap_kind))
                    change.put(Member::regional, target, nullptr);
            } else {
                change.put(Member::regional, target, models::s3control::record(next));
            }
        }
        const std::string status = failure ? "FAILED" : "SUCCEEDED";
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

json S3Control::finish_mrap_routes(const json& record) {
    if (!record.contains("PendingRoutes")) return record;
    const auto held = regional::hold(regional_lock_);
    const auto arn = text(record, "Arn");
    auto current = find_mrap(arn);
    if (!current) throw no_such_mrap();
    if (!current->contains("PendingRoutes")) return *current;
    const auto pending = (*current)["PendingRoutes"];
    if (!pending.is_array()) throw AwsError("InvalidRequest", "Corrupt pending routes", 400);
    std::optional<AwsError> failure;
    try {
        for (const auto& route : pending) member(text(route, "Bucket"));
    } catch (const AwsError& error) {
        failure = error;
    }
    transact([&](Transaction& change, const Book&) {
        const auto* stored = change.state().find(Member::regional, arn);
        if (!stored) throw no_such_mrap();
        json next = *stored;
        if (!failure) next["Routes"] = pending;
        next["RouteUpdateStatus"] = failure ? "FAILED" : "SUCCEEDED";
        next.erase("PendingRoutes");
        change.put(Member::regional, arn, models::s3control::record(std::move(next)));
        return json::object();
    });
    if (failure) throw *failure;
    auto applied = find_mrap(arn);
    if (!applied) throw no_such_mrap();
    return *applied;
}

}  // namespace quoravin::services::s3control
