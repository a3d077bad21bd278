/*
 * Checks which SQS calls plan makes for each kind of queue form, without a client or a queue.
 * queue_form builds by hand the fields that a prepared form would have, tests change some of them
 * through set, and plan has to find the differences from the initial values. Bodies are parsed
 * before they are compared, so the order of keys in the text does not matter.
 */
#include "tui/services/sqs/sqs.hpp"

#include <gtest/gtest.h>

namespace quoravin::tui::services::sqs {
namespace {

using forms::Action;
using forms::Field;
using forms::Form;

// The queue's id in these forms, and so the QueueUrl expected in the bodies.
constexpr std::string_view kUrl = "http://127.0.0.1:4566/000000000000/q1";

// A form with the fields a prepared queue form has, at these initial values.
Form queue_form(Action action, const std::string& tags) {
    auto queue = Resource::create(std::string(kUrl), ResourceKind::Queue, "us-east-1", {});
    // A Create form has no resource, as the queue does not exist yet; the other actions need one
    // for their URL.
    auto form =
        Form::create(Service::Sqs, action, "us-east-1",
                     action == Action::Create ? std::nullopt : std::optional<Resource>(queue));
    if (action == Action::Create) {
        form.fields.push_back(Field::text("name", "Queue name", "", true));
        form.fields.push_back(Field::choice("fifo", "FIFO queue", "false", {"false", "true"}));
    }
    // The keys must match those plan looks up, while the short labels play no part in it. The
    // initial values become the baselines that an Edit is measured against.
    form.fields.push_back(Field::number("VisibilityTimeout", "v", "30", 0, 43200));
    form.fields.push_back(Field::number("MessageRetentionPeriod", "r", "345600", 60, 1209600));
    form.fields.push_back(Field::number("DelaySeconds", "d", "0", 0, 900));
    auto redrive = Field::text("RedrivePolicy", "p", "", false);
    redrive.kind = forms::RedrivePolicyKind{};
    form.fields.push_back(redrive);
    form.fields.push_back(Field::tags(nlohmann::json::parse(tags)));
    form.fields.push_back(Field::choice("dlq", "q", "", {""}));
    form.fields.push_back(Field::number("maxReceiveCount", "m", "10", 1, 1000));
    return form;
}

nlohmann::json body_of(const Call& call) { return nlohmann::json::parse(call.body); }

// The JSON protocol names the operation in this header, for example AmazonSQS.TagQueue; at()
// throws if the header is missing.
std::string target_of(const Call& call) { return call.headers.at("x-amz-target"); }

// The name ends in .fifo while the fifo field is still false, and no FifoQueue attribute may
// appear: the field decides, not the name. The untouched attributes are sent as well, with the
// blank RedrivePolicy among them.
TEST(SqsConsoleAdapter, CreateSendsEveryAttributeAndFifoOnlyWhenAsked) {
    auto form = queue_form(Action::Create, "{}");
    form.set("name", "o.fifo");
    form.set("tags", R"({"team":"a"})");
    auto calls = plan(form);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_TRUE(calls[0].mutating);
    EXPECT_EQ(target_of(calls[0]), "AmazonSQS.CreateQueue");
    EXPECT_EQ(body_of(calls[0]), nlohmann::json::parse(R"({"QueueName":"o.fifo",
        "Attributes":{"VisibilityTimeout":"30","MessageRetentionPeriod":"345600",
        "DelaySeconds":"0","RedrivePolicy":""},"tags":{"team":"a"}})"));
    form.set("fifo", "true");
    EXPECT_EQ(body_of(plan(form)[0])["Attributes"]["FifoQueue"], "true");
}

// Each case starts from the tags a=1 and b=1. In the last one the tags become just c=3, so c is
// written, a and b are removed, and the new delay puts SetQueueAttributes in front.
TEST(SqsConsoleAdapter, EditPlansOnlyWhatChangedInOrder) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> edits;
        std::vector<std::string> targets;
    } cases[] = {
        {"nothing", {}, {}},
        {"one tag value", {{"tags", R"({"a":"2","b":"1"})"}}, {"AmazonSQS.TagQueue"}},
        {"a tag removed", {{"tags", R"({"a":"1"})"}}, {"AmazonSQS.UntagQueue"}},
        {"all three",
         {{"DelaySeconds", "5"}, {"tags", R"({"c":"3"})"}},
         {"AmazonSQS.SetQueueAttributes", "AmazonSQS.TagQueue", "AmazonSQS.UntagQueue"}},
    };
    // A fresh form for each case keeps the edits of one from reaching the next.
    for (const auto& c : cases) {
        auto form = queue_form(Action::Edit, R"({"a":"1","b":"1"})");
        for (const auto& [key, value] : c.edits) form.set(key, value);
        std::vector<std::string> targets;
        for (const auto& call : plan(form)) targets.push_back(target_of(call));
        EXPECT_EQ(targets, c.targets) << c.name;
    }
    // Looks at the bodies as well: a changes from 1 to 2 and b disappears. The attributes may hold
    // nothing but the delay, Tags just the new value of a, and TagKeys just b.
    auto form = queue_form(Action::Edit, R"({"a":"1","b":"1"})");
    form.set("DelaySeconds", "5");
    form.set("tags", R"({"a":"2"})");
    auto calls = plan(form);
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(body_of(calls[0]),
              nlohmann::json({{"QueueUrl", kUrl}, {"Attributes", {{"DelaySeconds", "5"}}}}));
    EXPECT_EQ(body_of(calls[1])["Tags"], nlohmann::json({{"a", "2"}}));
    EXPECT_EQ(body_of(calls[2])["TagKeys"], nlohmann::json::array({"b"}));
}

// Blank IDs must be absent from the body, not sent as empty strings, so the whole body is compared
// and not single keys.
TEST(SqsConsoleAdapter, SendMessageCarriesGroupAndDedupOnlyWhenGiven) {
    auto queue = Resource::create(std::string(kUrl), ResourceKind::Queue, "us-east-1", {});
    auto form = Form::create(Service::Sqs, Action::SendMessage, "us-east-1", queue);
    form.fields.push_back(Field::text("body", "b", "hello", true));
    form.fields.push_back(Field::text("group", "g", "", false));
    form.fields.push_back(Field::text("dedup", "d", "", false));
    EXPECT_EQ(body_of(plan(form).at(0)),
              nlohmann::json({{"QueueUrl", kUrl}, {"MessageBody", "hello"}}));
    form.set("group", "g");
    form.set("dedup", "1");
    EXPECT_EQ(body_of(plan(form).at(0)), nlohmann::json({{"QueueUrl", kUrl},
                                                         {"MessageBody", "hello"},
                                                         {"MessageGroupId", "g"},
                                                         {"MessageDeduplicationId", "1"}}));
    // The filled form is reused with an action that queues do not have, so the refusal can depend
    // on the action alone.
    form.action = Action::UploadObject;
    try {
        plan(form);
        // Reached only when plan returns normally, which makes a missing refusal fail the test.
        ADD_FAILURE() << "planned";
    } catch (const clients::aws_http::ApiError& error) {
        EXPECT_EQ(error.message, "Unsupported queue action");
    }
}

}  // namespace
}  // namespace quoravin::tui::services::sqs
