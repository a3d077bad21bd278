/*
 * Turns a control-plane request into the Control call that the service runs. control_of matches
 * the method and path against the account rules, then the API rules, finds the row of the
 * operation so named, fills in the labels and the caller, and last runs the row's decoder. A
 * decoder copies just the parts of the body or query that its operation takes, so what it does not
 * read is dropped silently. Rules, rows and the service's operations are held together at compile
 * time, which is what lets control_of use a row without checking that it exists.
 */
#include "routes/apigateway/requests.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "models/aws/json_members.hpp"
#include "models/aws/paging.hpp"
#include "routes/apigateway/control_paths.hpp"
#include "services/apigateway/apis.hpp"
#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::apigateway {

namespace {

namespace paths = services::observability::registry::paths;
namespace gateway = services::apigateway;
using models::request::Pairs;
using nlohmann::json;

// For operations that the path alone describes: control_of has already set the labels and the
// caller, and the body and query are ignored.
void nothing(gateway::Control&, const json&, const Pairs&) {}

// The first query parameter `name` as the paging kit's decimal offset: `value` stays when it is
// absent; a text that is none leaves the refusal `refusal` unless an earlier one stands.
void page_parameter(gateway::PageRequest& page, const Pairs& query, std::string_view name,
                    std::uint64_t& value, const char* refusal) {
    // Only the first parameter of that name counts, since the loop returns after it whether or not
    // it parses. With limit=5&limit=x the limit is 5 and nothing is refused.
    for (const auto& [key, text] : query) {
        if (key != name) continue;
        if (auto parsed = models::aws::paging::decimal_offset(text)) {
            value = *parsed;
        } else if (!page.refusal) {
            // The refusal is recorded, not thrown, so the rest of the call is still decoded and
            // `value` keeps what it had.
            page.refusal = gateway::bad_request(refusal);
        }
        return;
    }
}

void page(gateway::Control& call, const json&, const Pairs& query) { call.page = page_of(query); }

void stages_filter(gateway::Control& call, const json&, const Pairs& query) {
    // The first deploymentId wins and later ones are ignored; without one the call's field stays
    // as it was built.
    for (const auto& [key, value] : query) {
        if (key == "deploymentId") {
            call.deployment_id = value;
            return;
        }
    }
}

void tag_keys(gateway::Control& call, const json&, const Pairs& query) {
    // Here a repeated parameter is a list, unlike in the paging and stage filters:
    // tagKeys=a&tagKeys=b gives a, then b. Order and duplicates are kept.
    for (const auto& [key, value] : query) {
        if (key == "tagKeys") call.tag_keys.push_back(value);
    }
}

void tags(gateway::Control& call, const json& body, const Pairs&) {
    const auto* given =
        models::aws::json_members::Members(body, gateway::member_rules).structure("tags");
    // Without tags the call's optional stays empty, which differs from an empty object in the
    // body: that one gives a map with no entries.
    if (given == nullptr) return;
    auto& map = call.tags.emplace();
    for (const auto& [key, value] : given->items()) {
        if (value.is_string()) {
            map.texts.emplace(key, value.get<std::string>());
        } else {
            // A value that is not text is left out but noted, and the loop goes on.
            // {"a":"1","b":2} gives the texts {"a":"1"} with all_texts false, so the service can
            // tell that something was dropped.
            map.all_texts = false;
        }
    }
}

// The text of an entry's member `name`; nothing when absent or no text.
std::optional<std::string> entry_text(const json& entry, std::string_view name) {
    const auto found = entry.find(name);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void patch(gateway::Control& call, const json& body, const Pairs&) {
    call.patch_operations = patch_of(body);
}

// The members of the body that `Kept` lists, each as sent; the others are dropped, as the cloud
// drops members its operation does not define: they are neither kept nor answered back.
template <const auto& Kept>
void members(gateway::Control& call, const json& body, const Pairs&) {
    // The loop goes over the kept names and not over the body, so unknown members cost nothing and
    // are not reported. A member sent as null is found and kept as null, while an absent one adds
    // no key: {"description":null,"unknown":1} leaves {"description":null}. As the list is a
    // template argument, each list gives a plain function that fits the Decoder pointer.
    for (const auto name : Kept) {
        const auto found = body.find(name);
        if (found != body.end()) call.members[std::string(name)] = *found;
    }
}

// The size is written out at each list and must equal the number of names. Too many names do not
// compile, but too few compile and leave empty names at the end, which `members` would then look
// up too.
template <std::size_t N>
using Names = std::array<std::string_view, N>;

// The members each operation defines, as the cloud keeps them.
// clang-format off
constexpr Names<13> rest_api_members{
    "name", "description", "version", "cloneFrom", "binaryMediaTypes", "minimumCompressionSize",
    "apiKeySource", "endpointConfiguration", "policy", "tags", "disableExecuteApiEndpoint",
    "securityPolicy", "endpointAccessMode"};
// An edge certificate's private key is not among them: it is never kept.
constexpr Names<15> domain_members{
    "domainName", "certificateName", "certificateBody", "certificateChain", "certificateArn",
    "regionalCertificateName", "regionalCertificateArn", "endpointConfiguration", "tags",
    "securityPolicy", "endpointAccessMode", "mutualTlsAuthentication",
    "ownershipVerificationCertificateArn", "policy", "routingMode"};
constexpr Names<3> mapping_members{"basePath", "restApiId", "stage"};
// Both paths that name CreateResource use this list; a resource_id in the path arrives as a label
// and not as a member.
constexpr Names<2> resource_members{"parentId", "pathPart"};
// The method's own name is not listed because it comes from the path, as the label http_method.
constexpr Names<8> method_members{
    "authorizationType", "authorizerId", "apiKeyRequired", "operationName", "requestParameters",
    "requestModels", "requestValidatorId", "authorizationScopes"};
constexpr Names<2> method_response_members{"responseParameters", "responseModels"};
// The httpMethod here is the one sent in the body. It is kept in the members, apart from the label
// http_method that the path gives, and the two may differ.
constexpr Names<16> integration_members{
    "type", "httpMethod", "uri", "connectionType", "connectionId", "credentials",
    "requestParameters", "requestTemplates", "passthroughBehavior", "cacheNamespace",
    "cacheKeyParameters", "contentHandling", "timeoutInMillis", "tlsConfig",
    "responseTransferMode", "integrationTarget"};
constexpr Names<4> integration_response_members{
    "selectionPattern", "responseParameters", "responseTemplates", "contentHandling"};
constexpr Names<2> deployment_members{"stageName", "description"};
constexpr Names<10> stage_members{
    "stageName", "deploymentId", "description", "cacheClusterEnabled", "cacheClusterSize",
    "variables", "documentationVersion", "canarySettings", "tracingEnabled", "tags"};
// clang-format on

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"GetRestApis", true, page},
    {"CreateRestApi", false, members<rest_api_members>},
    {"DeleteRestApi", false, nothing},
    {"GetTags", true, nothing},
    {"TagResource", false, tags},
    {"UntagResource", false, tag_keys},
    {"GetDomainNames", true, nothing},
    {"CreateDomainName", false, members<domain_members>},
    {"GetDomainName", true, nothing},
    {"UpdateDomainName", false, patch},
    {"DeleteDomainName", false, nothing},
    {"GetBasePathMappings", true, nothing},
    {"CreateBasePathMapping", false, members<mapping_members>},
    {"GetBasePathMapping", true, nothing},
    {"UpdateBasePathMapping", false, patch},
    {"DeleteBasePathMapping", false, nothing},
    {"GetRestApi", true, nothing},
    {"UpdateRestApi", false, patch},
    {"GetResources", true, page},
    {"CreateResource", false, members<resource_members>},
    {"GetResource", true, nothing},
    {"UpdateResource", false, patch},
    {"DeleteResource", false, nothing},
    {"PutMethod", false, members<method_members>},
    {"GetMethod", true, nothing},
    {"UpdateMethod", false, patch},
    {"DeleteMethod", false, nothing},
    {"PutMethodResponse", false, members<method_response_members>},
    {"GetMethodResponse", true, nothing},
    {"UpdateMethodResponse", false, patch},
    {"DeleteMethodResponse", false, nothing},
    {"PutIntegration", false, members<integration_members>},
    {"GetIntegration", true, nothing},
    {"UpdateIntegration", false, patch},
    {"DeleteIntegration", false, nothing},
    {"PutIntegrationResponse", false, members<integration_response_members>},
    {"GetIntegrationResponse", true, nothing},
    {"UpdateIntegrationResponse", false, patch},
    {"DeleteIntegrationResponse", false, nothing},
    {"UnknownBelowResource", true, nothing},
    {"UnknownBelowMethod", true, nothing},
    {"UnknownMethodResponse", true, nothing},
    {"UnknownIntegrationResponse", true, nothing},
    {"GetDeployments", true, page},
    {"CreateDeployment", false, members<deployment_members>},
    {"GetDeployment", true, nothing},
    {"DeleteDeployment", false, nothing},
    {"GetStages", true, stages_filter},
    {"CreateStage", false, members<stage_members>},
    {"GetStage", true, nothing},
    {"UpdateStage", false, patch},
    {"DeleteStage", false, nothing},
});
// clang-format on
// Every rule names a row and the rows are the operations the service runs: no path goes around
// the table.
static_assert(models::operation_table::names_each(operations, control_paths::account_rules) &&
              models::operation_table::names_each(operations, control_paths::api_rules) &&
              models::operation_table::lists_exactly(operations, gateway::control_operations));

}  // namespace

