#include "models/error.hpp"

#include <gtest/gtest.h>

#include "clients/client_error.hpp"

namespace quoravin::models::error {
namespace {

TEST(AwsError, ShorthandsSetCodeStatusAndMessage) {
    struct Case {
        AwsError error;
        const char* code;
        std::uint16_t status;
        const char* message;
    };
    const Case cases[] = {
        {AwsError::invalid_parameter("MaxResults", "0"), "InvalidParameterValue", 400,
         "Invalid value for parameter MaxResults: 0"},
        {AwsError::invalid_parameter("Name", ""), "InvalidParameterValue", 400,
         "Invalid value for parameter Name: "},
        {AwsError::missing_parameter("Action"), "MissingParameter", 400,
         "The request must contain the parameter Action"},
        {AwsError::unsupported_operation("iam", "ListWidgets"), "InvalidAction", 400,
         "The action ListWidgets is not supported by iam"},
        {AwsError::internal("disk on fire"), "InternalFailure", 500, "disk on fire"},
        {AwsError::client("Throttling", "slow down"), "Throttling", 400, "slow down"},
        {AwsError("Odd", "m", 999), "Odd", 999, "m"},
        {AwsError("Zero", "m", 0), "Zero", 0, "m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code, c.code);
        EXPECT_EQ(c.error.status, c.status) << c.code;
        EXPECT_EQ(c.error.message, c.message);
        EXPECT_FALSE(c.error.detail.has_value());
    }
}

TEST(AwsError, TextAndDiagnosticForms) {
    EXPECT_EQ(AwsError::client("Empty", "").to_string(), "Empty: ");
    AwsError error("Code", "it \"broke\"", 409);
    EXPECT_STREQ(error.what(), "Code: it \"broke\"");
    EXPECT_EQ(error.debug_string(),
              R"(AwsError { code: "Code", message: "it \"broke\"", status: 409, detail: None })");
    error.detail = nlohmann::json{{"a", 1}};
    EXPECT_EQ(error.debug_string(),
              R"(AwsError { code: "Code", message: "it \"broke\"", status: 409, detail: Some({"a":1}) })");
}

TEST(AwsError, CopyHasIndependentDetail) {
    AwsError error = AwsError::client("TransactionCanceledException", "cancelled");
    error.detail = nlohmann::json{{"CancellationReasons", nlohmann::json::array({"x"})}};
    AwsError copy = error;
    (*copy.detail)["CancellationReasons"].push_back("y");
    EXPECT_EQ((*error.detail)["CancellationReasons"].size(), 1u);
    EXPECT_EQ((*copy.detail)["CancellationReasons"].size(), 2u);
}

TEST(ClientError, BecomesInternalFailure) {
    AwsError error = clients::ClientError("docker ps failed: exit 1");
    EXPECT_EQ(error.code, "InternalFailure");
    EXPECT_EQ(error.status, 500);
    EXPECT_EQ(error.message, "docker ps failed: exit 1");
    EXPECT_FALSE(error.detail);
}

}  // namespace
}  // namespace quoravin::models::error
