// Test helpers for the endpoints of the JSON protocols: a call as the gateway hands it over, and
// its reply as one line of text. Included only by tests; stateless.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "models/region.hpp"
#include "models/request.hpp"

namespace quoravin::test_support {

// A POST "/" of `region` with the "x-amz-target" header (none: no header), `body` and the
// request id "rid".
inline AwsRequest target_call(std::optional<std::string> target, std::string body,
                              const std::string& region = "us-east-1") {
    AwsRequest request;
    request.region = models::region::Region(region);
    request.method = "POST";
    request.path = "/";
    request.request_id = "rid";
    if (target) request.headers["x-amz-target"] = std::move(*target);
    request.body = std::move(body);
    return request;
}

// "200 <reply>" of a success, else "<status> <__type> <message>"; with `error_type`, an error's
// "x-amzn-errortype" header must name its "__type" (a test failure otherwise).
inline std::string reply_line(const AwsResponse& response, bool error_type = true) {
    const auto reply = nlohmann::json::parse(std::string(response.body.view()));
    if (response.status == 200) return "200 " + reply.dump();
    if (error_type) {
        EXPECT_EQ(response.header("x-amzn-errortype"), reply.value("__type", std::string()));
    }
    return std::to_string(response.status) + " " + reply.value("__type", std::string()) + " " +
           reply.value("message", std::string());
}

}  // namespace quoravin::test_support
