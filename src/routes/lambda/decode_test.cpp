#include "routes/lambda/decode.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "services/invocation/objects.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::lambda::decode {
namespace {

using nlohmann::json;

std::string failure(const std::function<void()>& run) {
    return test_support::outcome_line(run, {.form = "{code} {message}", .passed = "no error"});
}

const std::string kType = "InvalidRequestContentException Could not parse request body into json: ";

TEST(LambdaJsonBody, GettersAndTheirErrors) {
    const auto body = JsonBody::parse(R"({"s":"x","b":true,"u":4294967295,"big":4294967296,
        "neg":-1,"f":3.0,"l":["a"],"lm":["a",1],"o":{"k":"v"},"om":{"k":1},"n":null,
        "objs":[{"a":1}],"i":9223372036854775807,"i2":9223372036854775808})");
    EXPECT_EQ(body.text("s"), "x");
    EXPECT_EQ(body.text("n"), std::nullopt);
    EXPECT_TRUE(body.flag("b"));
    EXPECT_FALSE(body.flag("n"));
    EXPECT_EQ(body.number("u"), 4294967295u);
    EXPECT_EQ(body.floating("u"), 4294967295.0);
    EXPECT_EQ(body.integer("neg"), -1);
    EXPECT_EQ(body.integer("i"), 9223372036854775807);
    EXPECT_EQ(body.texts("l"), std::vector<std::string>{"a"});
    EXPECT_EQ(body.objects("objs")->size(), 1u);
    EXPECT_EQ((body.strings("o")), (std::map<std::string, std::string>{{"k", "v"}}));
    EXPECT_FALSE(body.nested("s").has_value());
    const struct {
        std::function<void()> read;
        std::string expected;
    } cases[] = {
        {[&] { body.number("big"); }, kType + "big must be a whole number"},
        {[&] { body.number("neg"); }, kType + "neg must be a whole number"},
        {[&] { body.number("f"); }, kType + "f must be a whole number"},
        {[&] { body.integer("i2"); }, kType + "i2 must be a whole number"},
        {[&] { body.text("b"); }, kType + "b must be a string"},
        {[&] { body.flag("s"); }, kType + "s must be a boolean"},
        {[&] { body.floating("s"); }, kType + "s must be a number"},
        {[&] { body.texts("s"); }, kType + "s must be a list"},
        {[&] { body.texts("lm"); }, kType + "lm must be a list of strings"},
        {[&] { body.objects("l"); }, kType + "l must be a list of objects"},
        {[&] { body.strings("s"); }, kType + "s must be an object"},
        {[&] { body.strings("om"); }, kType + "om must be an object of strings"},
        {[&] { body.required("S3Key"); },
         "ValidationException 1 validation error detected: Value null at 's3Key' failed to "
         "satisfy constraint: Member must not be null"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.read), c.expected);

    for (std::string text : {"[1]", "null", "{", "{} x", "\"s\""}) {
        EXPECT_EQ(failure([&] { JsonBody::parse(text); }),
                  "InvalidRequestContentException Could not parse request body into json")
            << text;
    }
    EXPECT_TRUE(JsonBody::parse("").empty());
    EXPECT_EQ(failure([&] { JsonBody::parse(std::string(100, '[') + std::string(100, ']')); }),
              "InvalidRequestContentException Could not parse request body into json");
}

TEST(LambdaDecodeZip, StandardPaddedBase64Only) {
    EXPECT_EQ(decode_zip("UEsF"), "PK\x05");
    EXPECT_EQ(decode_zip(""), "");
    for (std::string text : {"UEs", "UEsFBg", "UEs\nF", "UE-_", "UEsFB==="}) {
        EXPECT_EQ(failure([&] { decode_zip(text); }), kType + "ZipFile is not valid base64")
            << text;
    }
}

class Objects final : public services::invocation::ObjectReader {
  public:
    std::string get(std::string_view, std::string_view key) const override {
        if (key == "missing") throw AwsError("NoSuchKey", "no", 404);
        if (key == "broken") throw AwsError("InternalError", "broken", 500);
        return "zip";
    }
    std::vector<std::string> keys(std::string_view, std::string_view) const override { return {}; }
};

