#include "models/request_parameters.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::request {
namespace {

AwsRequest with_body(std::string service, std::string body, std::optional<std::string> type) {
    AwsRequest request;
    request.service = ServiceName(std::move(service));
    request.query = {{"Action", "ListUsers"}};
    request.body = std::move(body);
    if (type) request.headers["content-type"] = *type;
    return request;
}

// A body that is both a JSON document and a form: each protocol reads it its own way only.
constexpr const char* ambiguous = R"({"UserName":"other","z":"&Action=CreateUser&UserName=real&y="})";

TEST(RequestParameters, EachProtocolReadsOnlyWhatItCarries) {
    const struct {
        const char* name;
        Protocol protocol;
        std::string body;
        std::optional<std::string> type;
        Pairs pairs;
        bool json;
        bool foreign;
    } cases[] = {
        {"query: the query string, then a form body", Protocol::Query,
         "Action=GetUser&UserName=bob", "application/x-www-form-urlencoded; charset=utf-8",
         {{"Action", "ListUsers"}, {"Action", "GetUser"}, {"UserName", "bob"}}, false, false},
        {"query: a body without Content-Type is a form", Protocol::Query, "UserName=bob",
         std::nullopt, {{"Action", "ListUsers"}, {"UserName", "bob"}}, false, false},
        {"query: a form in another type is not read", Protocol::Query, "UserName=bob",
         "text/plain", {{"Action", "ListUsers"}}, false, true},
        {"query: a JSON-typed body is not read", Protocol::Query, "UserName=bob",
         "application/json", {{"Action", "ListUsers"}}, false, true},
        {"query: an ambiguous form body is read as a form", Protocol::Query, ambiguous,
         "application/x-www-form-urlencoded",
         {{"Action", "ListUsers"},
          {R"({"UserName":"other","z":")", ""},
          {"Action", "CreateUser"},
          {"UserName", "real"},
          {"y", R"("})"}},
         false, false},
        {"json: the body as JSON, never as a form", Protocol::Json, ambiguous,
         "application/x-www-form-urlencoded", {{"Action", "ListUsers"}}, true, false},
        {"json: a body that is not JSON adds nothing", Protocol::Json, "UserName=bob",
         "application/x-amz-json-1.1", {{"Action", "ListUsers"}}, false, false},
        {"rest: the body is the resource", Protocol::Rest, "UserName=bob", std::nullopt,
         {{"Action", "ListUsers"}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = RequestParameters::decode(with_body("iam", c.body, c.type), c.protocol);
        EXPECT_EQ(decoded->protocol(), c.protocol);
        EXPECT_EQ(decoded->pairs().pairs(), c.pairs);
        EXPECT_EQ(decoded->json() != nullptr, c.json);
        EXPECT_EQ(decoded->foreign_body(), c.foreign);
    }
    const auto json = RequestParameters::decode(with_body("iam", ambiguous, std::nullopt),
                                                Protocol::Json);
    EXPECT_EQ(json->json()->at("UserName"), "other");
}

TEST(RequestParameters, AFormBodyThatIsNotUtf8IsMarked) {
    for (const auto& [body, ill_formed] :
         {std::pair{"UserName=caf%C3%A9", false}, std::pair{"UserName=caf%E9", true},
          std::pair{"UserName=caf\xE9", true}}) {
        const auto decoded =
            RequestParameters::decode(with_body("iam", body, std::nullopt), Protocol::Query);
        EXPECT_EQ(decoded->ill_formed_body(), ill_formed) << body;
    }
}

TEST(RequestParameters, AttachedParametersAreSharedAndNotDecodedAgain) {
    auto request = with_body("iam", "UserName=bob", std::nullopt);
    request.parameters = RequestParameters::decode(request, Protocol::Rest);
    const auto before = RequestParameters::decodings();
    const auto copy = request;
    EXPECT_EQ(parameters_of(copy).get(), request.parameters.get());
    EXPECT_EQ(RequestParameters::decodings(), before);

    // Built elsewhere: decoded with its service's protocol.
    request.parameters.reset();
    EXPECT_EQ(parameters_of(request)->pairs().get("UserName"), "bob");
    EXPECT_EQ(RequestParameters::decodings(), before + 1);
}

}  // namespace
}  // namespace quoravin::models::request
