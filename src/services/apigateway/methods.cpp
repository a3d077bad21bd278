/*
 * Stores, edits and renders the methods of a resource as JSON records. A write builds or patches a
 * copy, runs the validators on it and stores it last, so an exception on the way leaves the live
 * record alone. Method responses and integration responses share one set of functions, with the
 * `integration` flag choosing the map. An integration response also depends on the method response
 * of the same status code, which is checked on every access through these functions.
 */
#include "services/apigateway/methods.hpp"

#include <array>
#include <cstdint>

#include "services/apigateway/apis.hpp"
#include "services/apigateway/patch.hpp"
#include "services/apigateway/selection_patterns.hpp"

namespace quoravin::services::apigateway::methods {

namespace {

constexpr std::array<std::string_view, 8> route_methods{"GET",  "PUT",   "ANY",    "HEAD",
                                                        "POST", "PATCH", "DELETE", "OPTIONS"};
constexpr std::array<std::string_view, 4> authorization_types{"NONE", "CUSTOM", "AWS_IAM",
                                                              "COGNITO_USER_POOLS"};

// Compares exactly, so "get" is not accepted for "GET".
template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& texts, std::string_view text) {
    for (const auto listed : texts) {
        if (listed == text) return true;
    }
    return false;
}

nlohmann::json responses_object(const std::map<std::string, nlohmann::json>& responses) {
    auto out = nlohmann::json::object();
    for (const auto& [code, record] : responses) out[code] = record;
    return out;
}

}  // namespace

// A missing member, one that is not an object and a template that is not a text all pass, for only
// the size is judged here. A text of 307200 bytes is accepted and one of 307201 is refused.
void validate_templates(const nlohmann::json& record, std::string_view member) {
    const auto templates = record.find(member);
    if (templates == record.end() || !templates->is_object()) return;
    for (const auto& [content_type, text] : templates->items()) {
        if (text.is_string() && text.get_ref<const std::string&>().size() > max_template_bytes) {
            throw limit_exceeded("Mapping template too large; the limit is " +
                                 std::to_string(max_template_bytes) + " bytes");
        }
    }
}

std::size_t template_bytes(const Method& method) {
    std::size_t total = 0;
    const auto add = [&](const nlohmann::json& record, std::string_view member) {
        const auto templates = record.find(member);
        if (templates == record.end() || !templates->is_object()) return;
        for (const auto& [content_type, text] : templates->items()) {
            // The content type counts even when its template is not a text. "application/json"
            // with the template "{}" adds 16 + 2 = 18 bytes.
            total += content_type.size();
            if (text.is_string()) total += text.get_ref<const std::string&>().size();
        }
    };
    if (method.integration) add(*method.integration, "requestTemplates");
    for (const auto& [code, record] : method.integration_responses)
        add(record, "responseTemplates");
    return total;
}

bool accepted_http_method(std::string_view text) { return listed_in(route_methods, text); }

void validate_status_code(std::string_view text) {
    // The length is tested first, so the three reads stay in range. "099", "600" and "20x" are
    // refused.
    const bool digits = text.size() == 3 && text[0] >= '1' && text[0] <= '5' && text[1] >= '0' &&
                        text[1] <= '9' && text[2] >= '0' && text[2] <= '9';
    if (!digits) throw bad_request("Invalid status code");
}

void validate_auth(const nlohmann::json& record) {
    if (!listed_in(authorization_types, string(record, "authorizationType"))) {
        throw bad_request("Invalid authorizationType");
    }
}

// Takes the record by mutable reference because it may drop a member, so callers run it before
// they store or answer the record.
void validate_response(nlohmann::json& record) {
    if (const auto parameters = record.find("responseParameters");
        parameters != record.end() && parameters->is_object()) {
        for (const auto& [name, value] : parameters->items()) {
            if (!name.starts_with("method.response.header.")) {
                throw bad_request("Invalid response parameter");
            }
        }
    }
    validate_templates(record, "responseTemplates");
    const auto pattern = record.find("selectionPattern");
    // Leaves the function when there is no pattern to check, so a check that concerns every record
    // has to come before this line.
    if (pattern == record.end() || !pattern->is_string()) return;
    const auto& text = pattern->get_ref<const std::string&>();
    if (text.empty()) {
        // The erase ends the life of `text` and `pattern`; neither may be read after it.
        record.erase(pattern);
    } else if (!mapping::valid_selection_pattern(text)) {
        throw bad_request("Invalid selectionPattern");
    }
}

