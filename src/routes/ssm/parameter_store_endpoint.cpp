/*
 * Answers Parameter Store calls and tells the authorization which secrets a read touches. respond
 * parses the request, and route finds the operation's row and runs its handler, which reads the
 * members, calls the store and shapes the reply. Refusals travel as a thrown AwsError up to
 * respond, which turns them into the error reply. permission_targets and authorization serve the
 * access decision instead: the first names the secrets behind referenced parameters, the second
 * supplies the policy of such a secret. A static_assert keeps the table in step with
 * operations::names, so a new operation needs both.
 */
#include "routes/ssm/parameter_store_endpoint.hpp"

#include "models/caller.hpp"
#include "models/operation_table.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/ssm/actions.hpp"
#include "routes/ssm/operations.hpp"
#include "services/ssm/parameter_store.hpp"

namespace quoravin::routes::ssm {

namespace {

using json_input::JsonInput;
using nlohmann::json;
using services::ssm::ParameterStore;
namespace catalog_json = protocol::catalog_json;
namespace records = models::ssm;

constexpr std::string_view secret_action = "secretsmanager:GetSecretValue";

AwsError no_tags() { return AwsError::client("ValidationException", "Specify tags or tag keys"); }

// The tag requests' "ResourceType" (which must be "Parameter") and "ResourceId".
std::string tagged_resource(const JsonInput& input) {
    // The type is judged before the id is read, so a "Document" request without a ResourceId is
    // refused as InvalidResourceType and not for the missing member.
    if (input.required("ResourceType") != "Parameter") {
        throw AwsError::client("InvalidResourceType", "Only Parameter resources are supported");
    }
    return input.required("ResourceId");
}

// {"Parameters": the page, "NextToken" when items remain}; the token is judged against the
// listing, which the page found to be shorter than its start.
json paged(services::ssm::Page<json> page, const catalog_json::Window& window,
           std::string_view scope) {
    // Thrown before the reply is built, so a token pointing past a listing that has shrunk is an
    // error and not an empty last page. Otherwise the next token carries the position after this
    // page: start 0 and size 10 give 10.
    if (page.beyond) throw catalog_json::invalid_token();
    json out = {{"Parameters", std::move(page.items)}};
    if (page.more) out["NextToken"] = catalog_json::next_token(window.start + window.size, scope);
    return out;
}

// Serves three operations that answer in pages. The first two hand the store a callable that
// yields the window; the history falls through to the end and is paged here after the store has
// returned it.
json listing(ParameterStore& store, const std::string& operation, const AwsRequest& request,
             const JsonInput& input, const models::caller::Caller& caller) {
    const auto& region = request.region.name();
    // The same scope is used to read the incoming token and to make the next one, so both sides
    // must keep using this value.
    const auto scope = catalog_json::page_scope(request, operation, request.body.view());
    catalog_json::Window window;
    // Builds a callable and reads nothing yet. MaxResults and NextToken are read when the store
    // calls it, which lets the store refuse a bad path first: Path "a" with MaxResults 11 is
    // answered with the path error. The call also fills window, which paged needs afterwards.
    const auto page = [&](std::uint64_t maximum) {
        // maximum is copied because the callable outlives the call that received it; window, input
        // and scope are locals or parameters of listing and can be referenced.
        return [&, maximum] {
            window = catalog_json::window(input, maximum, scope);
            return services::ssm::Window{window.start, window.size};
        };
    };
    // The members are read one statement at a time, which fixes the error reported when several
    // are wrong: Path, then Recursive, the filters and WithDecryption.
    if (operation == "GetParametersByPath") {
        const auto path = input.required("Path");
        const auto recursive = input.boolean("Recursive").value_or(false);
        const auto chosen = filters(input);
        const auto decrypt = input.boolean("WithDecryption").value_or(false);
        // paged takes window by reference, and that matters: the store fills it while this
        // argument is evaluated, and paged reads it only once its body runs. A by-value parameter
        // could be copied before the store call, as the order of arguments is not specified.
        return paged(store.by_path_with_decryption(region, path, recursive, chosen, decrypt,
                                                   page(10), caller),
                     window, scope);
    }
    if (operation == "DescribeParameters") {
        // Refused by presence, so even an empty "Filters" list fails, while a null one passes as
        // absent. "Shared" is refused only when true.
        if (input.value("Filters") || input.boolean("Shared").value_or(false)) {
            throw AwsError::client("UnsupportedOperation",
                                   "Legacy filters and shared parameters are not implemented");
        }
        return paged(store.describe(region, filters(input), page(50)), window, scope);
    }
    // Reached by GetParameterHistory, the remaining operation that the table sends here. A further
    // operation routed to listing would also land here unless it gets its own branch above.
    const auto name = input.required("Name");
    const auto decrypt = input.boolean("WithDecryption").value_or(false);
    return catalog_json::page(store.history_with_decryption(region, name, decrypt, caller), input,
                              "Parameters", 50, scope);
}

json labels(ParameterStore& store, const std::string& region, const JsonInput& input,
            bool unlabel) {
    // Optional for labelling, where an absent version is passed on to the store as such.
    // Unlabelling needs it, and that check runs before Name is read, so a request lacking both is
    // told about the version.
    const auto version = input.integer("ParameterVersion");
    if (unlabel && !version) {
        throw AwsError::client("ValidationException", "ParameterVersion is required");
    }
    const auto name = input.required("Name");
    return store.labels(region, name, version, input.strings("Labels"), unlabel);
}

json tagging(ParameterStore& store, const std::string& operation, const std::string& region,
             const JsonInput& input) {
    const auto id = tagged_resource(input);
    if (operation == "ListTagsForResource") return store.tags(region, id);
    if (operation == "AddTagsToResource") {
        // An absent list is read as an empty one, so the caller gets the "Specify tags or tag
        // keys" answer instead of a decoding error.
        const auto given = input.value("Tags").value_or(json::array());
        auto added = catalog_json::decode_value<records::TagList>(given).tags;
        if (added.empty()) throw no_tags();
        store.change_tags(region, id, added, {});
    } else {
        // The else branch stands for RemoveTagsFromResource, the one other operation the table
        // routes here. Both branches use change_tags with one side empty: additions with no keys,
        // or keys with no additions.
        const auto keys = input.strings("TagKeys");
        if (keys.empty()) throw no_tags();
        store.change_tags(region, id, {}, keys);
    }
    return json::object();
}

using Caller = models::caller::Caller;
using Handler = json (*)(ParameterStore& store, const std::string& operation,
                         const AwsRequest& request, const JsonInput& input, const Caller& caller);
using Operation = models::operation_table::Operation<Handler>;

// Decodes the whole body into the record and leaves the parsed input unused. Its refusals
// therefore differ from those of the other handlers: a missing Value gives "Missing or invalid
// request members" and no member name, and an empty body is invalid JSON here though GetParameter
// takes it as an object without members.
json put_parameter(ParameterStore& store, const std::string&, const AwsRequest& request,
                   const JsonInput&, const Caller& caller) {
    return store.put(request.region.name(),
                     catalog_json::decode<records::PutParameter>(request.body.view()), caller);
}

json get_parameter(ParameterStore& store, const std::string&, const AwsRequest& request,
                   const JsonInput& input, const Caller& caller) {
    const auto name = input.required("Name");
    const auto decrypt = input.boolean("WithDecryption").value_or(false);
    return {{"Parameter", store.get_with_decryption(request.region.name(), name, decrypt, caller)}};
}

json get_parameters(ParameterStore& store, const std::string&, const AwsRequest& request,
                    const JsonInput& input, const Caller& caller) {
    const auto names = input.strings("Names");
    const auto decrypt = input.boolean("WithDecryption").value_or(false);
    return store.get_many_with_decryption(request.region.name(), names, decrypt, caller);
}

json delete_parameter(ParameterStore& store, const std::string&, const AwsRequest& request,
                      const JsonInput& input, const Caller&) {
    store.delete_parameter(request.region.name(), input.required("Name"));
    return json::object();
}

json delete_parameters(ParameterStore& store, const std::string&, const AwsRequest& request,
                       const JsonInput& input, const Caller&) {
    return store.delete_many(request.region.name(), input.strings("Names"));
}

// The flag is a template argument because the table stores plain function pointers: label<false>
// and label<true> are two functions of the Handler signature, where a lambda capturing the flag
// would not convert.
template <bool unlabel>
json label(ParameterStore& store, const std::string&, const AwsRequest& request,
           const JsonInput& input, const Caller&) {
    return labels(store, request.region.name(), input, unlabel);
}

json tags(ParameterStore& store, const std::string& operation, const AwsRequest& request,
          const JsonInput& input, const Caller&) {
    return tagging(store, operation, request.region.name(), input);
}

json get_setting(ParameterStore& store, const std::string&, const AwsRequest& request,
                 const JsonInput& input, const Caller&) {
    return store.setting(request.region.name(), input.required("SettingId"));
}

json update_setting(ParameterStore& store, const std::string&, const AwsRequest& request,
                    const JsonInput& input, const Caller&) {
    // Read in its own statement so that a request lacking both members is told about SettingId; as
    // two arguments of one call their order would be unspecified.
    const auto id = input.required("SettingId");
    store.change_setting(request.region.name(), id, input.required("SettingValue"));
    return json::object();
}

// Passes std::nullopt as the value to clear the setting, then reads it back, so the reply shows
// the state after the reset. An update answers with an empty object instead.
json reset_setting(ParameterStore& store, const std::string&, const AwsRequest& request,
                   const JsonInput& input, const Caller&) {
    const auto id = input.required("SettingId");
    store.change_setting(request.region.name(), id, std::nullopt);
    return store.setting(request.region.name(), id);
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"PutParameter", false, put_parameter},
    {"GetParameter", true, get_parameter},
    {"GetParameters", true, get_parameters},
    {"GetParametersByPath", true, listing},
    {"GetParameterHistory", true, listing},
    {"DescribeParameters", true, listing},
    {"DeleteParameter", false, delete_parameter},
    {"DeleteParameters", false, delete_parameters},
    {"LabelParameterVersion", false, label<false>},
    {"UnlabelParameterVersion", false, label<true>},
    {"AddTagsToResource", false, tags},
    {"RemoveTagsFromResource", false, tags},
    {"ListTagsForResource", true, tags},
    {"GetServiceSetting", true, get_setting},
    {"UpdateServiceSetting", false, update_setting},
    {"ResetServiceSetting", false, reset_setting},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

json route(ParameterStore& store, const std::string& operation, const AwsRequest& request,
           const JsonInput& input) {
    const auto caller = Caller::request(request);
    // The lookup is case-sensitive: "getparameter" finds no row and is refused below.
    const auto* row = operations_table.find(operation);
    if (row == nullptr) {
        throw AwsError::client("UnknownOperationException",
                               "Operation is not implemented by Parameter Store");
    }
    return row->handler(store, operation, request, input, caller);
}

}  // namespace

std::vector<records::ParameterFilter> filters(const JsonInput& input) {
    // Looked up in the raw members, so a wrong shape fails in the decoding with the general
    // members message: an empty object is neither absent nor null and is refused there.
    const auto given = input.members().find("ParameterFilters");
    if (given == input.members().end() || given->is_null()) return {};
    return catalog_json::decode_value<std::vector<records::ParameterFilter>>(*given);
}

models::endpoint::PermissionTargets ParameterStoreEndpoint::permission_targets(
    const AwsRequest& request) const {
    namespace actions = routes::actions;
    const auto operation = catalog_json::operation_name(request);
    // Only these two reads are looked at for references; other operations, deletions included,
    // leave the decision to the action rows.
    if (operation != "GetParameter" && operation != "GetParameters") return std::nullopt;
    const auto input = actions::Input::of(request, true);
    std::vector<std::string> names;
    if (const auto name = input.text("Name"); name && operation == "GetParameter") {
        names.push_back(*name);
    }
    const auto listed = input.object().find("Names");
    // Entries that are not strings are skipped, as actions::targets does, so both walk the same
    // names.
    if (operation == "GetParameters" && listed != input.object().end() && listed->is_array()) {
        for (const auto& name : *listed) {
            if (name.is_string()) names.push_back(name.get<std::string>());
        }
    }
    const auto& region = request.region.name();
    std::vector<models::endpoint::PermissionTarget> secrets;
    for (const auto& name : names) {
        // For "/aws/reference/secretsmanager/db:AWSCURRENT" the store gives the ARN ending in
        // "secret:db", and a plain name gives none. A name listed twice adds its secret twice.
        if (auto arn = service_->referenced_secret(region, name)) {
            secrets.push_back(actions::target(std::string(secret_action), std::move(*arn)));
        }
    }
    if (secrets.empty()) return std::nullopt;
    const actions::Scope scope{region, service_->account()};
    // The list returned here replaces the rows' own, so the ssm targets are computed again and
    // must come along; secrets alone would drop ssm:GetParameter from the decision. The namespace
    // is spelled out because actions is an alias of routes::actions in this method.
    auto out = ssm::actions::targets(operation, scope, input).value_or(actions::Targets{});
    out.insert(out.end(), secrets.begin(), secrets.end());
    return out;
}

models::authorization::ResourceAuthorization ParameterStoreEndpoint::authorization(
    const AwsRequest& request, std::string_view action, std::string_view resource) const {
    models::authorization::ResourceAuthorization out;
    // Other actions, the ssm ones among them, get no resource policy from here.
    if (action != secret_action) return out;
    if (auto policy = service_->secret_policy(request.region.name(), resource)) {
        out.policies.push_back({std::string(resource), std::move(*policy)});
    }
    return out;
}

// The request is held by value for the whole call, since both lambdas refer to it and the error
// reply needs its request_id as well. Whatever json_request refuses is reported ahead of an
// unknown operation, which route finds only later.
AwsResponse ParameterStoreEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "Parameter Store request",
        [&] {
            const auto input = catalog_json::json_request(request, target_prefix);
            return reply_.success(
                request.request_id,
                route(*service_, catalog_json::operation_name(request), request, input));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::ssm