gateway::PageRequest page_of(const Pairs& query) {
    gateway::PageRequest page;
    // Position is read before limit, and an earlier refusal stands, so position=x&limit=y is
    // refused with "Invalid position".
    page_parameter(page, query, "position", page.position, "Invalid position");
    page_parameter(page, query, "limit", page.limit, "Invalid limit");
    return page;
}

gateway::PatchOperations patch_of(const json& body) {
    const auto* given =
        models::aws::json_members::Members(body, gateway::member_rules).list("patchOperations");
    // No list gives no value, while an empty list gives an empty vector, so the service can tell
    // the two apart.
    if (given == nullptr) return std::nullopt;
    std::vector<gateway::PatchOperation> operations;
    operations.reserve(given->size());
    for (const auto& entry : *given) {
        // The entry is added before its kind is checked, so the result has as many operations as
        // the list has entries, in the same order. An entry that is not an object stays as an
        // operation with nothing set.
        auto& operation = operations.emplace_back();
        if (!entry.is_object()) continue;
        operation.op = entry_text(entry, "op");
        operation.path = entry_text(entry, "path");
        // Unlike op and path, which must be text, the value is taken as any JSON:
        // {"op":"add","value":3} gives op "add", no path and the value 3.
        if (const auto value = entry.find("value"); value != entry.end()) operation.value = *value;
    }
    return operations;
}

