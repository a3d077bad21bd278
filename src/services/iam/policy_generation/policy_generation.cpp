/*
 * Turns the audit records of one role's sessions into a policy document and a report on the
 * evidence behind it. PolicyGeneration::generate checks the request and finds the role, then
 * streams the window through Evidence::fold, which keeps only distinct pairs and counters rather
 * than the records. The collected pairs then go to statements, which groups them into the policy.
 * Gaps in the evidence do not fail the call: they end up as coverage notes, unmapped calls or
 * warnings.
 */
#include "services/iam/policy_generation/policy_generation.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "models/aws/arn.hpp"
#include "models/error.hpp"
#include "models/iam/arns.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/roles/component.hpp"

namespace quoravin::services::iam::policy_generation {

namespace {

using models::policy_generation::GenerationRequest;
using models::policy_generation::ResourceGranularity;

// Failed authentications: the record names a session, but nobody proved to be it.
constexpr std::array<std::string_view, 5> authentication_failures = {
    "ExpiredToken", "IncompleteSignature", "InvalidClientTokenId", "SignatureDoesNotMatch",
    "MissingAuthenticationToken"};

// Walks down nested objects and gives nullptr as soon as a step is missing or is not an object. A
// null input is accepted too, so lookups can be chained without checks in between. The result
// points into the record and is valid only while that record lives unchanged.
const nlohmann::json* member(const nlohmann::json* value, std::initializer_list<const char*> path) {
    for (const char* name : path) {
        if (value == nullptr || !value->is_object()) return nullptr;
        const auto found = value->find(name);
        value = found == value->end() ? nullptr : &*found;
    }
    return value;
}

// A value of another type reads the same as an absent one. The string is borrowed from the record,
// not copied.
const std::string* text(const nlohmann::json* value) {
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The type is tested before get<bool>, so a number or a text such as "true" counts as false
// instead of throwing.
bool is_true(const nlohmann::json* value) {
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Without a colon, find gives npos and substr keeps the whole text: "s3:GetObject" gives "s3",
// "GetThing" gives "GetThing".
std::string service_of(std::string_view action) {
    return std::string(action.substr(0, action.find(':')));
}

// Drops everything but ASCII letters and digits, then raises the first letter: "s3" with 1 gives
// "S31", "dynamodb" gives "Dynamodb1". A service with nothing left, such as "-", gives just "1",
// which is why out[0] is guarded.
std::string sid(std::string_view service, std::size_t number) {
    std::string out;
    for (const char c : service) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += c;
        }
    }
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out + std::to_string(number);
}

// Two or more resources as one: their common prefix up to and including its last ":" or "/"
// (an ASCII byte, so no character is cut), then "*".
std::string common_wildcard(const std::vector<std::string>& resources) {
    std::string_view prefix = resources.front();
    for (const auto& resource : resources) {
        // The form with both end iterators stops at the shorter text, so a resource that is a
        // prefix of another is not read past its end.
        const auto mismatch = std::mismatch(prefix.begin(), prefix.end(), resource.begin(),
                                            resource.end());
        prefix = prefix.substr(0, static_cast<std::size_t>(mismatch.first - prefix.begin()));
    }
    const auto cut = prefix.find_last_of(":/");
    if (cut == std::string_view::npos) return "*";
    return std::string(prefix.substr(0, cut + 1)) + "*";
}

// Whether a window outlasts `seconds`; any fraction of a second more counts.
bool longer_than(std::chrono::nanoseconds window, std::int64_t seconds) {
    // For a limit of 90 days, 7776000 seconds, a window one nanosecond longer has the same whole
    // seconds, and only the second half of the test catches it.
    const auto whole = std::chrono::floor<std::chrono::seconds>(window);
    return whole.count() > seconds || (whole.count() == seconds && window > whole);
}

// `now` less `seconds`; nothing when that lies before every instant, so no window starts
// before it.
std::optional<models::date_time::Instant> retained_since(models::date_time::Instant now,
                                                         std::int64_t seconds) {
    const auto earliest = std::chrono::floor<std::chrono::seconds>(
        models::date_time::Instant::min().time_since_epoch());
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
    // Checked in seconds before subtracting, because the subtraction below would overflow the
    // instant. Equality counts as too early as well, since rounding down can place that second's
    // start before the smallest instant.
    if (now_seconds.count() - seconds <= earliest.count()) return std::nullopt;
    return now - std::chrono::seconds(seconds);
}

AwsError invalid(const char* message) { return AwsError::client("InvalidInput", message); }

}  // namespace

// Works in a fixed order: ownership, authentication, counting, details. A record dropped by the
// first two leaves no trace, while one left early afterwards is already counted, so truncated and
// unevaluated never exceed records.
void Evidence::fold(const nlohmann::json& record, std::string_view role_arn,
                    std::string_view role_id) {
    const auto* issuer = member(&record, {"userIdentity", "sessionContext", "sessionIssuer"});
    const auto* arn = text(member(issuer, {"arn"}));
    const auto* id = text(member(issuer, {"principalId"}));
    // The id is compared as well because a role deleted and created again under the same name has
    // the same ARN but a new unique id; the earlier role's activity must not count.
    if (arn == nullptr || *arn != role_arn || id == nullptr || *id != role_id) return;
    if (const auto* code = text(member(&record, {"errorCode"}));
        code != nullptr && std::find(authentication_failures.begin(),
                                     authentication_failures.end(),
                                     *code) != authentication_failures.end()) {
        return;
    }
    ++records;
    const auto* authorization = member(&record, {"quoravin", "authorization"});
    // The mark may sit on the record or on its authorization; joining both in one test counts a
    // record once even when both are set.
    if (is_true(member(&record, {"quoravin", "truncated"})) ||
        is_true(member(authorization, {"truncated"}))) {
        ++truncated;
    }
    if (authorization == nullptr || authorization->is_null()) {
        ++unevaluated;
        return;
    }
    // Does not return, so a record with a candidate action still contributes any targets it has.
    // Without an eventName the operation is taken from the action: "sqs:ListQueues" gives
    // "ListQueues", and "Plain" stays whole.
    if (const auto* candidate = text(member(authorization, {"candidateAction"}))) {
        std::string operation;
        if (const auto* event = text(member(&record, {"eventName"}))) {
            operation = *event;
        } else {
            const auto colon = candidate->find(':');
            operation = colon == std::string::npos ? *candidate : candidate->substr(colon + 1);
        }
        ++unmapped[{std::move(operation), *candidate}];
    }
    const auto* targets = member(authorization, {"targets"});
    if (targets == nullptr || !targets->is_array()) return;
    // A target without a text action and resource is skipped alone; its neighbours still count.
    // The set absorbs repeats.
    for (const auto& target : *targets) {
        const auto* action = text(member(&target, {"action"}));
        const auto* resource = text(member(&target, {"resource"}));
        if (action != nullptr && resource != nullptr) pairs.emplace(*action, *resource);
    }
}

// Groups twice. With GetObject on a, b and c and PutObject on c, the first map gives a and b the
// set {Get} and c the set {Get, Put}. The second map turns that into {Get} on [a, b] and {Get,
// Put} on [c], so no statement allows an action on a resource it was not paired with, as long as
// resources stay exact.
nlohmann::json statements(const std::set<std::pair<std::string, std::string>>& pairs,
                          ResourceGranularity granularity) {
    // (service, resource) → actions, then (service, actions) → resources in ascending order.
    std::map<std::pair<std::string, std::string>, std::set<std::string>> by_resource;
    for (const auto& [action, resource] : pairs) {
        by_resource[{service_of(action), resource}].insert(action);
    }
    std::map<std::pair<std::string, std::set<std::string>>, std::vector<std::string>> by_actions;
    // Bound without const so that the action sets can be moved out; by_resource is not read again.
    // Its key order is what makes each resource list ascending.
    for (auto& [key, actions] : by_resource) {
        by_actions[{key.first, std::move(actions)}].push_back(key.second);
    }
    auto out = nlohmann::json::array();
    std::string_view service;
    std::size_t number = 0;
    for (const auto& [key, resources] : by_actions) {
        // The map sorts by service first, so a service's statements are adjacent and the number
        // restarts at 1 when the service changes. The view in service points at a key of
        // by_actions, which must not change during the loop.
        number = key.first == service ? number + 1 : 1;
        service = key.first;
        nlohmann::json resource_list = nlohmann::json::array();
        if (granularity == ResourceGranularity::ServiceWildcard && resources.size() > 1) {
            resource_list.push_back(common_wildcard(resources));
        } else {
            for (const auto& resource : resources) resource_list.push_back(resource);
        }
        out.push_back({{"Sid", sid(key.first, number)},
                       {"Effect", "Allow"},
                       {"Action", key.second},
                       {"Resource", std::move(resource_list)}});
    }
    return out;
}

PolicyGeneration::PolicyGeneration(std::shared_ptr<const directory::IamComponents> iam,
                                   std::shared_ptr<const AuditHistory> history,
                                   clock::ClockHandle clock)
    : iam_(std::move(iam)), history_(std::move(history)), clock_(std::move(clock)) {}

// Every refusal comes before visit, so a rejected request never reads the trail. The coverage is
// fetched once and serves both the retention check and the notes.
nlohmann::json PolicyGeneration::generate(const GenerationRequest& request) const {
    const auto coverage = history_->coverage();
    const auto& role_arn = request.role_arn;
    if (!models::iam::iam_resource(role_arn, iam_->account()) ||
        role_arn.find(":role/") == std::string::npos) {
        throw invalid("roleArn must name a role in this account");
    }
    if (request.end <= request.start) throw invalid("endTime must be after startTime");
    // Seconds, so that no configured retention overflows the nanoseconds of an instant.
    const std::int64_t retention = static_cast<std::int64_t>(coverage.audit_retention_days) * 86400;
    if (longer_than(request.end - request.start, retention)) {
        throw invalid("The window is longer than the audit retention period");
    }
    // Looks the role up by the text after the last slash, so the path plays no part:
    // ".../role/reader" finds a role whose ARN is ".../role/team/reader". The comparison that
    // follows refuses that mismatch.
    const auto role = iam_->roles().role(std::string_view(role_arn).substr(role_arn.rfind('/') + 1));
    if (role.arn != role_arn) {
        throw AwsError("NoSuchEntity", "Role " + role_arn + " not found", 404);
    }

    Evidence evidence;
    history_->visit(request.start, request.end, [&](const nlohmann::json& record) {
        evidence.fold(record, role.arn, role.id);
    });

    nlohmann::json policy = {{"Version", "2012-10-17"},
                             {"Statement", statements(evidence.pairs, request.granularity)}};
    auto warnings = nlohmann::json::array();
    // Measured on the compact text, with exactly 6144 bytes still accepted. The oversized policy
    // is returned all the same.
    if (const auto size = policy.dump().size(); size > policy_size_limit) {
        warnings.push_back(
            {{"code", "PolicySizeExceeded"}, {"characters", size}, {"limit", policy_size_limit}});
    }
    auto unmapped = nlohmann::json::array();
    for (const auto& [key, count] : evidence.unmapped) {
        unmapped.push_back({{"operation", key.first}, {"candidateAction", key.second}, {"count", count}});
    }
    auto notes = nlohmann::json::array();
    if (!coverage.data_events) notes.push_back({{"code", "DataEventsDisabled"}});
    // The earlier check limits only the window's length, so a short window can still begin too far
    // back. With 30 days of retention on 2027-02-01, records are kept from 2027-01-02, and a start
    // on 2027-01-01 earns the note.
    if (const auto retained_from = retained_since(clock_->now(), retention);
        retained_from && request.start < *retained_from) {
        notes.push_back({{"code", "OutsideRetention"},
                         {"retainedFrom", models::date_time::rfc3339(
                                              *retained_from, models::date_time::Zone::Numeric)}});
    }
    if (evidence.truncated > 0) {
        notes.push_back({{"code", "TruncatedRecords"}, {"count", evidence.truncated}});
    }
    if (!coverage.services.empty()) {
        notes.push_back({{"code", "ServicesFiltered"}, {"services", coverage.services}});
    }
    if (evidence.unevaluated > 0) {
        notes.push_back({{"code", "UnevaluatedRecords"}, {"count", evidence.unevaluated}});
    }
    // "NoActivity" depends on the record count, not on the statements: a role whose records all
    // lack an authorization gets "Generated" with an empty statement list.
    return {{"policy", std::move(policy)},
            {"report",
             {{"status", evidence.records == 0 ? "NoActivity" : "Generated"},
              {"recordCount", evidence.records},
              {"unmappedCalls", std::move(unmapped)},
              {"coverage", std::move(notes)},
              {"warnings", std::move(warnings)}}}};
}

}  // namespace quoravin::services::iam::policy_generation
