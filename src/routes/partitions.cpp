/*
 * Lists, creates and heals partitions between regions over HTTP, for the root identity of one
 * account. A call is authenticated first and then dispatched on its method; creation reads a JSON
 * body and healing reads the query, but both end up as a JSON object from which the same code
 * picks one region to isolate or a pair. Refusals are thrown as AwsError from any depth and become
 * replies in respond alone. The partitions themselves live in the shared service object.
 */
#include "routes/partitions.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "routes/gateway/replies.hpp"

namespace quoravin::routes::partitions {

namespace {

using models::partition::PartitionMode;
using services::partitions::Created;

AwsError root_required() { return AwsError("AccessDenied", "Root administrator required", 403); }

AwsError missing_target() {
    return AwsError("MissingTarget", "Supply isolate or both a and b", 400);
}

AwsResponse json_reply(std::uint16_t status, const nlohmann::json& body) {
    return AwsResponse(status, "application/json", body.dump());
}

// Holds the name as the request gave it, possibly empty; nothing in the parsing checks it against
// the known regions.
struct Isolate {
    std::string region;
};
struct Pair {
    std::string a;
    std::string b;
};
using Target = std::variant<Isolate, Pair>;

// A member that is not a string stands for the empty region name.
std::string region_name(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// A member counts as present whatever its value, null included.
Target target_of(const nlohmann::json& request) {
    if (!request.is_object()) throw missing_target();
    const bool isolate = request.contains("isolate");
    const bool a = request.contains("a");
    const bool b = request.contains("b");
    // Tested before the isolate case, so that isolate with only one of a and b is refused instead
    // of the extra name being dropped. By contrast, a without b and without isolate is a missing
    // target.
    if (isolate && (a || b)) throw AwsError("AmbiguousTarget", "Use isolate or a and b", 400);
    if (isolate) return Isolate{region_name(request["isolate"])};
    if (a && b) return Pair{region_name(request["a"]), region_name(request["b"])};
    throw missing_target();
}

PartitionMode mode_of(const nlohmann::json& request) {
    const auto found = request.find("mode");
    if (found == request.end()) throw AwsError("MissingMode", "A mode is required", 400);
    // The match is exact: "Hold", a number or null is an invalid mode, and only an absent member
    // is a missing one.
    if (*found == "hold") return PartitionMode::Hold;
    if (*found == "drop") return PartitionMode::Drop;
    throw AwsError("InvalidMode", "Mode must be hold or drop", 400);
}

}  // namespace

PartitionRoute::PartitionRoute(RegionCatalog regions,
                               std::shared_ptr<services::partitions::Partitions> partitions,
                               models::account::AccountId account, Authenticate authenticate)
    : regions_(std::move(regions)),
      partitions_(std::move(partitions)),
      account_(std::move(account)),
      authenticate_(std::move(authenticate)) {}

bool PartitionRoute::root_caller(const gateway::RawCall& call) const {
    // Without an authenticator nobody counts as root, so every call is refused.
    if (!authenticate_) return false;
    // A call is signed if it has an authorization header or an X-Amz-Credential query parameter,
    // spelled exactly so. An unsigned call is refused without running the authenticator.
    bool signed_call = call.header("authorization").has_value();
    for (const auto& [name, value] : call.query) signed_call |= name == "X-Amz-Credential";
    if (!signed_call) return false;
    try {
        const auto caller = authenticate_(call);
        // An empty result is a refusal too, and so is any identity other than this account's root,
        // whatever its policies allow.
        return caller && caller->arn == account_.root_arn();
    } catch (const std::exception&) {
        // The reason is not passed on: every refusal reads the same.
        return false;
    }
}

AwsResponse PartitionRoute::respond(const gateway::RawCall& call) const {
    try {
        // Comes before the method is looked at, so a refused caller gets the same reply for every
        // method.
        if (!root_caller(call)) throw root_required();
        if (call.method == "GET") {
            nlohmann::json listed = nlohmann::json::array();
            for (const auto& partition : partitions_->list()) listed.push_back(partition);
            return json_reply(200, {{"partitions", std::move(listed)}});
        }
        if (call.method == "POST") return create(call);
        if (call.method == "DELETE") return heal(call);
        // Any other method gets the same 403, even from root.
        throw root_required();
    } catch (const AwsError& error) {
        // Only AwsError turns into a reply here; other exceptions pass on to the caller of
        // respond.
        return gateway::gateway_error(error, "");
    }
}

AwsResponse PartitionRoute::create(const gateway::RawCall& call) const {
    nlohmann::json request;
    try {
        // Valid JSON that is not an object, such as an array, gets past this step and is refused
        // by target_of under the same code with another message.
        request = models::json::parse(call.body.view());
    } catch (const std::exception&) {
        throw AwsError("MissingTarget", "The body must be a JSON object", 400);
    }
    const Target target = target_of(request);
    // Target and mode are both read before the service is called, so a bad mode leaves the
    // partitions unchanged.
    const PartitionMode mode = mode_of(request);
    std::vector<Created> made;
    if (const auto* isolate = std::get_if<Isolate>(&target)) {
        made = partitions_->isolate(isolate->region, mode);
    } else {
        const auto& pair = std::get<Pair>(target);
        made.push_back(partitions_->create(pair.a, pair.b, mode));
    }
    // One new partition is enough for 201: if isolating yields three and two existed already, the
    // reply is 201 and lists all three. If all existed, or none came back, it is 200.
    bool fresh = false;
    nlohmann::json listed = nlohmann::json::array();
    for (const auto& created : made) {
        fresh |= !created.existed;
        listed.push_back(created.partition);
    }
    return json_reply(fresh ? 201 : 200, {{"partitions", std::move(listed)}});
}

AwsResponse PartitionRoute::heal(const gateway::RawCall& call) const {
    // The target comes from the query; a repeated parameter keeps its last value.
    nlohmann::json request = nlohmann::json::object();
    for (const auto& [name, value] : call.query) request[name] = value;
    // Only the target is read, so a mode parameter in the query has no effect on healing.
    const Target target = target_of(request);
    models::partition::Healed healed;
    if (const auto* isolate = std::get_if<Isolate>(&target)) {
        healed = partitions_->heal_region(isolate->region);
    } else {
        const auto& pair = std::get<Pair>(target);
        // Both names are resolved before anything is healed, so a failure on either one leaves the
        // partitions as they were.
        Region a = regions_.resolve(pair.a);
        Region b = regions_.resolve(pair.b);
        healed = partitions_->heal(models::partition::RegionPair(std::move(a), std::move(b)));
    }
    return json_reply(200, healed);
}

}  // namespace quoravin::routes::partitions