std::span<const Operation> operation_rows() { return operations.rows(); }

gateway::Control control_of(const models::region::Region& region, std::string_view method,
                            const std::vector<std::string>& segments, const json& body,
                            const Pairs& query, std::string caller) {
    const paths::Segments view(segments.begin(), segments.end());
    bool on_api = false;
    // The order decides on_api as well as the operation. DELETE on restapis/a1 is found among the
    // account rules and leaves on_api false; GET on the same path is not there, so it falls to the
    // API rules and sets it.
    auto found = paths::match(control_paths::account_rules, method, view);
    if (!found) {
        found = paths::match(control_paths::api_rules, method, view);
        on_api = true;
    }
    // An API's path of an unknown method or part is unknown: the same refusal as a missing API.
    if (!found) throw gateway::not_found();
    // The row is used without a null check: the static_assert above guarantees that each name in
    // the two rule tables has a row.
    const auto* row = operations.find(found->name());
    gateway::Control call{.region = region, .operation = row->name, .on_api = on_api};
    call.labels.reserve(found->values.size());
    for (const auto& [name, value] : found->values) call.labels.emplace_back(name, value);
    call.caller = std::move(caller);
    // The decoder runs last, on a call whose labels and caller are already set.
    row->handler(call, body, query);
    return call;
}

}  // namespace quoravin::routes::apigateway
