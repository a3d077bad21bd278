/*
 * Checks how RequestParameters::decode turns a request into name/value pairs or a JSON document,
 * depending on the protocol it is given. Requests come from with_body, whose query string holds
 * Action alone, so a UserName in the result must have come from the body. Tables of cases cover
 * what each protocol reads and the marks set on bodies that are ill-formed or too dense to decode.
 * The last test covers sharing: parameters attached to a request travel with its copies, and
 * parameters_of decodes when none are attached.
 */
#include "models/request_parameters.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::request {
namespace {

AwsRequest with_body(std::string service, std::string body, std::optional<std::string> type) {
    AwsRequest request;
    request.service = ServiceName(std::move(service));
    request.query = {{"Action", "ListUsers"}};
    request.body = std::move(body);
    // Without a type the header is left out altogether, not set to an empty text: a missing
    // Content-Type is a case of its own for the Query protocol.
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
        // Compared in order and with duplicates kept: the query string's Action comes first, and a
        // second Action from a form body is added after it, not merged.
        Pairs pairs;
        bool json;
        // Expected when the Query protocol meets a body whose Content-Type names something other
        // than a form; the body's pairs are then absent too.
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
        // The protocol is passed explicitly, so the service name "iam" does not decide how these
        // bodies are read.
        const auto decoded = RequestParameters::decode(with_body("iam", c.body, c.type), c.protocol);
        EXPECT_EQ(decoded->protocol(), c.protocol);
        EXPECT_EQ(decoded->pairs().pairs(), c.pairs);
        EXPECT_EQ(decoded->json() != nullptr, c.json);
        EXPECT_EQ(decoded->foreign_body(), c.foreign);
    }
    // The ambiguous body again, now without a Content-Type: it is still parsed as JSON. "other" is
    // the JSON member's value; a form reading would have given "real".
    const auto json = RequestParameters::decode(with_body("iam", ambiguous, std::nullopt),
                                                Protocol::Json);
    EXPECT_EQ(json->json()->at("UserName"), "other");
}

TEST(RequestParameters, AFormBodyThatIsNotUtf8IsMarked) {
    // %C3%A9 decodes to the two UTF-8 bytes of one letter. E9 alone opens a three-byte sequence
    // that never follows, so it is ill-formed whether it arrives percent-encoded or as a raw byte.
    for (const auto& [body, ill_formed] :
         {std::pair{"UserName=caf%C3%A9", false}, std::pair{"UserName=caf%E9", true},
          std::pair{"UserName=caf\xE9", true}}) {
        const auto decoded =
            RequestParameters::decode(with_body("iam", body, std::nullopt), Protocol::Query);
        EXPECT_EQ(decoded->ill_formed_body(), ill_formed) << body;
    }
}

std::string times(std::string_view item, std::size_t count) {
    std::string out;
    while (count-- > 0) out += item;
    return out;
}

// A body whose decoded form would pass the multiple of its size is marked and not decoded, in
// either protocol that decodes bodies; as large a body of ordinary members is read.
TEST(RequestParameters, ABodyOfMembersTooSmallForItsSizeIsNotDecoded) {
    const auto form = std::optional<std::string>("application/x-www-form-urlencoded");
    const auto json = std::optional<std::string>("application/x-amz-json-1.1");
    // The divisors below keep the ordinary bodies comparable in size: "a=&" a million times is
    // 3,000,000 bytes, and so are 125,000 pairs of 24 bytes. The 62,500 JSON tags of 35 bytes make
    // 2,187,500 bytes, more than the 2,000,000 of the array of "0,". Size alone therefore cannot
    // explain the differing marks.
    const std::size_t many = 1'000'000;
    const struct {
        const char* name;
        Protocol protocol;
        std::string body;
        std::optional<std::string> type;
        bool dense;
    } cases[] = {
        {"form of empty pairs", Protocol::Query, "UserName=bob&" + times("a=&", many), form,
         true},
        {"form of ordinary pairs", Protocol::Query,
         "UserName=bob&" + times("Attribute.1.Name=abcdef&", many / 8), form, false},
        {"JSON array of tiny numbers", Protocol::Json,
         R"({"UserName":"bob","x":[)" + times("0,", many) + "0]}", json, true},
        {"JSON of short names", Protocol::Json,
         R"({"UserName":"bob","x":{)" + times(R"("":0,)", many) + R"("z":0}})", json, true},
        {"JSON of empty arrays", Protocol::Json,
         R"({"UserName":"bob","x":[)" + times("[],", many) + "0]}", json, true},
        {"JSON of ordinary members", Protocol::Json,
         R"({"UserName":"bob","x":[)" + times(R"({"Name":"a-tag","Value":"a-value"},)", many / 16) +
             "0]}",
         json, false},
    };
    for (const auto& c : cases) {
        const auto decoded = RequestParameters::decode(with_body("iam", c.body, c.type), c.protocol);
        EXPECT_EQ(decoded->dense_body(), c.dense) << c.name;
        // Dense and crowded are separate marks; even the bodies refused as dense must not carry
        // the second one.
        EXPECT_FALSE(decoded->crowded_body()) << c.name;
        // Whether the body was really decoded: a JSON document exists, or UserName, which the
        // query string lacks, is among the pairs.
        const bool read = c.protocol == Protocol::Json ? decoded->json() != nullptr
                                                       : decoded->pairs().get("UserName").has_value();
        EXPECT_EQ(read, !c.dense) << c.name;
    }
}

TEST(RequestParameters, AttachedParametersAreSharedAndNotDecodedAgain) {
    auto request = with_body("iam", "UserName=bob", std::nullopt);
    // Rest is chosen on purpose: it leaves the form body unread, so these parameters differ from
    // what the service's own protocol would yield further down.
    request.parameters = RequestParameters::decode(request, Protocol::Rest);
    // Taken after the explicit decode above and compared by difference, since other tests in the
    // same process also raise the count.
    const auto before = RequestParameters::decodings();
    const auto copy = request;
    EXPECT_EQ(parameters_of(copy).get(), request.parameters.get());
    EXPECT_EQ(RequestParameters::decodings(), before);

    // Built elsewhere: decoded with its service's protocol.
    request.parameters.reset();
    // UserName is found only if the body was read as a form, which shows that "iam" resolves to
    // the Query protocol.
    EXPECT_EQ(parameters_of(request)->pairs().get("UserName"), "bob");
    EXPECT_EQ(RequestParameters::decodings(), before + 1);
}

}  // namespace
}  // namespace quoravin::models::request
