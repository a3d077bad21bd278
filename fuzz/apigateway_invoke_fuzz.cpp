// Sends requests to a fixed deployment through the API Gateway endpoint as calls of
// "execute-api": the REST API "2000000000" (the first identifier of the numbered source) with the
// resources /, /pets, /pets/{id}, /pets/mine, /files/{key+} and /t/{tenant} (MOCK methods open to
// anyone, one AWS_IAM method, one ANY, S3 integrations through an object source that answers
// every key), deployed to "beta", and reached too through the custom domain names
// "api.example.test" (base paths "v1" and "(none)") and "v1.example.test" (only "v1"), and on the
// API's own host "2000000000.execute-api.localhost", so that the Host header selects them. The input holds requests separated by "\x1e", each
// "method\npath\nhost\nflags", the first byte of flags set for a signed request. No reply may be
// a server fault other than the data plane's own 500, every refusal must be the {"message"}
// form, a HEAD reply that carries "content-length" must carry one and no body, and no read may
// read another key than the integrations name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "routes/apigateway/api_gateway_endpoint.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/invocation/object_source.hpp"

namespace {

using nlohmann::json;
using quoravin::AwsRequest;
using quoravin::AwsResponse;
using quoravin::routes::apigateway::ApiGatewayEndpoint;
namespace apigateway = quoravin::services::apigateway;

std::string_view take(std::string_view& text, char separator) {
    const auto end = text.find(separator);
    const auto part = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return part;
}

// Every key exists. Reads are of "site" or of the key "x" in a tenant's "{tenant}-data": any
// other read means a tenant's value escaped into the key.
class AnyObject final : public quoravin::services::invocation::ObjectSource {
  public:
    AwsResponse read(std::string_view bucket, std::string_view key,
                     const quoravin::services::invocation::ObjectRead& how) const override {
        if (bucket != "site" && (!bucket.ends_with("-data") || key != "x")) std::abort();
        return AwsResponse(200, "text/plain", how.metadata_only ? "" : std::string(key))
            .with_header("content-length", std::to_string(key.size()));
    }
};

AwsRequest request_of(std::string service, std::string method, std::string path) {
    AwsRequest request;
    request.region = quoravin::models::region::Region("us-east-1");
    request.service = quoravin::models::request::ServiceName(std::move(service));
    request.method = std::move(method);
    request.path = std::move(path);
    request.request_id = "r";
    return request;
}

void control(const ApiGatewayEndpoint& endpoint, std::string method, std::string path,
             const json& body) {
    auto request = request_of("apigateway", std::move(method), std::move(path));
    request.body = body.dump();
    if (endpoint.respond(request).status >= 300) std::abort();
}

std::string child(const ApiGatewayEndpoint& endpoint, const std::string& parent,
                  const std::string& part) {
    auto request = request_of("apigateway", "POST", "/restapis/2000000000/resources/" + parent);
    request.body = json{{"pathPart", part}}.dump();
    const auto reply = endpoint.respond(request);
    if (reply.status != 201) std::abort();
    return json::parse(reply.body.view())["id"];
}

void method(const ApiGatewayEndpoint& endpoint, const std::string& resource,
            const std::string& http_method, const std::string& authorization,
            const json& integration) {
    const auto base = "/restapis/2000000000/resources/" + resource + "/methods/" + http_method;
    control(endpoint, "PUT", base, {{"authorizationType", authorization}});
    control(endpoint, "PUT", base + "/responses/200", json::object());
    control(endpoint, "PUT", base + "/integration", integration);
    control(
        endpoint, "PUT", base + "/integration/responses/200",
        {{"statusCode", "200"},
         {"responseParameters",
          {{"method.response.header.Content-Type", "integration.response.header.Content-Type"}}}});
}

std::shared_ptr<const ApiGatewayEndpoint> deployment() {
    const auto service = std::make_shared<apigateway::ApiGateway>(
        std::make_shared<quoravin::services::ids::SequentialIds>(),
        std::make_shared<quoravin::services::clock::ManualClock>(), nullptr,
        std::make_shared<const AnyObject>());
    auto endpoint = std::make_shared<const ApiGatewayEndpoint>(service);
    control(*endpoint, "POST", "/restapis", {{"name", "fixed"}});
    const std::string root = "1000000000";
    const json mock = {{"type", "MOCK"}};
    method(*endpoint, root, "GET", "NONE", mock);
    const auto pets = child(*endpoint, root, "pets");
    method(*endpoint, pets, "GET", "NONE", mock);
    method(*endpoint, pets, "ANY", "AWS_IAM", mock);
    method(*endpoint, child(*endpoint, pets, "{id}"), "GET", "NONE", mock);
    method(*endpoint, child(*endpoint, pets, "mine"), "GET", "AWS_IAM", mock);
    const json s3 = {
        {"type", "AWS"},
        {"httpMethod", "GET"},
        {"uri", "arn:aws:apigateway:us-east-1:s3:path/site/{key}"},
        {"requestParameters", {{"integration.request.path.key", "method.request.path.key"}}}};
    method(*endpoint, child(*endpoint, child(*endpoint, root, "files"), "{key+}"), "GET", "NONE",
           s3);
    auto tenant = s3;
    tenant["uri"] = "arn:aws:apigateway:us-east-1:s3:path/{tenant}-data/x";
    tenant["requestParameters"] = {
        {"integration.request.path.tenant", "method.request.path.tenant"}};
    method(*endpoint, child(*endpoint, child(*endpoint, root, "t"), "{tenant}"), "GET", "NONE",
           tenant);
    control(*endpoint, "POST", "/restapis/2000000000/deployments", {{"stageName", "beta"}});
    for (const auto* name : {"api.example.test", "v1.example.test"}) {
        const std::string domain = name;
        control(*endpoint, "POST", "/domainnames",
                {{"domainName", domain},
                 {"regionalCertificateArn", "arn:aws:acm:us-east-1:000000000000:certificate/f"},
                 {"endpointConfiguration", {{"types", {"REGIONAL"}}}}});
        const json mapping = {{"restApiId", "2000000000"}, {"stage", "beta"}};
        auto v1 = mapping;
        v1["basePath"] = "v1";
        control(*endpoint, "POST", "/domainnames/" + domain + "/basepathmappings", v1);
        if (domain == "api.example.test") {
            control(*endpoint, "POST", "/domainnames/" + domain + "/basepathmappings", mapping);
        }
    }
    return endpoint;
}

void check(const AwsRequest& request, const AwsResponse& reply) {
    if (reply.status >= 500 && reply.status != 500) std::abort();
    // A HEAD reply past method selection: no body and one "content-length".
    int lengths = 0;
    for (const auto& [name, value] : reply.headers) lengths += name == "content-length";
    if (lengths > 1 || (lengths == 1 && (request.method != "HEAD" || !reply.body.empty()))) {
        std::abort();
    }
    if (reply.content_type == "application/json" && !reply.body.empty()) {
        const auto body = json::parse(reply.body.view(), nullptr, false);
        if (body.is_discarded() || !body.is_object()) std::abort();
        if (reply.status >= 400 && (body.size() != 1 || !body["message"].is_string())) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto endpoint = deployment();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        auto text = take(input, '\x1e');
        const auto method = take(text, '\n');
        const auto path = take(text, '\n');
        const auto host = take(text, '\n');
        auto request = request_of("execute-api", std::string(method), std::string(path));
        request.headers["host"] = std::string(host);
        request.anonymous = text.empty() || (text.front() & 1) == 0;
        check(request, endpoint->respond(request));
    }
    return 0;
}