nlohmann::json put_method(Resource& resource, std::string_view http_method,
                          const nlohmann::json& members) {
    // PUT does not replace a method, unlike put_response, which overwrites the response it finds.
    if (resource.methods.contains(std::string(http_method))) throw conflict();
    validate_auth(members);
    auto record = members;
    // Set after the members are copied, so the method named by the caller wins over a member of
    // the same name and agrees with the map key.
    record["httpMethod"] = http_method;
    apis::defaults(record, {{"apiKeyRequired", false}});
    Method method;
    // Copied, not moved, since the record is also the reply. A new method has no responses or
    // integration, so `render` would add nothing to it.
    method.record = record;
    resource.methods.emplace(std::string(http_method), std::move(method));
    return record;
}

nlohmann::json update_method(Method& method, const PatchOperations& patch) {
    // The authorization is checked on the patched copy, because a patch may change the type; the
    // stored record is replaced only after that.
    auto record = method.record;
    patch::apply(record, patch,
                 {"authorizationType", "apiKeyRequired", "requestParameters", "requestModels",
                  "authorizationScopes", "authorizerId"});
    validate_auth(record);
    method.record = std::move(record);
    // The reply includes the responses and the integration, which the patch does not touch.
    return render(method);
}

namespace {

// Returns the live map, so an insert or erase through it changes the method.
std::map<std::string, nlohmann::json>& responses_of(Method& method, bool integration) {
    return integration ? method.integration_responses : method.method_responses;
}

// The response of `status_code`, checked; 404 when the method has none.
nlohmann::json& stored_response(Method& method, std::string_view status_code, bool integration) {
    // Runs before the lookup, which decides the error: "999" is a bad request, while a valid code
    // without a response is not found. The returned reference lasts until that entry is erased.
    checked_response(method, status_code, integration);
    auto& responses = responses_of(method, integration);
    const auto found = responses.find(std::string(status_code));
    if (found == responses.end()) throw not_found();
    return found->second;
}

}  // namespace

void checked_response(const Method& method, std::string_view status_code, bool integration) {
    validate_status_code(status_code);
    // An integration response can be read, patched or deleted here only while the method response
    // of its code exists. With a method response for "200" alone, an integration response for
    // "404" is refused.
    if (integration &&
        (!method.integration || !method.method_responses.contains(std::string(status_code)))) {
        throw bad_request("No matching method response");
    }
}

nlohmann::json put_response(Method& method, std::string_view status_code,
                            const nlohmann::json& members, bool integration) {
    checked_response(method, status_code, integration);
    auto record = members;
    validate_response(record);
    const std::string code(status_code);
    // Written after the copy and the checks, so the code in the record equals its map key whatever
    // the members held.
    record["statusCode"] = code;
    responses_of(method, integration).insert_or_assign(code, record);
    return record;
}

nlohmann::json get_response(Method& method, std::string_view status_code, bool integration) {
    return stored_response(method, status_code, integration);
}

nlohmann::json update_response(Method& method, std::string_view status_code,
                               const PatchOperations& patch, bool integration) {
    auto& stored = stored_response(method, status_code, integration);
    // The patch works on a copy; `stored` still refers to the map entry, which nothing changes
    // before the assignment below.
    auto record = stored;
    patch::apply(record, patch,
                 {"selectionPattern", "responseParameters", "responseTemplates", "responseModels",
                  "contentHandling"});
    validate_response(record);
    stored = record;
    return record;
}

nlohmann::json delete_response(Method& method, std::string_view status_code, bool integration) {
    // Called only for its checks: without it, erasing an absent code would quietly answer {}.
    stored_response(method, status_code, integration);
    responses_of(method, integration).erase(std::string(status_code));
    return nlohmann::json::object();
}

nlohmann::json render(const Method& method) {
    auto out = method.record;
    if (!method.method_responses.empty()) {
        out["methodResponses"] = responses_object(method.method_responses);
    }
    // The test is needed because integration_render throws when there is no integration, and a
    // method without one must still render.
    if (method.integration) out["methodIntegration"] = integration_render(method);
    return out;
}

nlohmann::json integration_render(const Method& method) {
    if (!method.integration) throw not_found();
    auto out = *method.integration;
    // The member is left out when there are no responses, so a reply never carries an empty object
    // added here.
    if (!method.integration_responses.empty()) {
        out["integrationResponses"] = responses_object(method.integration_responses);
    }
    return out;
}

}  // namespace quoravin::services::apigateway::methods
