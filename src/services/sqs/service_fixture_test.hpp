// What the unit tests of the SQS service share: a service of the account "000000000000" on a
// manual clock and sequential identifiers, run through its one entry on inputs decoded from their
// JSON form as the request layer decodes them, and the refusals and queue creations they make
// with it. One fixture per test; not for sharing between threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "routes/sqs/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/sqs.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::sqs::service_test {

// The input of `operation` decoded from its JSON form; throws the refusal of the whole call.
inline Request decoded(std::string_view operation, const nlohmann::json& input) {
    return *routes::sqs::request_of(operation, std::make_shared<const nlohmann::json>(input));
}
// `operation` run by `service` on its JSON form.
inline nlohmann::json execute(Sqs& service, std::string_view region, std::string_view operation,
                              const nlohmann::json& input, std::string_view base = {}) {
    return service.execute(region, decoded(operation, input), base);
}
// The long-poll wait of the ReceiveMessage of that JSON form.
inline Sqs::LongPoll wait_seconds(Sqs& service, std::string_view region,
                                  const nlohmann::json& input) {
    return service.wait_seconds(region, std::get<ReceiveMessage>(decoded("ReceiveMessage", input)));
}

class ServiceTest : public ::testing::Test {
  protected:
    // `endpoint`: the base of the queue URLs the service answers.
    explicit ServiceTest(const std::string& endpoint = "http://127.0.0.1:4566")
        : service(std::make_shared<Sqs>("000000000000", clock,
                                        std::make_shared<ids::SequentialIds>(), endpoint)) {}

    nlohmann::json run(std::string_view operation, nlohmann::json input,
                       const std::string& region = "us-east-1") {
        return execute(*service, region, operation, input);
    }
    // "" when the operation passes, else its refusal as "<code>: <message>".
    std::string fails(std::string_view operation, nlohmann::json input,
                      const std::string& region = "us-east-1") {
        return test_support::outcome_line([&] { run(operation, input, region); });
    }
    // CreateQueue with the attributes given (none when empty); the queue's URL.
    std::string create(const std::string& name,
                       nlohmann::json attributes = nlohmann::json::object(),
                       const std::string& region = "us-east-1") {
        nlohmann::json input{{"QueueName", name}};
        if (!attributes.empty()) input["Attributes"] = attributes;
        return run("CreateQueue", input, region)["QueueUrl"];
    }
    // SendMessage of `body` with the other members of `extra`; its reply.
    nlohmann::json send(const std::string& url, const std::string& body,
                        nlohmann::json extra = nlohmann::json::object()) {
        extra["QueueUrl"] = url;
        extra["MessageBody"] = body;
        return run("SendMessage", extra);
    }
    // ReceiveMessage with the other members of `extra`; the messages (an empty array for none).
    nlohmann::json receive(const std::string& url,
                           nlohmann::json extra = nlohmann::json::object()) {
        extra["QueueUrl"] = url;
        const auto reply = run("ReceiveMessage", extra);
        return reply.contains("Messages") ? reply["Messages"] : nlohmann::json::array();
    }

    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'000)});
    std::shared_ptr<Sqs> service;
};

}  // namespace quoravin::services::sqs::service_test
