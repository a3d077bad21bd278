// The change log's record as text must be the very bytes of the JSON record it replaces, so that
// logs written before and after replay alike; and the size kept for each stored message must be
// the length of its dump.
#include "services/sqs/change.hpp"

#include <gtest/gtest.h>

#include <random>

#include "models/error.hpp"
#include "routes/sqs/requests.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin::services::sqs {
namespace {

using nlohmann::json;

const std::string record_region = "us-east-1";

// Runs a seeded mix of sends, receives, deletions, visibility changes and batches on one State.
// After each write that succeeds, the text the Change builds must equal the dump of the JSON
// record of that same Change.
TEST(ChangeRecord, TextIsTheDumpOfTheRecordForEveryKindOfWrite) {
    State state;
    const Identity identity{"000000000000", "http://127.0.0.1:4566",
                            std::make_shared<ids::SequentialIds>()};
    std::int64_t now = 1'700'000'000'000;
    // Runs one operation in a Change of its own and hands back its reply, or a null json when the
    // operation is refused. Callers can still ask a null reply for "Messages", since contains() is
    // false on anything but an object.
    const auto apply = [&](std::string_view operation, const json& input) {
        Change change(state);
        json reply;
        try {
            reply = Sqs::apply(
                change, identity, record_region,
                *routes::sqs::request_of(operation, std::make_shared<const json>(input)), now);
        } catch (const AwsError&) {
            change.rollback();
            return json();
        }
        EXPECT_EQ(change.record_text(), change.record().dump()) << operation << " " << input;
        change.take();
        return reply;
    };
    const auto dead = apply("CreateQueue", {{"QueueName", "dead"}})["QueueUrl"];
    // The policy is itself JSON text inside an attribute, hence the inner dump(). A message
    // received twice and not deleted is due for the dead queue, so receives can also record moves
    // between queues.
    const auto plain = apply("CreateQueue",
                             {{"QueueName", "plain"},
                              {"Attributes",
                               {{"RedrivePolicy", json{{"deadLetterTargetArn", dead},
                                                       {"maxReceiveCount", 2}}
                                                      .dump()}}}})["QueueUrl"];
    const auto fifo = apply("CreateQueue", {{"QueueName", "f.fifo"},
                                            {"Attributes", {{"FifoQueue", "true"}}}})["QueueUrl"];
    // Bodies and attributes that need escapes, and some that do not.
    const std::vector<std::string> bodies{"plain", "quote \" and \\ back", "tab\tnew\nline\r",
                                          "caf\xc3\xa9 \xf0\x9f\x98\x80", "\x01 low"};
    const json attributes{{"kind", {{"DataType", "String"}, {"StringValue", "a\"b"}}},
                          {"n", {{"DataType", "Number"}, {"StringValue", "1e5"}}},
                          {"bin", {{"DataType", "Binary"}, {"BinaryValue", "AAEC"}}}};
    // A fixed seed, with plain remainders in place of the library's distributions, whose results
    // differ between implementations, keeps the run of operations the same wherever the test is
    // built.
    std::mt19937 random(7);
    std::vector<std::pair<std::string, std::string>> handles;  // queue URL, receipt
    for (int step = 0; step < 400; ++step) {
        now += 700;
        const json url = std::vector<json>{plain, fifo, dead}[random() % 3];
        const auto& body = bodies[random() % bodies.size()];
        switch (random() % 6) {
            case 0: {
                json input{{"QueueUrl", url}, {"MessageBody", body}};
                if (random() % 2) input["MessageAttributes"] = attributes;
                if (url == fifo) {
                    // Only three groups and twenty ids, so that groups fill up and ids are likely
                    // to repeat.
                    input["MessageGroupId"] = "g" + std::to_string(random() % 3);
                    input["MessageDeduplicationId"] = "d" + std::to_string(random() % 20);
                }
                apply("SendMessage", input);
                break;
            }
            case 1: {
                // A timeout of 0 leaves a message available at once; 1 or 2 seconds run out by the
                // second or third step of 700 ms.
                json input{{"QueueUrl", url},
                           {"MaxNumberOfMessages", 1 + random() % 10},
                           {"VisibilityTimeout", random() % 3}};
                if (url == fifo && random() % 2) {
                    input["ReceiveRequestAttemptId"] = "a" + std::to_string(random() % 4);
                }
                const auto reply = apply("ReceiveMessage", input);
                if (reply.contains("Messages")) {
                    for (const auto& message : reply["Messages"]) {
                        // Handles stay in the list after use, so later steps also present receipts
                        // of messages already deleted or received again.
                        handles.emplace_back(url, message["ReceiptHandle"]);
                    }
                }
                break;
            }
            case 2:
            case 3: {
                // Nothing received yet, and a remainder by zero must not be taken.
                if (handles.empty()) break;
                const auto [queue, handle] = handles[random() % handles.size()];
                if (random() % 2) {
                    apply("DeleteMessage", {{"QueueUrl", queue}, {"ReceiptHandle", handle}});
                } else {
                    apply("ChangeMessageVisibility",
                          {{"QueueUrl", queue}, {"ReceiptHandle", handle}, {"VisibilityTimeout", 1}});
                }
                break;
            }
            case 4: {
                json entries = json::array();
                for (int i = 0; i < 3; ++i) {
                    json entry{{"Id", "e" + std::to_string(i)}, {"MessageBody", bodies[i]}};
                    if (url == fifo) entry["MessageGroupId"] = "g" + std::to_string(i);
                    // The three entries share one deduplication id, though their groups differ.
                    if (url == fifo) entry["MessageDeduplicationId"] = "b" + std::to_string(step);
                    entries.push_back(entry);
                }
                apply("SendMessageBatch", {{"QueueUrl", url}, {"Entries", entries}});
                break;
            }
            default:
                now += 3000;  // lets leases run out, so that messages wear out and move
                break;
        }
    }
    EXPECT_GT(state.backlog(Sqs::key(record_region, "dead"))->size(), 0u);
}

// Checks three counts of the same message against its JSON dump: the appended text, json_bytes,
// and what a Backlog adds to its total. The values sit where a length is easy to get wrong:
// escapes, multi-byte characters, minus signs, absent optionals and a twenty-digit number.
TEST(ChangeRecord, EveryStoredMessageCountsTheLengthOfItsDump) {
    MessageContent content;
    content.id = "id";
    content.body = "caf\xc3\xa9 \"q\" \\ \x02";
    content.attrs = {{"k", {{"DataType", "String"}, {"StringValue", "v\n"}}}};
    content.group = "g";
    content.sequence = "18446744073709551615";
    content.source = "arn:aws:sqs:us-east-1:000000000000:q";
    content.sent = -1;
    // Rendered once when sealed, or on every write when not; each delivery state in turn.
    for (const bool sealed : {true, false}) {
        for (const auto& receipt : std::vector<std::optional<std::string>>{
                 std::nullopt, std::string("r"), std::string("\"\x01\xc3\xa9")}) {
            Message message;
            message.content = sealed ? seal(content) : std::make_shared<const MessageContent>(content);
            message.receipt = receipt;
            message.first = -5;
            message.available = 1'700'000'000'000;
            message.lease_started = -42;
            message.receives = std::numeric_limits<std::uint64_t>::max();
            std::string text;
            append_json(text, message);
            EXPECT_EQ(text, to_json(message).dump()) << sealed;
            EXPECT_EQ(json_bytes(message), text.size()) << sealed;
            Backlog backlog;
            backlog.put(std::make_shared<const Message>(message));
            // The backlog counts one byte beyond the dump for a message it holds.
            EXPECT_EQ(backlog.bytes(), text.size() + 1);
            // A new delivery state of the same content counts its own length.
            auto received = std::make_shared<Message>(message);
            received->first.reset();
            received->receipt = "0123456789";
            received->receives = 1;
            // Replacing must take off the old length and add the new one. Position 0 is the one a
            // fresh Backlog gave its first message, and the copy shares its content pointer, so
            // only the delivery state differs.
            backlog.replace(0, received);
            EXPECT_EQ(backlog.bytes(), to_json(*received).dump().size() + 1);
        }
    }
}

// Follows one message's content through a weak_ptr, which sees the content without keeping it
// alive. The test moves its own reference into the backlog, so the content lives only as long as
// the service holds it.
TEST(ChangeRecord, ARemovedMessageIsFreedOnceTheServiceLetsGoOfIt) {
    State state;
    const std::string key = "us-east-1:q";
    auto queue = std::make_shared<Queue>();
    queue->name = "q";
    queue->url = "http://127.0.0.1:4566/us-east-1/000000000000/q";
    queue->arn = "arn:aws:sqs:us-east-1:000000000000:q";
    state.set_queue(key, queue);
    MessageContent content;
    content.id = "m";
    content.body = "b";
    auto message = std::make_shared<Message>();
    message->content = seal(content);
    std::weak_ptr<const MessageContent> kept = message->content;
    const auto position = state.backlog(key)->put(std::move(message));
    {
        Change change(state);
        change.erase(key, position);
        // Both this and the Change go at the end of the scope; the content must outlive them until
        // free_released().
        auto replaced = change.take();
    }
    // Parked by the record that held it last, freed off the lock.
    EXPECT_FALSE(kept.expired());
    free_released();
    EXPECT_TRUE(kept.expired());
}

}  // namespace
}  // namespace quoravin::services::sqs
