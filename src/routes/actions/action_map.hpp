// ActionMap: turns one API request into the IAM authorization targets it needs (an IAM action
// with the resource it acts on). Each service keeps its rows in its own routes/<service>/actions
// and brings them through its descriptor (`rows` makes them one); a service without rows is not
// handled, and the authorization decision then uses IAM's own rows (which read the directory)
// or finds the call not covered. Pure functions of the request and the account: no state, safe
// from any number of threads.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/iam/acting.hpp"
#include "models/request.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::routes::actions {

using Target = models::endpoint::PermissionTarget;
using Targets = std::vector<Target>;

// The two texts resource ARNs are built from.
struct Scope {
    std::string region;
    std::string account;

    // The ARN of `resource` of `service` in the scope's region and account.
    std::string arn(std::string_view service, std::string_view resource) const;
    // A value longer than three characters that begins with "arn:" is taken as it is; any other
    // is a name made into the ARN of `service` with `resource_prefix` before it.
    std::string name_or_arn(std::string_view service, std::string_view resource_prefix,
                            std::string_view value) const;
};

// The request's input as one JSON object; members are read by exact name.
class Input {
  public:
    explicit Input(nlohmann::json object)
        : object_(std::make_shared<const nlohmann::json>(std::move(object))) {}
    // Reads `object` where it is, kept alive by `owner` (the request's decoded parameters).
    Input(std::shared_ptr<const void> owner, const nlohmann::json& object)
        : object_(std::move(owner), &object) {}
    // The request body read as a JSON object (target-header and Lambda requests), else its
    // query and form parameters as text members, the first of a repeated name winning. Items of
    // numbered lists and groups ("Attribute.2.Name") are left out of the latter: what they mean
    // is what the service's own decoding makes of them, which rows read from that decoding.
    static Input of(const AwsRequest& request, bool json_body);

    // The member when it is a JSON string. Asking the parameters read by `of` for an item of a
    // numbered list or group is a fault of the rules ("InternalFailure"): a decision that spelt
    // out "X.1.Y" would miss "X.01.Y", "X.member.1.Y" and a later group of the same name.
    std::optional<std::string> text(std::string_view name) const;
    // As text; anything else is "MissingParameter" naming the member.
    std::string required(std::string_view name) const;
    const nlohmann::json& object() const { return *object_; }

  private:
    // Shared, not copied: the body's tree is the largest thing a decision reads.
    std::shared_ptr<const nlohmann::json> object_;
    // Made by `of` from query and form parameters.
    bool parameters_ = false;
};

// One service's rules: the targets of the operation, or nothing when the rules do not list it.
// Throws AwsError ("MissingParameter" for a required member).
// The request is there for the rules that read its path or query (Lambda).
using Rules = std::function<std::optional<Targets>(std::string_view operation, const Scope&,
                                                   const Input&, const AwsRequest&)>;

// The four answers of the map.
struct Mapping {
    enum class Kind { NotHandled, NoMapping, Mapped };
    Kind kind = Kind::NotHandled;
    Targets targets;  // only for Mapped; may be empty

    static Mapping not_handled() { return {Kind::NotHandled, {}}; }
    static Mapping no_mapping() { return {Kind::NoMapping, {}}; }
    static Mapping mapped(Targets targets) { return {Kind::Mapped, std::move(targets)}; }
};

class ActionMap {
  public:
    explicit ActionMap(const std::string& account) : account_(account) {}

    // The targets of the request, by the rows of its service among those the process knows
    // (models::service::known). Throws the rules' AwsError.
    Mapping targets(const AwsRequest& request) const;
    // The same by the rows of `descriptor` (the request's service's, found already; none: not
    // handled).
    Mapping targets(const models::service::ServiceDescriptor* descriptor,
                    const AwsRequest& request) const;

  private:
    const std::string& account_;
};

// How a service's requests name their operation: always as its endpoint reads it, so that a call
// is decided on the operation that it runs.
enum class Naming {
    // "x-amz-target" (after its last "."), else the first "Action" parameter: the services that
    // take JSON and query calls alike, and the JSON ones.
    action,
    // The first "Action" parameter, whatever the headers say: the services that speak only the
    // query protocol, whose endpoints never read "x-amz-target".
    query,
    // The method and path (REST-JSON services such as Lambda), with the input in a JSON body;
    // "x-amz-target" is not read.
    path,
};

// The operation of a request by `naming` (the path's from the observability registry's
// operations of the request's service). Nothing when none is found.
std::optional<std::string> operation(const AwsRequest& request, Naming naming = Naming::action);

// One target of `action` on `resource`.
Target target(std::string action, std::string resource);
// The one target prefix ":" operation on `resource`.
Targets same(std::string_view prefix, std::string_view operation, std::string resource);
// Appends the hand-over of acting row `site` on the role that `member` of `input` names, when
// it is a JSON string.
void add_passed_role(Targets& out, const models::iam::acting::Site& site, const Input& input,
                     std::string_view member);

// A descriptor's `actions` from a service's rows: reads the request's operation by `naming`,
// its input (the JSON body for target-header and path-named requests, else its query and form
// parameters) and its scope, and asks `rules`.
models::service::ActionRules rows(Rules rules, Naming naming = Naming::action);

}  // namespace quoravin::routes::actions