TEST(LambdaNewFunction, DefaultsAndRefusals) {
    const json base = {{"FunctionName", "f"},
                       {"Role", "r"},
                       {"Runtime", "python3.12"},
                       {"Handler", "h"},
                       {"Code", {{"ZipFile", "UEsF"}}}};
    auto decoded = new_function(JsonBody(base), nullptr);
    EXPECT_EQ(decoded.timeout, 3u);
    EXPECT_EQ(decoded.memory_size, 128u);
    EXPECT_FALSE(decoded.publish);
    EXPECT_EQ(std::get<models::lambda::ZipCode>(decoded.code).bytes, "PK\x05");

    auto with = [&](json patch) {
        auto body = base;
        body.merge_patch(patch);
        return body;
    };
    const Objects objects;
    EXPECT_EQ(std::get<models::lambda::ZipCode>(
                  new_function(JsonBody(with({{"Code",
                                               {{"ZipFile", nullptr},
                                                {"S3Bucket", "b"},
                                                {"S3Key", "k"},
                                                {"S3ObjectVersion", "null"}}}})),
                               &objects)
                      .code)
                  .bytes,
              "zip");
    EXPECT_TRUE(new_function(JsonBody(with({{"Environment", "x"}})), nullptr).environment.empty());
    EXPECT_TRUE(new_function(JsonBody(with({{"FileSystemConfigs", json::array()}})), nullptr)
                    .environment.empty());

    const std::string invalid = "InvalidParameterValueException ";
    const std::string one_source =
        invalid + "Provide exactly one ZipFile, S3Bucket/S3Key, or ImageUri code source.";
    auto s3 = [](json extra) {
        json code = {{"ZipFile", nullptr}, {"S3Bucket", "b"}, {"S3Key", "k"}};
        code.merge_patch(extra);
        return json{{"Code", code}};
    };
    const struct {
        json body;
        const services::invocation::ObjectReader* objects;
        std::string expected;
    } cases[] = {
        {json::object(), nullptr,
         "ValidationException 1 validation error detected: Value null at 'code' failed to "
         "satisfy constraint: Member must not be null"},
        {with({{"Code", "x"}}), nullptr,
         "ValidationException 1 validation error detected: Value null at 'code' failed to "
         "satisfy constraint: Member must not be null"},
        {with({{"FileSystemConfigs", json::array({json::object()})}}), nullptr,
         "UnsupportedOperation Lambda EFS mounts require a configured filesystem runtime"},
        {[&] {
             auto body = base;
             body["FileSystemConfigs"] = nullptr;
             return body;
         }(),
         nullptr, kType + "FileSystemConfigs must be an array"},
        {with({{"Role", nullptr}}), nullptr,
         "ValidationException 1 validation error detected: Value null at 'role' failed to "
         "satisfy constraint: Member must not be null"},
        {with({{"Timeout", 3.0}}), nullptr, kType + "Timeout must be a whole number"},
        {with({{"Timeout", -1}}), nullptr, kType + "Timeout must be a whole number"},
        {with({{"PackageType", "zip"}}), nullptr,
         "ValidationException 1 validation error detected: Value 'zip' at 'packageType' failed "
         "to satisfy constraint: Member must satisfy enum value set: [Image, Zip]"},
        {with({{"PackageType", "Image"}}), nullptr,
         invalid + "Please provide an ImageUri (and no ZipFile) for functions with packageType "
                   "Image."},
        {with({{"Code", {{"ImageUri", "i"}}}}), nullptr,
         invalid + "Please provide a ZipFile (and no ImageUri) for functions with packageType "
                   "Zip."},
        {with({{"Environment", {{"Variables", {{"A", 1}}}}}}), nullptr,
         kType + "Variables must be an object of strings"},
        {with({{"Code", {{"ZipFile", nullptr}, {"S3ObjectVersion", "3"}}}}), nullptr,
         invalid + "S3Bucket and S3Key must be provided together."},
        {with(s3({{"S3Key", nullptr}})), nullptr,
         "ValidationException 1 validation error detected: Value null at 's3Key' failed to "
         "satisfy constraint: Member must not be null"},
        {with(s3({{"S3Bucket", ""}})), nullptr, one_source},
        {with(s3({{"ZipFile", ""}})), nullptr, one_source},
        {with(s3({{"S3ObjectVersion", "3"}})), nullptr,
         invalid + "S3 object versions are not supported; omit S3ObjectVersion or use null."},
        {with(s3(json::object())), nullptr, invalid + "S3 code loading is not configured."},
        {with(s3({{"S3Key", "missing"}})), &objects,
         invalid + "Error occurred while GetObject. S3 Error Code: NoSuchKey."},
        {with(s3({{"S3Key", "broken"}})), &objects, "InternalError broken"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { new_function(JsonBody(c.body), c.objects); }), c.expected)
            << c.body.dump();
    }
}

// A marker resumes only the listing that issued it, after its key; one issued elsewhere, edited,
// written by hand or naming a key the listing refuses is "Invalid marker: <marker>".
TEST(LambdaPage, MarkersResumeOnlyTheListingThatIssuedThem) {
    const auto page_at = [](const std::string& marker, bool (*key_valid)(std::string_view)) {
        AwsRequest request;
        request.query = {{"Marker", marker}};
        return page(request, "aliases/f", key_valid);
    };
    EXPECT_EQ(page_at(marker("aliases/f", "blue"), nullptr).after, "blue");
    auto edited = marker("aliases/f", "blue");
    edited[edited.size() / 2] = edited[edited.size() / 2] == 'A' ? 'B' : 'A';
    const auto digits_only = [](std::string_view key) {
        return key.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const struct {
        std::string marker;
        bool (*key_valid)(std::string_view);
    } refused[] = {
        {marker("aliases/g", "blue"), nullptr},
        {marker("versions/f", "blue"), nullptr},
        {edited, nullptr},
        {models::base64::encode_url("aliases/f\nblue"), nullptr},
        {marker("aliases/f", ""), nullptr},
        {marker("aliases/f", "blue"), digits_only},
        {"not-a-marker", nullptr},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(failure([&] { page_at(c.marker, c.key_valid); }),
                  "InvalidParameterValueException Invalid marker: " + c.marker)
            << c.marker;
    }
}

}  // namespace
}  // namespace quoravin::routes::lambda::decode
