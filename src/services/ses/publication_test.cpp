#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "services/ses/decoded_test.hpp"
#include "services/ses/ses.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

const std::string topic = "arn:aws:sns:us-east-1:123456789012:events";

// Records what it is given; refuses the topics in `missing` as SNS refuses an unknown topic.
class RecordingSesSink final : public SesEventSink {
  public:
    void publish(const std::string& region, const std::string& topic_arn,
                 const std::string& message) override {
        std::lock_guard lock(mutex);
        if (missing.contains(topic_arn)) throw AwsError("NotFound", "Topic does not exist", 404);
        published.push_back({region, topic_arn, message});
    }
    std::vector<std::string> types() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& each : published) out.push_back(json::parse(each[2])["eventType"]);
        return out;
    }

    std::mutex mutex;
    std::set<std::string> missing;
    std::vector<std::vector<std::string>> published;
};

class PublicationWorld : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    std::shared_ptr<RecordingSesSink> sink = std::make_shared<RecordingSesSink>();
    std::unique_ptr<Ses> ses;

    void SetUp() override {
        open();
        submit("VerifyEmailIdentity", {{"EmailAddress", "a@example.test"}});
        submit("CreateConfigurationSet", {{"ConfigurationSetName", "set"}});
        submit("CreateConfigurationSetEventDestination",
               {{"ConfigurationSetName", "set"},
                {"EventDestinationName", "both"},
                {"EventDestination",
                 {{"Enabled", true},
                  {"MatchingEventTypes", {"send", "DELIVERY", "Bounce"}},
                  {"SnsDestination", {{"TopicArn", topic}}}}}});
    }
    void TearDown() override { ses->stop(); }

    // A fresh service over the same stored state.
    void open() {
        if (ses) ses->stop();
        auto log = change_log("ses", "123456789012/ses");
        // A clock of its own each time, at the storage's start.
        ses = std::make_unique<Ses>("123456789012", std::make_shared<ids::SequentialIds>(),
                                    std::make_shared<clock::ManualClock>(clock->now()),
                                    "123456789012/ses");
        ses->with_event_sink(sink).with_verification(true);
        ses->start(store, log);
    }
    json submit(std::string_view operation, json input) {
        return decoded::execute(*ses, "us-east-1", operation, input);
    }
    std::string send(bool with_set = true, const std::string& to = "r@example.net") {
        json input{
            {"Source", "a@example.test"},
            {"Destination", {{"ToAddresses", {to}}}},
            {"Message", {{"Subject", {{"Data", "s"}}}, {"Body", {{"Text", {{"Data", "b"}}}}}}}};
        if (with_set) input["ConfigurationSetName"] = "set";
        return submit("SendEmail", input)["MessageId"];
    }
    std::vector<json> outbox() {
        std::vector<json> out;
        for (const auto& entry : ses->region_state("us-east-1").events) out.push_back(*entry);
        return out;
    }
};

TEST_F(PublicationWorld, TheSendPublishesItsEventsInOrderAndTheOutboxEmpties) {
    const auto id = send();
    ASSERT_EQ(sink->types(), (std::vector<std::string>{"Send", "Delivery"}));
    const auto& delivery = sink->published[1];
    EXPECT_EQ(delivery[0], "us-east-1");
    EXPECT_EQ(delivery[1], topic);
    // Compact, members in name order.
    EXPECT_TRUE(delivery[2].starts_with(R"({"delivery":{"recipients":["r@example.net"],)"))
        << delivery[2];
    EXPECT_EQ(json::parse(delivery[2]).dump(), delivery[2]);
    EXPECT_EQ(json::parse(delivery[2])["mail"]["messageId"], id);
    EXPECT_TRUE(outbox().empty());

    send(true, "bounce@simulator.amazonses.com");
    EXPECT_EQ(sink->types(), (std::vector<std::string>{"Send", "Delivery", "Send", "Bounce"}));

    // Events without a topic are never published and leave the outbox too.
    send(false);
    EXPECT_EQ(sink->published.size(), 4u);
    EXPECT_TRUE(outbox().empty());
    open();
    ses->retry_events("us-east-1");
    EXPECT_EQ(sink->published.size(), 4u);
    EXPECT_TRUE(outbox().empty());
}

TEST_F(PublicationWorld, AFailedPublicationKeepsItsCodeAcrossARestartUntilALaterPassSucceeds) {
    sink->missing.insert(topic);
    send();
    send(false);
    auto waiting = outbox();
    ASSERT_EQ(waiting.size(), 2u);
    for (const auto& entry : waiting) {
        EXPECT_EQ(entry["LastError"], "NotFound");
        EXPECT_EQ(entry["Published"], false);
        EXPECT_EQ(entry["TopicArn"], topic);
    }
    EXPECT_EQ(waiting[0]["Event"]["eventType"], "Send");

    open();
    EXPECT_EQ(outbox(), waiting);
    sink->missing.clear();
    ses->retry_events("us-east-1");
    EXPECT_EQ(sink->types(), (std::vector<std::string>{"Send", "Delivery"}));
    EXPECT_TRUE(outbox().empty());
    open();
    EXPECT_TRUE(outbox().empty());
}

TEST_F(PublicationWorld, APassWhoseOutcomesAreNotKeptPublishesAgain) {
    sink->missing.insert(topic);
    send();
    sink->missing.clear();
    files->fail_next(test_support::FailingLogFiles::Fault::sync);
    EXPECT_THROW(ses->retry_events("us-east-1"), AwsError);
    EXPECT_EQ(outbox().size(), 2u);
    ses->retry_events("us-east-1");
    EXPECT_EQ(sink->types(), (std::vector<std::string>{"Send", "Delivery", "Send", "Delivery"}));
    EXPECT_TRUE(outbox().empty());
}

}  // namespace
}  // namespace quoravin::services::ses
