/*
 * Carries out the S3 Access Grants calls on records kept in the shared control state. Each
 * operation enters through run, which works out the instance ARN and the time once, puts them in a
 * Request and passes it to a handler in the unnamed namespace. Checks of the input and calls on
 * the IAM and directory providers come before a transaction opens. Rules that depend on other
 * records, such as duplicates, quotas and dependents, are judged inside the transaction, before
 * its first put. Deletion has to run from the inside out: grants, then locations, then the
 * instance, because a delete is refused while dependents remain.
 */
#include "services/s3control/grants/operations.hpp"

#include <array>
#include <functional>
#include <optional>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/s3control/arns.hpp"
#include "models/s3control/grant_records.hpp"
#include "services/policy/document.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/grants/component.hpp"
#include "services/s3control/grants/directory.hpp"
#include "services/s3control/grants/scope.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::grants {

using json = nlohmann::json;
using models::aws::json_members::Members;
using models::s3control::AccessGrantRecord;
using models::s3control::AccessGrantsInstanceRecord;
using models::s3control::AccessGrantsLocationRecord;

namespace {

// 20 * 1024, compared with the byte length of the policy text, not its characters: a text of
// exactly 20480 bytes passes and one of 20481 is refused.
constexpr std::size_t max_policy_bytes = 20'480;

// The refusal for a provider or integration that this service does not have at hand; status 501
// sets it apart from the 4xx answers for bad input.
AwsError unavailable(std::string message) {
    return AwsError("NotImplemented", std::move(message), 501);
}

// The kind brings its own colons: "us-east-1" and ":grant:" give "us-east-1:grant:". The colon
// right after the region keeps a region from matching the keys of another whose name merely begins
// with the same text.
std::string region_prefix(std::string_view region, std::string_view kind) {
    return std::string(region).append(kind);
}

// The context every Access Grants operation shares.
struct Request {
    // Both references are borrowed from the caller of run, so a Request must not outlive that
    // call.
    ControlComponents& control;
    const std::string& region;
    std::string instance;  // the instance ARN
    std::string now;       // the creation time
};

// Throws instead of returning null, so callers can use the reference at once. The provider may be
// absent, in which case the operations that need it answer 501 before they touch the state.
const invocation::AccessGrantsIam& iam_of(const ControlComponents& control) {
    const auto& iam = control.grants().iam();
    if (!iam) throw unavailable("IAM Access Grants provider is unavailable");
    return *iam;
}

// Writes one record under `key` and answers its JSON. `check` sees the state inside the same
// transaction and refuses by throwing; it runs before the put, so a refused call writes nothing.
// Whether an existing key is an error is up to `check`: without an objection from it the put goes
// ahead.
json store_new(ControlComponents& control, const std::string& key, json record,
               const std::function<void(const ControlState&, const Book&)>& check) {
    // Built once, ahead of the transaction, and kept in a local because it is needed twice: for
    // the put and for the answer.
    auto stored = models::s3control::record(std::move(record));
    control.transact([&](ControlComponents::Transaction& change, const Book& book) {
        check(change.state(), book);
        change.put(Member::grants, key, stored);
        return json::object();
    });
    // The transaction's own answer is an empty object and is dropped; callers get the record as
    // stored.
    return *stored;
}

// Refusals come in a fixed order: no IAM provider, then a directory that fails validation, then an
// instance that already exists. The last is known only inside the transaction.
json create_instance(Request& request, const CreateAccessGrantsInstance& input) {
    // The reference is dropped on purpose; the call matters for its throw, so that no instance is
    // made where create_location could not check a role.
    iam_of(request.control);
    const auto& directory = input.identity_center_arn;
    if (directory) request.control.grants().directory()->validate_directory(*directory);
    AccessGrantsInstanceRecord instance;
    instance.arn = request.instance;
    instance.created_at = request.now;
    instance.tags = *input.tags;
    // The record carries the same ARN in two members, and change_association also sets both
    // together. Keep them equal when changing either place.
    if (directory) {
        instance.identity_center_arn = directory;
        instance.identity_center_instance_arn = instance.identity_center_arn;
    }
    // The lookup has to sit in the transaction: looking before it would let two concurrent
    // creations both find the key free.
    return store_new(request.control, instance_key(request.region), instance.to_json(),
                     [&](const ControlState& state, const Book&) {
                         if (state.find(Member::grants, instance_key(request.region))) {
                             throw AwsError("AccessGrantsInstanceAlreadyExists",
                                            "Instance already exists", 409);
                         }
                     });
}

// A missing instance is reported before dependents are looked for. Any location or grant of the
// region, whatever its content, blocks the deletion.
json delete_instance(Request& request, const DeleteAccessGrantsInstance&) {
    return request.control.transact([&](ControlComponents::Transaction& change, const Book&) {
        if (!change.state().find(Member::grants, instance_key(request.region))) {
            throw not_found("instance");
        }
        bool dependents = false;
        for (const auto* kind : {":location:", ":grant:"}) {
            // The assignment is also the visitor's answer, so each walk ends at its first record.
            // The flag is only ever set to true, so the grant walk cannot undo what the location
            // walk found.
            each_under(change.state(), region_prefix(request.region, kind),
                       [&](const std::string&, const json&) { return dependents = true; });
        }
        if (dependents) throw AwsError("Conflict", "Delete grants and locations first", 409);
        change.put(Member::grants, instance_key(request.region), nullptr);
        // The policy goes in the same transaction as the instance. grants_resource_authorization
        // looks only at the policy key, so a policy left behind would still be reported, and would
        // apply to an instance created later in the region.
        change.put(Member::grants, policy_key(request.region), nullptr);
        return json::object();
    });
}

// Finds out whether some registered location of the region covers the prefix asked for. The region
// has one instance, so the answer is that instance or a refusal; with no locations `covered` stays
// false and the call is refused.
json instance_for_prefix(Request& request, const GetAccessGrantsInstanceForPrefix& input) {
    const auto instance = request.control.grants().instance(request.region);
    const auto prefix = scope(*input.s3_prefix, false, false);
    bool covered = false;
    const auto state = request.control.snapshot();
    each_under(*state, region_prefix(request.region, ":location:"),
               [&](const std::string&, const json& location) {
                   // Each visit overwrites `covered`, which is right only because the walk stops
                   // at the first true; going on would let a later location reset it.
                   return covered = covers(text_or_empty(location, "LocationScope"), prefix, false);
               });
    if (!covered) throw not_found("instance for prefix");
    return {{"AccessGrantsInstanceArn", instance["AccessGrantsInstanceArn"]},
            {"AccessGrantsInstanceId", "default"}};
}

// The policy is checked for its size before it is parsed, so an oversized text costs no parsing.
json put_policy(Request& request, const PutAccessGrantsInstanceResourcePolicy& input) {
    request.control.grants().instance(request.region);
    if (input.organization) throw unavailable("Organizations policy integration is unavailable");
    const auto& policy = *input.policy;
    if (policy.size() > max_policy_bytes) throw invalid_request("Resource policy exceeds 20 KiB");
    // context_keys is called only to make the parser read the text; its result is dropped.
    // Whatever exception it raises becomes one 400 refusal, so parser messages do not reach the
    // caller.
    try {
        policy::document::context_keys({policy::PolicyDocument("access-grants-instance", policy)});
    } catch (const std::exception&) {
        throw invalid_request("Malformed grant instance resource policy");
    }
    const models::s3control::AccessGrantsPolicyRecord record{
        .policy = policy, .created_at = request.now, .others = json::object()};
    // The empty check lets a second call replace the policy already there, with the creation time
    // of the new call.
    return store_new(request.control, policy_key(request.region), record.to_json(),
                     [](const ControlState&, const Book&) {});
}

// The pointer leads into the snapshot, so `state` must stay in a local until the record has been
// copied into the answer.
json get_policy(Request& request, const GetAccessGrantsInstanceResourcePolicy&) {
    request.control.grants().instance(request.region);
    const auto state = request.control.snapshot();
    const json* policy = state->find(Member::grants, policy_key(request.region));
    if (!policy) throw not_found("resource policy");
    return *policy;
}

// Removes without looking first, so unlike delete_location it has no refusal of its own for a
// policy that is not there.
json delete_policy(Request& request, const DeleteAccessGrantsInstanceResourcePolicy&) {
    request.control.grants().instance(request.region);
    return request.control.transact([&](ControlComponents::Transaction& change, const Book&) {
        change.put(Member::grants, policy_key(request.region), nullptr);
        return json::object();
    });
}

// Registers a scope with the role that serves it. The role is validated before the transaction, so
// a bad role is reported ahead of a duplicate scope or a full quota.
json create_location(Request& request, const CreateAccessGrantsLocation& input) {
    request.control.grants().instance(request.region);
    const auto location_scope = scope(*input.location_scope, true, false);
    const auto& role = *input.iam_role_arn;
    iam_of(request.control).validate_access_grants_role(role, request.instance);
    const auto id =
        location_scope == "s3://" ? std::string("default") : request.control.ids().uuid();
    AccessGrantsLocationRecord location;
    location.id = id;
    location.arn = request.instance + "/location/" + id;
    location.scope = location_scope;
    location.iam_role_arn = role;
    location.created_at = request.now;
    location.tags = *input.tags;
    const auto prefix = region_prefix(request.region, ":location:");
    return store_new(
        request.control, location_key(request.region, id), location.to_json(),
        [&](const ControlState& state, const Book& book) {
            // A duplicate is an equal scope string under this instance's ARN. Scopes that overlap
            // without being equal can stand side by side. The id cannot serve for this test, since
            // it is new for each location but the default one.
            bool registered = false;
            each_under(state, prefix, [&](const std::string&, const json& location) {
                return registered = text_or_empty(location, "AccessGrantsLocationArn")
                                        .starts_with(request.instance) &&
                                    text_or_empty(location, "LocationScope") == location_scope;
            });
            if (registered) {
                throw AwsError("AccessGrantsLocationAlreadyExists", "Location already registered",
                               409);
            }
            // The count is taken before the new record is added: with 999 locations the 1000th is
            // accepted, with 1000 the call is refused. A duplicate is reported first, even at the
            // quota.
            if (book.grants_counted(prefix) >= max_locations) {
                throw AwsError("TooManyAccessGrantsLocations", "Location quota exceeded", 400);
            }
        });
}

json get_location(Request& request, const GetAccessGrantsLocation& input) {
    return request.control.grants().location(request.region, *input.access_grants_location_id);
}

// Changes the role only; the location's scope stays as it was, which create_grant relies on. The
// role is validated before the location is looked up, so a bad role on an unknown id is reported
// as a bad role.
json update_location(Request& request, const UpdateAccessGrantsLocation& input) {
    const auto& id = *input.access_grants_location_id;
    const auto& role = *input.iam_role_arn;
    iam_of(request.control).validate_access_grants_role(role, request.instance);
    // A fresh value for each call, so the generation changes even when the same role is set again.
    const auto generation = request.control.ids().uuid();
    return request.control.transact([&](ControlComponents::Transaction& change, const Book&) {
        const json* current = change.state().find(Member::grants, location_key(request.region, id));
        // A record that is absent and one that cannot be read as a location both end as nullopt,
        // and so as the same "not found" refusal. Reading and writing in one transaction keeps a
        // concurrent change from being lost.
        auto location = current ? AccessGrantsLocationRecord::from_json(*current) : std::nullopt;
        if (!location) throw not_found("location");
        location->iam_role_arn = role;
        location->generation = generation;
        auto updated = location->to_json();
        // `updated` is copied here, not moved, because it is also the answer.
        change.put(Member::grants, location_key(request.region, id),
                   models::s3control::record(updated));
        return updated;
    });
}

// Grants are keyed by their own ids, so finding those that name this location takes a walk over
// the region's grants, up to the first match. Grants in use are reported before a missing
// location.
json delete_location(Request& request, const DeleteAccessGrantsLocation& input) {
    const auto& id = *input.access_grants_location_id;
    return request.control.transact([&](ControlComponents::Transaction& change, const Book&) {
        bool named = false;
        each_under(
            change.state(), region_prefix(request.region, ":grant:"),
            [&](const std::string&, const json& grant) {
                // All three conditions must hold in the same record: it has a grant id, names this
                // location and belongs to this instance. The walk stops at the first such grant,
                // so `named` keeps its true.
                return named = grant.contains("AccessGrantId") &&
                               text_or_empty(grant, "AccessGrantsLocationId") == id &&
                               text_or_empty(grant, "AccessGrantArn").starts_with(request.instance);
            });
        if (named) throw AwsError("Conflict", "Location has grants", 409);
        const auto key = location_key(request.region, id);
        if (!change.state().find(Member::grants, key)) throw not_found("location");
        change.put(Member::grants, key, nullptr);
        return json::object();
    });
}

// Joins a location and a subprefix into the grant's scope. The input is judged in full before the
// transaction; inside it, only what may have changed meanwhile, the location and the quota, is
// judged.
json create_grant(Request& request, const CreateAccessGrant& input) {
    const auto instance = request.control.grants().instance(request.region);
    const auto& location_id = *input.access_grants_location_id;
    const auto location = request.control.grants().location(request.region, location_id);
    const auto granted = permission(*input.permission);
    const auto& grantee = input.grantee;
    const auto type = text(grantee, "GranteeType");
    const auto identifier = text(grantee, "GranteeIdentifier");
    // An instance record that cannot be read as its type counts as one without a directory, so the
    // grantee is then validated against no association.
    const auto typed_instance = AccessGrantsInstanceRecord::from_json(instance);
    const auto associated =
        typed_instance ? typed_instance->identity_center_arn : std::optional<std::string>();
    request.control.grants().directory()->validate_subject(associated, type, identifier);
    if (input.application_arn) {
        throw unavailable("Application-bound hosted federation is unavailable");
    }
    // An absent S3PrefixType means a prefix grant and "Object" means one exact object; no other
    // value is accepted. The flag goes into scope() and is also stored with the grant.
    bool exact = false;
    if (const auto& type = input.s3_prefix_type) {
        if (*type != "Object") throw invalid_request("Invalid S3PrefixType");
        exact = true;
    }
    const auto& sub_prefix = input.s3_sub_prefix;
    if (sub_prefix.starts_with('/') || sub_prefix.starts_with("s3:")) {
        throw invalid_request("Subprefix must be relative to its location");
    }
    const auto location_scope = text_or_empty(location, "LocationScope");
    const auto grant_scope = scope(location_scope + sub_prefix, false, exact);
    if (!covers(location_scope, grant_scope, false)) {
        throw AwsError("AccessDenied", "Access denied", 403);
    }
    const auto id = request.control.ids().uuid();
    AccessGrantRecord grant;
    grant.id = id;
    grant.arn = request.instance + "/grant/" + id;
    grant.created_at = request.now;
    grant.location_id = location_id;
    // Keeps the subprefix as it was asked for, while grant_scope below holds the joined form that
    // access is measured by.
    grant.location_configuration = {{"S3SubPrefix", sub_prefix}};
    grant.grantee = grantee;
    grant.permission = granted;
    grant.grant_scope = grant_scope;
    grant.exact_object = exact;
    grant.tags = *input.tags;
    const auto prefix = region_prefix(request.region, ":grant:");
    return store_new(
        request.control, grant_key(request.region, id), grant.to_json(),
        [&](const ControlState& state, const Book& book) {
            // Looked up again because delete_location may have run since the first reading. With
            // that method's own search for grants, this keeps a grant from naming a location that
            // is gone. The scope read earlier still holds, as update_location does not change it.
            if (!state.find(Member::grants, location_key(request.region, location_id))) {
                throw not_found("location");
            }
            // Counted before the insert: with 99,999 grants one more is accepted, with 100,000 the
            // call is refused.
            if (book.grants_counted(prefix) >= max_grants) {
                throw AwsError("TooManyAccessGrants", "Grant quota exceeded", 400);
            }
        });
}

// Needs no separate look at the instance: delete_instance refuses while grants exist, so a region
// without an instance has no grant to find.
json get_grant(Request& request, const GetAccessGrant& input) {
    const auto state = request.control.snapshot();
    const json* grant =
        state->find(Member::grants, grant_key(request.region, input.access_grant_id));
    if (!grant) throw not_found("grant");
    return *grant;
}

// The lookup and the removal share one transaction, so of two concurrent deletions of a grant, the
// second is refused as not found.
json delete_grant(Request& request, const DeleteAccessGrant& input) {
    const auto& id = *input.access_grant_id;
    return request.control.transact([&](ControlComponents::Transaction& change, const Book&) {
        const auto key = grant_key(request.region, id);
        if (!change.state().find(Member::grants, key)) throw not_found("grant");
        change.put(Member::grants, key, nullptr);
        return json::object();
    });
}

// Associates `arn` (none: dissociates) unless a directory grant of the region exists.
json change_association(Request& request, const std::optional<std::string>& arn) {
    return request.control.transact([&](ControlComponents::Transaction& change, const Book&) {
        bool directory_grant = false;
        each_under(change.state(), region_prefix(request.region, ":grant:"),
                   [&](const std::string&, const json& grant) {
                       // A grantee that is missing, is not an object or has any type but "IAM"
                       // counts as a directory grant. A damaged record therefore blocks the change
                       // instead of being passed over.
                       const auto grantee = grant.find("Grantee");
                       return directory_grant = grantee == grant.end() || !grantee->is_object() ||
                                                text_or_empty(*grantee, "GranteeType") != "IAM";
                   });
        if (directory_grant) {
            throw AwsError("Conflict", "Delete directory grants before changing association", 409);
        }
        // Read afresh in the transaction, not taken from what the callers fetched earlier, so the
        // edit starts from the current record and an instance deleted in between is refused.
        const json* current = change.state().find(Member::grants, instance_key(request.region));
        auto instance = current ? AccessGrantsInstanceRecord::from_json(*current) : std::nullopt;
        if (!instance) throw not_found("instance");
        instance->identity_center_arn = arn;
        instance->identity_center_instance_arn = arn;
        change.put(Member::grants, instance_key(request.region),
                   models::s3control::record(instance->to_json()));
        return json::object();
    });
}

// The directory is validated before the transaction. An association already in place is no
// obstacle: it is replaced, provided that the region has no directory grants.
json associate(Request& request, const AssociateAccessGrantsIdentityCenter& input) {
    request.control.grants().instance(request.region);
    const auto& arn = *input.identity_center_arn;
    request.control.grants().directory()->validate_directory(arn);
    return change_association(request, arn);
}

// Passing no ARN clears both association members. An instance that has no association goes the
// same way and is answered alike.
json dissociate(Request& request, const DissociateAccessGrantsIdentityCenter&) {
    request.control.grants().instance(request.region);
    return change_association(request, std::nullopt);
}

json get_instance(Request& request, const GetAccessGrantsInstance&) {
    return request.control.grants().instance(request.region);
}

// Input is deduced from both the input and the handler, so pairing an operation with the wrong
// handler does not compile. The clock is read once, which gives a whole operation a single time.
// The ARN is only composed here; whether the instance exists is left to the handler.
template <class Input>
json run(ControlComponents& control, const Input& input, const std::string& region,
         json (*handler)(Request&, const Input&)) {
    Request request{
        control, region, instance_arn(region, control.account()),
        models::date_time::rfc3339(control.clock().now(), models::date_time::Zone::Numeric)};
    return handler(request, input);
}

}  // namespace

