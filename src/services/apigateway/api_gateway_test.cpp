/*
 * Sends control requests and stage calls to the API gateway service and compares answers and
 * refusals with literal values. In the fixture, call() turns a method, path segments, body, query
 * and region into one operation on a single ApiGateway, so the calls of a test build on the state
 * left by earlier ones. Identifiers come from a scripted source with a sequential fallback and
 * time comes from a manual clock, which keeps answers repeatable. Stage calls enter through
 * invoke_route() instead, and tag lookup and the drawing of identifiers are also tested directly.
 */
#include "services/apigateway/api_gateway.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "routes/apigateway/requests.hpp"
#include "services/apigateway/apis.hpp"
#include "services/apigateway/tags.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::apigateway {
namespace {

using nlohmann::json;
using Query = models::request::Pairs;
using test_support::outcome_line;

// Answers the scripted identifiers in order, then numbered ones.
class ScriptedIds final : public ids::IdSource {
  public:
    explicit ScriptedIds(std::deque<std::string> script) : script_(std::move(script)) {}
    // The prefix is ignored while the script lasts, so a scripted string must carry its own, as in
    // "api-0000000bbbbbbbbbb". With an empty script, the fixture's default, identifiers come from
    // the fallback.
    std::string resource_id(std::string_view prefix) const override {
        if (script_.empty()) return fallback_.resource_id(prefix);
        // Moved out first, because pop_front() destroys the element.
        auto next = std::move(script_.front());
        script_.pop_front();
        return next;
    }
    std::string uuid() const override { return fallback_.uuid(); }

  private:
    // Mutable because resource_id() is const in the interface, yet each scripted draw uses up the
    // front element.
    mutable std::deque<std::string> script_;
    ids::SequentialIds fallback_;
};

// GoogleTest builds a new fixture for each test, so APIs and drawn identifiers do not carry over
// and a test can run alone. Within a test the one service keeps its state between calls.
class ApiGatewayControl : public ::testing::Test {
  protected:
    // The default argument lets TEST_F construct the fixture with no script, while a derived
    // fixture can pass the identifiers to draw first. The clock starts at 1700000000 seconds and
    // nothing here advances it, so dates in answers can be compared exactly.
    explicit ApiGatewayControl(std::deque<std::string> script = {})
        : clock_(std::make_shared<clock::ManualClock>(
              clock::WallTime(std::chrono::seconds(1700000000)))),
          service_(std::make_shared<ScriptedIds>(std::move(script)), clock_) {}

    // A refusal leaves as an exception, so a test that uses call() directly expects success;
    // outcome() turns refusals into text. To name another region a test has to pass the body and
    // the query as well, since the region comes last.
    json call(std::string_view method, const std::vector<std::string>& segments,
              const json& body = json::object(), const Query& query = {},
              std::string_view region = "us-east-1") {
        return service_.control(routes::apigateway::control_of(
            models::region::Region(std::string(region)), method, segments, body, query));
    }
    // The message of the refusal, or the answer's JSON text.
    std::string outcome(std::string_view method, const std::vector<std::string>& segments,
                        const json& body = json::object(), const Query& query = {}) {
        // Dumping the answer inside the lambda gives both results one comparable type: an answer
        // starts with "{", a refusal with its status, as in "400 Missing name". Tests rely on that
        // first character to tell them apart.
        return outcome_line([&] { return call(method, segments, body, query).dump(); },
                            {.form = "{status} {message}"});
    }
    // If "id" were missing it would read as null, and the conversion to std::string would throw.
    std::string create(std::string_view name = "demo") {
        return call("POST", {"restapis"}, {{"name", name}})["id"];
    }
    // An API in eu-west-1 made with `body` and a MOCK GET on its root open to anyone, deployed
    // to "beta"; its identifier.
    std::string deployed_root(const json& body) {
        // Each call in this helper names eu-west-1. With the default region the later ones would
        // look for the API in us-east-1 and get a 404.
        const std::string id = call("POST", {"restapis"}, body, {}, "eu-west-1")["id"];
        const std::string root =
            call("GET", {"restapis", id}, json::object(), {}, "eu-west-1")["rootResourceId"];
        const std::vector<std::string> get = {"restapis", id, "resources", root, "methods", "GET"};
        const auto put = [&](std::vector<std::string> segments, const json& put_body) {
            call("PUT", segments, put_body, {}, "eu-west-1");
        };
        // The method goes first, because its response and its integration are stored at paths
        // below it.
        put(get, {{"authorizationType", "NONE"}});
        // A copy is extended so that get still names the method when the integration path is built
        // from it.
        auto responses = get;
        responses.insert(responses.end(), {"responses", "200"});
        put(responses, json::object());
        auto integration = get;
        integration.push_back("integration");
        put(integration, {{"type", "MOCK"}});
        // The vector is extended in place and from here on names integration/responses/200, so the
        // integration itself has to be put before this line.
        integration.insert(integration.end(), {"responses", "200"});
        put(integration, {{"statusCode", "200"}});
        // Deployed last, once the method and its integration are complete. Naming a stage makes
        // the deployment create that stage, so no call to the stages path is needed.
        call("POST", {"restapis", id, "deployments"}, {{"stageName", "beta"}}, {}, "eu-west-1");
        return id;
    }