// Relies on the keys being sorted: those sharing a prefix lie side by side, so the walk starts at
// lower_bound and ends at the first key that differs. For "us-east-1:grant:" it ends at
// "us-east-1:instance" at the latest, if that key exists. Entries without a value are skipped.
// `visit` gets references into `state`, so put changes after the walk, as the handlers here do.
void each_under(const ControlState& state, const std::string& prefix,
                const std::function<bool(const std::string&, const json&)>& visit) {
    const auto& records = state[Member::grants];
    for (auto at = records.lower_bound(prefix);
         at != records.end() && at->first.starts_with(prefix); ++at) {
        if (at->second && visit(at->first, *at->second)) return;
    }
}

// Composes text from its arguments without looking at the state, so it also gives an ARN for a
// region that has no instance.
std::string instance_arn(std::string_view region, std::string_view account) {
    return models::s3control::access_grants_instance_arn(region, account);
}

// This function and those below it only choose the handler for run; checks and refusals belong in
// the handler.
json create_access_grants_instance(ControlComponents& control,
                                   const CreateAccessGrantsInstance& input,
                                   const std::string& region) {
    return run(control, input, region, create_instance);
}
json get_access_grants_instance(ControlComponents& control, const GetAccessGrantsInstance& input,
                                const std::string& region) {
    return run(control, input, region, get_instance);
}
json delete_access_grants_instance(ControlComponents& control,
                                   const DeleteAccessGrantsInstance& input,
                                   const std::string& region) {
    return run(control, input, region, delete_instance);
}
json get_access_grants_instance_for_prefix(ControlComponents& control,
                                           const GetAccessGrantsInstanceForPrefix& input,
                                           const std::string& region) {
    return run(control, input, region, instance_for_prefix);
}
json put_instance_resource_policy(ControlComponents& control,
                                  const PutAccessGrantsInstanceResourcePolicy& input,
                                  const std::string& region) {
    return run(control, input, region, put_policy);
}
json get_instance_resource_policy(ControlComponents& control,
                                  const GetAccessGrantsInstanceResourcePolicy& input,
                                  const std::string& region) {
    return run(control, input, region, get_policy);
}
json delete_instance_resource_policy(ControlComponents& control,
                                     const DeleteAccessGrantsInstanceResourcePolicy& input,
                                     const std::string& region) {
    return run(control, input, region, delete_policy);
}
json create_access_grants_location(ControlComponents& control,
                                   const CreateAccessGrantsLocation& input,
                                   const std::string& region) {
    return run(control, input, region, create_location);
}
json get_access_grants_location(ControlComponents& control, const GetAccessGrantsLocation& input,
                                const std::string& region) {
    return run(control, input, region, get_location);
}
json update_access_grants_location(ControlComponents& control,
                                   const UpdateAccessGrantsLocation& input,
                                   const std::string& region) {
    return run(control, input, region, update_location);
}
json delete_access_grants_location(ControlComponents& control,
                                   const DeleteAccessGrantsLocation& input,
                                   const std::string& region) {
    return run(control, input, region, delete_location);
}
json create_access_grant(ControlComponents& control, const CreateAccessGrant& input,
                         const std::string& region) {
    return run(control, input, region, create_grant);
}
json get_access_grant(ControlComponents& control, const GetAccessGrant& input,
                      const std::string& region) {
    return run(control, input, region, get_grant);
}
json delete_access_grant(ControlComponents& control, const DeleteAccessGrant& input,
                         const std::string& region) {
    return run(control, input, region, delete_grant);
}
json associate_identity_center(ControlComponents& control,
                               const AssociateAccessGrantsIdentityCenter& input,
                               const std::string& region) {
    return run(control, input, region, associate);
}
json dissociate_identity_center(ControlComponents& control,
                                const DissociateAccessGrantsIdentityCenter& input,
                                const std::string& region) {
    return run(control, input, region, dissociate);
}

}  // namespace quoravin::services::s3control::grants