    // Must stay declared before service_: members are initialised in declaration order, and the
    // initialiser of service_ reads this pointer.
    std::shared_ptr<clock::ManualClock> clock_;
    ApiGateway service_;
};

// The client's id and rootResourceId are replaced by drawn ones, tags is kept and extra is
// dropped. An explicit null counts as a value: apiKeySource sent as null stays null, while the
// second API, which leaves it out, gets HEADER.
TEST_F(ApiGatewayControl, CreateFillsDefaultsAndKeepsOnlyTheMembersItDefines) {
    const auto record = call("POST", {"restapis"},
                             {{"name", "demo"},
                              {"id", "mine"},
                              {"rootResourceId", "mine"},
                              {"tags", {{"team", "a"}}},
                              {"apiKeySource", nullptr},
                              {"extra", {1, 2}}});
    const std::string id = record["id"];
    EXPECT_EQ(id.size(), 10u);
    EXPECT_NE(id, "mine");
    EXPECT_NE(record["rootResourceId"], "mine");
    EXPECT_NE(record["rootResourceId"], id);
    EXPECT_EQ(record["tags"], json({{"team", "a"}}));
    EXPECT_TRUE(record["apiKeySource"].is_null());
    EXPECT_FALSE(record.contains("extra"));
    EXPECT_EQ(record["createdDate"], 1700000000);
    EXPECT_EQ(record["disableExecuteApiEndpoint"], false);
    EXPECT_EQ(record["endpointConfiguration"], json::parse(R"({"types":["EDGE"]})"));
    EXPECT_EQ(call("GET", {"restapis", id}), record);

    // An empty name is accepted, while a body without a name is refused, as
    // RoutesAndMethodsAreExact checks.
    const auto plain = call("POST", {"restapis"}, {{"name", ""}});
    EXPECT_EQ(plain["apiKeySource"], "HEADER");
    EXPECT_EQ(plain["tags"], json::object());
}

TEST_F(ApiGatewayControl, MembersAnOperationDoesNotDefineAreNeitherKeptNorAnswered) {
    // 1 << 20 is 1048576 characters, so a request that carries this member is over a megabyte and
    // must still be accepted.
    const auto junk = std::string(1 << 20, 'j');
    // Takes the body by value, so the table's own copy stays without the extra member and can
    // serve as the expected value.
    const auto with_junk = [&](json body) {
        body["unknownMember"] = junk;
        return body;
    };
    const std::string id = call("POST", {"restapis"}, with_junk({{"name", "demo"}}))["id"];
    EXPECT_FALSE(call("GET", {"restapis", id}).contains("unknownMember"));
    const std::string root = call("GET", {"restapis", id})["rootResourceId"];
    const std::vector<std::string> get = {"restapis", id, "resources", root, "methods", "GET"};
    const auto below = [&](std::initializer_list<std::string> more) {
        auto out = get;
        out.insert(out.end(), more);
        return out;
    };
    // Rows run in order against one API: the method comes first because the other paths lie below
    // it, and the integration comes before its response. Each row also names a member that must
    // survive, so an operation that dropped the whole body would fail too.
    const struct {
        std::string name;
        std::vector<std::string> segments;
        json body;
        std::string kept;  // a member the operation defines, kept as sent
    } cases[] = {
        {"PutMethod",
         get,
         {{"authorizationType", "NONE"}, {"operationName", "op"}},
         "operationName"},
        {"PutMethodResponse",
         below({"responses", "200"}),
         {{"responseModels", {{"application/json", "Empty"}}}},
         "responseModels"},
        {"PutIntegration",
         below({"integration"}),
         {{"type", "MOCK"}, {"passthroughBehavior", "NEVER"}},
         "passthroughBehavior"},
        {"PutIntegrationResponse",
         below({"integration", "responses", "200"}),
         {{"contentHandling", "CONVERT_TO_TEXT"}},
         "contentHandling"},
    };
    for (const auto& c : cases) {
        const auto answer = call("PUT", c.segments, with_junk(c.body));
        EXPECT_FALSE(answer.contains("unknownMember")) << c.name;
        EXPECT_EQ(answer.at(c.kept), c.body.at(c.kept)) << c.name;
        // Read back as well, since a member could be left out of the answer and still be stored.
        const auto stored = call("GET", c.segments);
        EXPECT_FALSE(stored.contains("unknownMember")) << c.name;
        EXPECT_EQ(stored.at(c.kept), c.body.at(c.kept)) << c.name;
    }
    // The resource is searched as text, so the member would be found at any depth, for instance in
    // a method or integration nested inside it.
    EXPECT_EQ(call("GET", {"restapis", id, "resources", root}).dump().find("unknownMember"),
              std::string::npos);
    call("POST", {"restapis", id, "deployments"}, {{"stageName", "one"}});
    // The API has a single deployment at this point, so item 0 is the one just made.
    const std::string deployment = call("GET", {"restapis", id, "deployments"})["item"][0]["id"];
    const auto stage =
        call("POST", {"restapis", id, "stages"},
             with_junk({{"stageName", "two"}, {"deploymentId", deployment}, {"description", "d"}}));
    EXPECT_FALSE(stage.contains("unknownMember"));
    EXPECT_EQ(stage["description"], "d");
    EXPECT_FALSE(call("GET", {"restapis", id, "stages", "two"}).contains("unknownMember"));
}

// One refusal covers an unknown path, a known path with the wrong method and a missing API.
// Methods are compared with case: "get" is refused where "GET" lists the APIs.
TEST_F(ApiGatewayControl, RoutesAndMethodsAreExact) {
    const auto id = create();
    const struct {
        std::string_view method;
        std::vector<std::string> segments;
    } unknown[] = {
        {"GET", {""}},
        {"GET", {"v2", "apis"}},
        {"HEAD", {"restapis"}},
        {"get", {"restapis"}},
        {"PUT", {"restapis", id}},
        {"GET", {"restapis", id, "other"}},
        {"GET", {"restapis", "missing"}},
        {"GET", {"restapis", "missing", "resources"}},
        {"GET", {"tags"}},
        {"GET", {"domainnames", "example.com"}},
    };
    for (const auto& c : unknown) {
        SCOPED_TRACE(std::string(c.method) + " " + json(c.segments).dump());
        EXPECT_EQ(outcome(c.method, c.segments), "404 Invalid resource identifier specified");
    }
    // Both routes exist: the create fails on its body with 400 and the list answers empty. So the
    // 404 for domainnames/example.com above is about the name, not about the domainnames path.
    EXPECT_EQ(outcome("POST", {"restapis"}), "400 Missing name");
    EXPECT_EQ(outcome("GET", {"domainnames"}), R"({"item":[]})");
}

// Each control path reaches its operation, told apart by the members of its answer (or its
// refusal), and the paths beside them keep their refusals: the checks a path's lookups make come
// before the method is found unknown. In order: the calls build on one another.
TEST_F(ApiGatewayControl, EveryControlPathReachesItsOperation) {
    const auto id = create();
    const std::string root = call("GET", {"restapis", id})["rootResourceId"];
    // The parent is given in the path here, whereas the CreateResource row posts to resources with
    // parentId in the body, so both forms are covered.
    const std::string child =
        call("POST", {"restapis", id, "resources", root}, {{"pathPart", "a"}})["id"];
    // The ARN holds slashes and table paths are split at slashes, so it cannot be written into
    // them. The word ARN takes its place and is swapped for the real value after the split.
    const std::string arn = "arn:aws:apigateway:us-east-1::/restapis/" + id;
    // The deployment the table makes, named "DEP" in the paths and bodies after it.
    std::string deployment;
    // The members of an answer in order, or the refusal.
    const auto shown = [&](std::string_view method, const std::string& path, const json& body) {
        std::vector<std::string> segments;
        // Splits at each slash: "tags/ARN" gives "tags" and "ARN". For the last part slash is
        // npos, so the length npos - start exceeds what is left and substr() stops at the end of
        // the string.
        for (std::size_t start = 0;;) {
            const auto slash = path.find('/', start);
            segments.push_back(path.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // Whole segments are compared, so an identifier that merely contains these letters is left
        // alone. DEP has to be resolved at call time, because the table is built before the
        // deployment exists.
        for (auto& segment : segments) {
            if (segment == "ARN") segment = arn;
            if (segment == "DEP") segment = deployment;
        }
        // An empty body reaches the service as {}.
        auto sent = body.is_null() ? json::object() : body;
        // value() throws on anything but an object, so a null body has to be replaced before this
        // line. Without a deploymentId the default "" differs from DEP and the body is sent as it
        // stands.
        if (sent.value("deploymentId", "") == "DEP") sent["deploymentId"] = deployment;
        const auto line = outcome(method, segments, sent);
        // Just a successful POST updates the identifier; the PUT row on the same path is refused
        // and leaves it as it was.
        if (line.starts_with('{') && path.ends_with("/deployments") && method == "POST") {
            deployment = json::parse(line)["id"];
        }
        // Refusals are compared in full, message included, while answers are reduced to their
        // member names.
        if (!line.starts_with('{')) return line;
        std::string keys;
        // Held in a variable because items() refers to the object it walks, and a temporary could
        // be gone before the loop runs. Keys come out sorted, so the expected lists are
        // alphabetical.
        const auto answer = json::parse(line);
        for (const auto& item : answer.items()) {
            if (!keys.empty()) keys += ",";
            keys += item.key();
        }
        return "{" + keys + "}";
    };
    const std::string a = "restapis/" + id;
    const std::string m = a + "/resources/" + child + "/methods/GET";
    // The order of the rows matters. The domain cannot be deleted until its v1 mapping is gone,
    // and deleting the deployment gives 400 while beta and gamma point to it, then succeeds once
    // both stages are deleted. The operation is a label for the trace and may be blank. The
    // methods/BOGUS row shows the order of checks: POST is no operation on that path, yet the
    // answer is 400 Invalid HTTP method, because the path part is checked before the request's
    // method.
    const struct {
        std::string operation, method, path;
        json body;
        std::string expected;
    } cases[] = {
        {"GetRestApis", "GET", "restapis", {}, "{item}"},
        {"GetRestApi",
         "GET",
         a,
         {},
         "{apiKeySource,createdDate,disableExecuteApiEndpoint,endpointConfiguration,id,name,"
         "rootResourceId,tags}"},
        {"UpdateRestApi",
         "PATCH",
         a,
         {{"patchOperations", json::array()}},
         "{apiKeySource,createdDate,disableExecuteApiEndpoint,endpointConfiguration,id,name,"
         "rootResourceId,tags}"},
        {"GetResources", "GET", a + "/resources", {}, "{item}"},
        {"CreateResource",
         "POST",
         a + "/resources",
         {{"parentId", root}, {"pathPart", "b"}},
         "{id,parentId,path,pathPart}"},
        {"GetResource", "GET", a + "/resources/" + child, {}, "{id,parentId,path,pathPart}"},
        {"UpdateResource",
         "PATCH",
         a + "/resources/" + child,
         {{"patchOperations", json::array()}},
         "{id,parentId,path,pathPart}"},
        {"PutMethod",
         "PUT",
         m,
         {{"authorizationType", "NONE"}},
         "{apiKeyRequired,authorizationType,httpMethod}"},
        {"GetMethod", "GET", m, {}, "{apiKeyRequired,authorizationType,httpMethod}"},
        {"UpdateMethod",
         "PATCH",
         m,
         {{"patchOperations", json::array()}},
         "{apiKeyRequired,authorizationType,httpMethod}"},
        {"PutMethodResponse", "PUT", m + "/responses/200", {}, "{statusCode}"},
        {"GetMethodResponse", "GET", m + "/responses/200", {}, "{statusCode}"},
        {"GetMethodResponse", "GET", m + "/responses/200/more", {}, "{statusCode}"},
        {"UpdateMethodResponse",
         "PATCH",
         m + "/responses/200",
         {{"patchOperations", json::array()}},
         "{statusCode}"},
        {"PutIntegration",
         "PUT",
         m + "/integration",
         {{"type", "MOCK"}},
         "{cacheKeyParameters,cacheNamespace,connectionType,timeoutInMillis,type}"},
        {"GetIntegration",
         "GET",
         m + "/integration",
         {},
         "{cacheKeyParameters,cacheNamespace,connectionType,timeoutInMillis,type}"},
        {"UpdateIntegration",
         "PATCH",
         m + "/integration",
         {{"patchOperations", json::array()}},
         "{cacheKeyParameters,cacheNamespace,connectionType,timeoutInMillis,type}"},
        {"PutIntegrationResponse", "PUT", m + "/integration/responses/200", {}, "{statusCode}"},
        {"GetIntegrationResponse", "GET", m + "/integration/responses/200", {}, "{statusCode}"},
        {"UpdateIntegrationResponse",
         "PATCH",
         m + "/integration/responses/200",
         {{"patchOperations", json::array()}},
         "{statusCode}"},
        {"CreateDeployment",
         "POST",
         a + "/deployments",
         {{"stageName", "beta"}},
         "{createdDate,id}"},
        {"GetDeployments", "GET", a + "/deployments", {}, "{item}"},
        {"GetStages", "GET", a + "/stages", {}, "{item}"},
        {"GetStage", "GET", a + "/stages/beta", {}, "{createdDate,deploymentId,stageName}"},
        {"UpdateStage",
         "PATCH",
         a + "/stages/beta",
         {{"patchOperations", json::array()}},
         "{createdDate,deploymentId,stageName}"},
        {"CreateStage",
         "POST",
         a + "/stages",
         {{"stageName", "gamma"}, {"deploymentId", "DEP"}},
         "{cacheClusterEnabled,cacheClusterStatus,createdDate,deploymentId,lastUpdatedDate,"
         "methodSettings,stageName,tags,tracingEnabled,variables}"},
        {"GetDeployment", "GET", a + "/deployments/DEP", {}, "{createdDate,id}"},
        {"TagResource", "PUT", "tags/ARN", {{"tags", {{"a", "1"}}}}, "{tags}"},
        {"GetTags", "GET", "tags/ARN", {}, "{tags}"},
        {"UntagResource", "DELETE", "tags/ARN", {}, "{tags}"},
        {"GetDomainNames", "GET", "domainnames", {}, "{item}"},
        {"CreateDomainName", "POST", "domainnames", {}, "400 Missing domainName"},
        {"CreateDomainName",
         "POST",
         "domainnames",
         {{"domainName", "api.example.com"},
          {"endpointConfiguration", {{"types", {"REGIONAL"}}}},
          {"regionalCertificateArn", "arn:aws:acm:us-east-1:123456789012:certificate/c"}},
         "{domainName,domainNameStatus,endpointConfiguration,regionalCertificateArn,"
         "regionalDomainName,regionalHostedZoneId,securityPolicy,tags}"},
        {"GetDomainName",
         "GET",
         "domainnames/api.example.com",
         {},
         "{domainName,domainNameStatus,endpointConfiguration,regionalCertificateArn,"
         "regionalDomainName,regionalHostedZoneId,securityPolicy,tags}"},
        {"UpdateDomainName",
         "PATCH",
         "domainnames/api.example.com",
         {{"patchOperations", json::array()}},
         "{domainName,domainNameStatus,endpointConfiguration,regionalCertificateArn,"
         "regionalDomainName,regionalHostedZoneId,securityPolicy,tags}"},
        {"CreateBasePathMapping",
         "POST",
         "domainnames/api.example.com/basepathmappings",
         {{"basePath", "v1"}, {"restApiId", id}, {"stage", "gamma"}},
         "{basePath,restApiId,stage}"},
        {"GetBasePathMappings",
         "GET",
         "domainnames/api.example.com/basepathmappings",
         {},
         "{item}"},
        {"GetBasePathMapping",
         "GET",
         "domainnames/api.example.com/basepathmappings/v1",
         {},
         "{basePath,restApiId,stage}"},
        {"UpdateBasePathMapping",
         "PATCH",
         "domainnames/api.example.com/basepathmappings/v1",
         {{"patchOperations", json::array()}},
         "{basePath,restApiId,stage}"},
        {"",
         "PUT",
         "domainnames/api.example.com/basepathmappings/v1",
         {},
         "404 Invalid resource identifier specified"},
        {"",
         "POST",
         "domainnames/api.example.com",
         {},
         "404 Invalid resource identifier specified"},
        {"",
         "DELETE",
         "domainnames/api.example.com",
         {},
         "400 Remove base path mappings before deleting the domain"},
        {"DeleteBasePathMapping",
         "DELETE",
         "domainnames/api.example.com/basepathmappings/v1",
         {},
         "{}"},
        {"DeleteDomainName", "DELETE", "domainnames/api.example.com", {}, "{}"},
        // Beside the operations: unknown methods and paths, after the lookups and checks of
        // the path's parts.
        {"", "POST", m + "/responses/200", {}, "404 Invalid resource identifier specified"},
        {"",
         "POST",
         m + "/integration/responses/200",
         {},
         "404 Invalid resource identifier specified"},
        {"", "POST", m + "/integration", {}, "404 Invalid resource identifier specified"},
        {"", "POST", m, {}, "404 Invalid resource identifier specified"},
        {"", "POST", a + "/resources/" + child + "/methods/BOGUS", {}, "400 Invalid HTTP method"},
        {"",
         "POST",
         a + "/resources/" + child + "/methods/GET/responses/2x",
         {},
         "400 Invalid status code"},
        {"",
         "GET",
         a + "/resources/" + child + "/methods/POST/responses/200",
         {},
         "404 Invalid resource identifier specified"},
        {"",
         "GET",
         a + "/resources/" + child + "/methods/GET/responses",
         {},
         "404 Invalid resource identifier specified"},
        {"",
         "GET",
         a + "/resources/" + child + "/methods/GET/other",
         {},
         "404 Invalid resource identifier specified"},
        {"",
         "GET",
         a + "/resources/" + child + "/methods/GET/integration/other",
         {},
         "404 Invalid resource identifier specified"},
        {"",
         "GET",
         a + "/resources/missing/methods/GET",
         {},
         "404 Invalid resource identifier specified"},
        {"",
         "GET",
         a + "/resources/" + child + "/methods",
         {},
         "404 Invalid resource identifier specified"},
        {"", "PUT", a + "/resources/" + child, {}, "404 Invalid resource identifier specified"},
        {"", "PUT", a + "/resources", {}, "404 Invalid resource identifier specified"},
        {"", "PUT", a + "/deployments", {}, "404 Invalid resource identifier specified"},
        {"", "PUT", a + "/deployments/DEP", {}, "404 Invalid resource identifier specified"},
        {"", "GET", a + "/deployments/DEP/more", {}, "404 Invalid resource identifier specified"},
        {"DeleteDeployment",
         "DELETE",
         a + "/deployments/DEP",
         {},
         "400 Active stages point to this deployment"},
        {"", "DELETE", a + "/stages", {}, "404 Invalid resource identifier specified"},
        {"", "POST", a + "/stages/beta", {}, "404 Invalid resource identifier specified"},
        {"", "GET", a + "/stages/beta/more", {}, "404 Invalid resource identifier specified"},
        {"", "POST", "tags/ARN", {}, "404 Invalid resource identifier specified"},
        {"", "GET", "tags", {}, "404 Invalid resource identifier specified"},
        {"", "PUT", "domainnames", {}, "404 Invalid resource identifier specified"},
        {"",
         "GET",
         "domainnames/example.com/other",
         {},
         "404 Invalid resource identifier specified"},
        {"",
         "GET",
         "domainnames/example.com/basepathmappings/a/b",
         {},
         "404 Invalid resource identifier specified"},
        {"", "GET", "nowhere", {}, "404 Invalid resource identifier specified"},
        {"DeleteStage", "DELETE", a + "/stages/beta", {}, "{}"},
        {"DeleteStage", "DELETE", a + "/stages/gamma", {}, "{}"},
        {"DeleteDeployment", "DELETE", a + "/deployments/DEP", {}, "{}"},
        {"DeleteIntegrationResponse", "DELETE", m + "/integration/responses/200", {}, "{}"},
        {"DeleteIntegration", "DELETE", m + "/integration", {}, "{}"},
        {"DeleteMethodResponse", "DELETE", m + "/responses/200", {}, "{}"},
        {"DeleteMethod", "DELETE", m, {}, "{}"},
        {"DeleteResource", "DELETE", a + "/resources/" + child, {}, "{}"},
        {"DeleteRestApi", "DELETE", a, {}, "{}"},
        {"CreateRestApi",
         "POST",
         "restapis",
         {{"name", "again"}},
         "{apiKeySource,createdDate,disableExecuteApiEndpoint,endpointConfiguration,id,name,"
         "rootResourceId,tags}"},
    };
    // EXPECT lets the remaining rows run after a failure. A row that fails to make its record can
    // bring down the rows that depend on it, so read the first failure first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation + " " + c.method + " " + c.path);
        const auto line = shown(c.method, c.path, c.body);
        EXPECT_EQ(line, c.expected);
    }
}

// The same identifier answers a record in us-east-1 and a 404 in eu-west-1, where the list is
// empty too.
TEST_F(ApiGatewayControl, EveryKeyHoldsTheRegion) {
    const auto id = create();
    EXPECT_EQ(outcome("GET", {"restapis", id}, json::object(), {}).substr(0, 1), "{");
    // outcome() has no region argument, so the lambda goes to outcome_line() directly, with a form
    // that keeps just the status.
    EXPECT_EQ(outcome_line(
                  [&] {
                      return call("GET", {"restapis", id}, {}, {}, "eu-west-1").dump();
                  },
                  {.form = "{status}"}),
              "404");
    EXPECT_EQ(call("GET", {"restapis"}, {}, {}, "eu-west-1"), json::parse(R"({"item":[]})"));
}

TEST_F(ApiGatewayControl, ListPagesInIdentifierOrder) {
    // Sorted here because creation order need not be identifier order: the service writes the end
    // of a drawn identifier last character first.
    std::vector<std::string> ids = {create("a"), create("b"), create("c")};
    std::sort(ids.begin(), ids.end());
    const auto first = call("GET", {"restapis"}, {}, {{"limit", "2"}});
    // Asserted, because the next lines index into the array, and reading past the end of a const
    // JSON array is undefined.
    ASSERT_EQ(first["item"].size(), 2u);
    EXPECT_EQ(first["item"][0]["id"], ids[0]);
    EXPECT_EQ(first["item"][1]["id"], ids[1]);
    // Three APIs with a limit of 2: the first page holds two and gives the position "2", a string
    // to send back as it is. The second page holds the one that is left and omits position, which
    // tells the client to stop.
    EXPECT_EQ(first["position"], "2");
    const auto second = call("GET", {"restapis"}, {}, {{"limit", "2"}, {"position", "2"}});
    EXPECT_EQ(second["item"].size(), 1u);
    EXPECT_EQ(second["item"][0]["id"], ids[2]);
    EXPECT_FALSE(second.contains("position"));
}

// Patch values arrive as strings and are stored in the member's own type: "10" becomes the number
// 10 and "true" the boolean true. One request may carry several operations.
TEST_F(ApiGatewayControl, UpdateAllowsSixMembersAndRefusesWithoutChange) {
    const auto id = create();
    const auto before = call("GET", {"restapis", id});
    const auto patched =
        call("PATCH", {"restapis", id},
             {{"patchOperations",
               {{{"op", "replace"}, {"path", "/description"}, {"value", "hi"}},
                {{"op", "replace"}, {"path", "/minimumCompressionSize"}, {"value", "10"}},
                {{"op", "replace"}, {"path", "/disableExecuteApiEndpoint"}, {"value", "true"}}}}});
    EXPECT_EQ(patched["description"], "hi");
    EXPECT_EQ(patched["minimumCompressionSize"], 10);
    EXPECT_EQ(patched["disableExecuteApiEndpoint"], true);
    EXPECT_EQ(call("GET", {"restapis", id}), patched);
    // These members are present in the record, but replacing them is refused with 400. The read
    // after the loop shows that the refused patches left the record as it was.
    for (const auto* path : {"/id", "/rootResourceId", "/tags"}) {
        EXPECT_EQ(
            outcome("PATCH", {"restapis", id},
                    {{"patchOperations", {{{"op", "replace"}, {"path", path}, {"value", "x"}}}}}),
            "400 Unsupported patch path");
    }
    EXPECT_EQ(call("GET", {"restapis", id}), patched);
    EXPECT_NE(before, patched);
}

// Deleting is not repeatable: the first call answers {}, the second gets the same 404 as an API
// that never existed.
TEST_F(ApiGatewayControl, DeleteRemovesTheApi) {
    const auto id = create();
    EXPECT_EQ(call("DELETE", {"restapis", id}), json::object());
    EXPECT_EQ(outcome("GET", {"restapis", id}), "404 Invalid resource identifier specified");
    EXPECT_EQ(outcome("DELETE", {"restapis", id}), "404 Invalid resource identifier specified");
}

TEST_F(ApiGatewayControl, TagsOfAnApiAndItsRoutes) {
    const auto id = call("POST", {"restapis"}, {{"name", "t"}, {"tags", {{"env", "x"}}}})["id"]
                        .get<std::string>();
    const auto arn = "arn:aws:apigateway:us-east-1::/restapis/" + id;
    // An existing key is overwritten, env from x to y, and the new key team is added. The answer
    // holds the resulting tags.
    EXPECT_EQ(call("PUT", {"tags", arn}, {{"tags", {{"team", "a"}, {"env", "y"}}}}),
              json::parse(R"({"tags":{"env":"y","team":"a"}})"));
    // The query is a list of pairs, so tagKeys may repeat. Each value names one whole key: "team"
    // removes team, "env,team" is not split at the comma and so leaves env in place, and an absent
    // key is no error. The segment after the ARN has no effect.
    EXPECT_EQ(call("DELETE", {"tags", arn, "ignored"}, {},
                   {{"tagKeys", "team"}, {"tagKeys", "env,team"}, {"tagKeys", "absent"}}),
              json::parse(R"({"tags":{"env":"y"}})"));
    EXPECT_EQ(call("GET", {"tags", arn}), json::parse(R"({"tags":{"env":"y"}})"));
    // The tags path and the API record must show the same tags, so a change through one is visible
    // in the other.
    EXPECT_EQ(call("GET", {"restapis", id})["tags"], json({{"env", "y"}}));
    const auto missing = "404 Invalid resource identifier specified";
    // Tags that are not an object get the same 404 as an unknown path, and the last read shows
    // that the stored tags did not change.
    EXPECT_EQ(outcome("PUT", {"tags", arn}, {{"tags", "x"}}), missing);
    EXPECT_EQ(outcome("POST", {"tags", arn}), missing);
    EXPECT_EQ(call("GET", {"tags", arn}), json::parse(R"({"tags":{"env":"y"}})"));
}

TEST_F(ApiGatewayControl, TagTargets) {
    const auto id = create();
    // A state built by hand, apart from the one in service_, so that tags::target() can be called
    // without routing. Records are keyed by region and identifier, and this API has one stage,
    // beta.
    ApiState state;
    state.emplace(models::apigateway::ApiKey{"us-east-1", id}, Api({{"id", id}}, "root"));
    state.at({"us-east-1", id}).stages["beta"] = {{"stageName", "beta"}};
    const std::string prefix = "arn:aws:apigateway:us-east-1::";
    // After the empty account field, none, one or three leading slashes are accepted. The rest is
    // strict: a trailing slash, an unknown stage, a part other than stages, a region other than
    // the caller's and a filled account field each end in a refusal.
    const struct {
        std::string arn;
        std::string found;  // the record's "id" or "stageName"; empty: 404
    } cases[] = {
        {prefix + "/restapis/" + id, id},
        {prefix + "restapis/" + id, id},
        {prefix + "///restapis/" + id, id},
        {prefix + "/restapis/" + id + "/stages/beta", "beta"},
        {prefix + "/restapis/" + id + "/", ""},
        {prefix + "/restapis/" + id + "/stages/beta/", ""},
        {prefix + "/restapis/" + id + "/stages/gamma", ""},
        {prefix + "/restapis/" + id + "/deployments/beta", ""},
        {prefix + "/restapis/other", ""},
        {prefix + "/domainnames/example.com", ""},
        {"arn:aws:apigateway:eu-west-1::/restapis/" + id, ""},
        {"arn:aws:apigateway:us-east-1:123456789012:/restapis/" + id, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arn);
        // The empty form turns the expected refusal into an empty string, which equals the empty
        // found of those rows.
        EXPECT_EQ(outcome_line(
                      [&] {
                          const auto& record = tags::target(state, "us-east-1", c.arn);
                          // The API record has an id and the stage record here has just a
                          // stageName, so the inner default is what identifies a stage.
                          return record.value("id", record.value("stageName", ""));
                      },
                      {.form = "", .code = "NotFoundException", .status = 404}),
                  c.found);
    }
}

// Calls to a stage: an API in eu-west-1 with a MOCK GET on its root, deployed to "beta".
TEST_F(ApiGatewayControl, StageCallsFindTheirApi) {
    const auto id = deployed_root({{"name", "far"}});

    const models::region::Region here("us-east-1");
    const models::region::Region there("eu-west-1");
    // The last argument of invoke_route(), false here, says whether the call came through a custom
    // domain name. The checks that need true call it directly.
    const auto status = [&](const models::region::Region& region, bool anonymous,
                            std::string_view stage = "beta") {
        return service_.invoke_route(region, id, stage, "/", "GET", anonymous, false).status;
    };
    // Anonymous calls find the API in any region, signed ones only in their own.
    EXPECT_EQ(status(here, true), 200);
    EXPECT_EQ(status(there, false), 200);
    EXPECT_EQ(status(here, false), 404);
    // The API is found but has no gamma stage, which is a 403; a 404 means that the API itself was
    // not found.
    EXPECT_EQ(status(here, true, "gamma"), 403);
    // Through a custom domain the API is looked up in the domain's region even for anonymous
    // calls, and a closed execute-api endpoint still answers.
    call("PATCH", {"restapis", id},
         {{"patchOperations",
           {{{"op", "replace"}, {"path", "/disableExecuteApiEndpoint"}, {"value", "true"}}}}},
         {}, "eu-west-1");
    // Disabling the endpoint takes effect without a new deployment: the anonymous call that
    // answered 200 above now gets 403.
    EXPECT_EQ(status(here, true), 403);
    EXPECT_EQ(service_.invoke_route(there, id, "beta", "/", "GET", true, true).status, 200);
    EXPECT_EQ(service_.invoke_route(here, id, "beta", "/", "GET", true, true).status, 404);
    call("DELETE", {"restapis", id}, json::object(), {}, "eu-west-1");
    // With the API gone this call changes from 403 to 404.
    EXPECT_EQ(status(here, true), 404);
    EXPECT_EQ(status(there, false), 404);
}

// An unsigned call is decided on the path that selects its method, in the path form and
// through a custom domain name alike: the root's GET is denied however "/" is spelled.
TEST_F(ApiGatewayControl, UnsignedCallsAreDecidedOnThePathThatSelectsTheirMethod) {
    // The Allow covers the whole API and the Deny just the root's GET on beta, so a spelling that
    // slipped past the Deny would be let through by the Allow. An explicit deny wins over an
    // allow, whatever the order of the statements.
    const json statements = {{{"Effect", "Allow"},
                              {"Principal", "*"},
                              {"Action", "execute-api:Invoke"},
                              {"Resource", "execute-api:/*"}},
                             {{"Effect", "Deny"},
                              {"Principal", "*"},
                              {"Action", "execute-api:Invoke"},
                              {"Resource", "execute-api:/beta/GET/"}}};
    // The policy member is a string that holds JSON text, hence dump(). It goes in with the create
    // call, so it is in place when the stage is deployed.
    const auto id = deployed_root(
        {{"name", "guarded"},
         {"policy", json{{"Version", "2012-10-17"}, {"Statement", statements}}.dump()}});
    const models::region::Region there("eu-west-1");
    for (const bool via_domain : {false, true}) {
        for (const std::string_view path : {"/", "//", "", "///"}) {
            SCOPED_TRACE(std::string(path) + (via_domain ? " via a domain" : ""));
            const auto reply =
                service_.invoke_route(there, id, "beta", path, "GET", true, via_domain);
            EXPECT_EQ(reply.status, 403);
            // The status alone proves too little, since an unknown stage and a disabled endpoint
            // also give 403. This text shows that the Deny statement decided.
            EXPECT_NE(reply.body.view().find("with an explicit deny"), std::string_view::npos);
        }
    }
}

// Passes a script whose fourth draw repeats the second. Each string ends in ten equal characters,
// so taking the last ten and reversing them leaves them readable: "api-0000000bbbbbbbbbb" gives
// "bbbbbbbbbb".
class CollidingIds : public ApiGatewayControl {
  protected:
    // Each API draws its root resource's identifier, then its own; the second draws the
    // first's before a fresh one.
    CollidingIds()
        : ApiGatewayControl({"api-0000000aaaaaaaaaa", "api-0000000bbbbbbbbbb",
                             "api-0000000cccccccccc", "api-0000000bbbbbbbbbb",
                             "api-0000000dddddddddd"}) {}
};

// The first API gets root aaaaaaaaaa and identifier bbbbbbbbbb. The second gets root cccccccccc,
// then draws bbbbbbbbbb, which is taken, and so moves on to dddddddddd.
TEST_F(CollidingIds, AnIdentifierInUseIsDrawnAgain) {
    const auto first = call("POST", {"restapis"}, {{"name", "one"}});
    const auto second = call("POST", {"restapis"}, {{"name", "two"}});
    EXPECT_EQ(first["id"], "bbbbbbbbbb");
    EXPECT_EQ(second["id"], "dddddddddd");
    // Had the repeated identifier been used, both APIs would share one key. The name and the count
    // of two show that each kept its own record.
    EXPECT_EQ(call("GET", {"restapis", "bbbbbbbbbb"})["name"], "one");
    EXPECT_EQ(call("GET", {"restapis"})["item"].size(), 2u);
}

// Of the 17 characters after "api-" in the first row, the last ten are 789abcdefg, which reversed
// give gfedcba987. In the second row the inner "api-" is dropped too, leaving 12345 and so 54321.
// A shorter identifier is not padded, and nothing after the prefix gives an empty one.
TEST(ApiGatewayIds, TenCharactersLastFirst) {
    const struct {
        std::string drawn;
        std::string id;
    } cases[] = {
        {"api-0123456789abcdefg", "gfedcba987"},
        {"api-api-12345", "54321"},
        {"api-", ""},
    };
    for (const auto& c : cases) {
        // Each row needs its own service, because its script holds a single identifier and a
        // second draw would come from the fallback.
        ApiGateway service(std::make_shared<ScriptedIds>(std::deque<std::string>{c.drawn}),
                           std::make_shared<clock::ManualClock>());
        EXPECT_EQ(service.id(), c.id);
    }
    ApiGateway random(std::make_shared<ids::RandomIds>(), std::make_shared<clock::ManualClock>());
    const auto id = random.id();
    // A random value cannot be compared with a literal, so its shape is checked: ten lower-case
    // hexadecimal digits.
    EXPECT_EQ(id.size(), 10u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
}

TEST(ApiGatewayIds, GivesUpOnASourceThatNeverAnswersAFreeOne) {
    // Each scripted draw becomes "1", which is taken. The script has 200 copies, so the service
    // must give up within 200 draws; beyond that the fallback would supply other identifiers and
    // the refusal might not come.
    ApiGateway service(std::make_shared<ScriptedIds>(std::deque<std::string>(200, "api-1")),
                       std::make_shared<clock::ManualClock>());
    // The key is the identifier in its final form, without the prefix; the mapped value plays no
    // part in the check.
    std::map<std::string, int> taken = {{"1", 0}};
    EXPECT_EQ(test_support::refusal_of([&] { service.id_not_in(taken); }).status, 500);
}

}  // namespace
}  // namespace quoravin::services::apigateway
