// Random message operations under a fake clock, run on the service and on a plain model that
// keeps each queue as one list and scans it the way the operations are described; the replies
// and the stored messages, deduplication and attempt records must stay identical.
#include <gtest/gtest.h>

#include <random>

#include "clients/catalog/change_log.hpp"
#include "models/error.hpp"
#include "routes/sqs/message_attributes.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/message_attributes.hpp"
#include "services/sqs/messages.hpp"
#include "services/sqs/service_fixture_test.hpp"
#include "services/sqs/sqs.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::sqs {
namespace {

using nlohmann::json;

// The region is also written out in the url lambda and in the document keys at the end of the
// test, so a change here has to be made there too.
const std::string model_region = "us-east-1";
const std::string model_base = "http://127.0.0.1:4566";

// The plain model: every queue a list in arrival order, every decision a scan.
struct ModelQueue {
    std::string name;
    std::string arn;
    bool fifo = false;
    // The dead-letter queue's name and the receive count from which a message is moved there.
    std::optional<std::pair<std::string, std::uint64_t>> redrive;
    std::int64_t visibility = 30;
    std::vector<Message> messages;
    // Deduplication id to the time of the first send and the reply it got.
    std::map<std::string, std::pair<std::int64_t, json>> dedup;
    // Attempt id to the time of the receive and the ids of the messages it took.
    std::map<std::string, std::pair<std::int64_t, std::vector<std::string>>> attempts;
    std::uint64_t sequence = 0;
};

// Holds the expected state of the queues. The operations return the reply JSON or throw AwsError;
// sweep must run before them with the same time, because send and receive only test whether a
// record is present, not how old it is.
class Model {
  public:
    explicit Model(std::shared_ptr<ids::SequentialIds> ids) : ids_(std::move(ids)) {}

    std::map<std::string, ModelQueue> queues;  // by name

    // What every commit does first: messages past the default retention of four days and
    // records of five minutes or more go.
    void sweep(std::int64_t now) {
        for (auto& [name, queue] : queues) {
            std::erase_if(queue.messages,
                          [&](const Message& message) { return now - message.sent() >= 345600000; });
            std::erase_if(queue.dedup, [&](const auto& entry) { return now - entry.second.first >= 300000; });
            std::erase_if(queue.attempts, [&](const auto& entry) { return now - entry.second.first >= 300000; });
        }
    }

    // A refused or duplicate send ends before the sequence or the id source moves, so it leaves
    // the model unchanged.
    json send(ModelQueue& queue, const json& input, std::int64_t now) {
        const auto body = input["MessageBody"].get<std::string>();
        if (!valid_message_text(body)) {
            throw AwsError("InvalidMessageContents",
                           "Message contains invalid characters or is empty", 400);
        }
        const auto check = routes::sqs::validate_message_attrs(
            input.value("MessageAttributes", json::object()), false);
        std::string dedup_id;
        if (queue.fifo) {
            dedup_id = input.contains("MessageDeduplicationId")
                           ? input["MessageDeduplicationId"].get<std::string>()
                           : sha256(body);
            if (queue.dedup.contains(dedup_id)) return queue.dedup[dedup_id].second;
        }
        ++queue.sequence;
        MessageContent content;
        content.id = ids_->uuid();
        json reply{{"MessageId", content.id}, {"MD5OfMessageBody", md5(body)}};
        if (check.digest) reply["MD5OfMessageAttributes"] = *check.digest;
        if (queue.fifo) {
            content.sequence = std::to_string(queue.sequence);
            reply["SequenceNumber"] = *content.sequence;
            content.dedup = dedup_id;
        }
        content.body = body;
        content.attrs = input.value("MessageAttributes", json::object());
        content.sent = now;
        if (input.contains("MessageGroupId")) content.group = input["MessageGroupId"].get<std::string>();
        Message message;
        message.content = std::make_shared<const MessageContent>(std::move(content));
        // DelaySeconds counts in seconds and the model in milliseconds: a delay of 3 makes the
        // message available at now + 3000.
        message.available = now + input.value("DelaySeconds", 0) * 1000;
        queue.messages.push_back(message);
        if (queue.fifo) queue.dedup[dedup_id] = {now, reply};
        return reply;
    }

    // Works in four steps whose order matters: a known attempt id is answered from its record,
    // then worn-out messages move to the dead-letter queue, then the groups held by messages in
    // flight are collected, and last up to limit messages are taken in arrival order.
    json receive(ModelQueue& queue, const json& input, std::int64_t now) {
        const auto limit = static_cast<std::size_t>(input.value("MaxNumberOfMessages", 1));
        const auto timeout = input.value("VisibilityTimeout", queue.visibility);
        const std::vector<std::string> names{"All"};
        const auto attempt = input.contains("ReceiveRequestAttemptId")
                                 ? std::optional(input["ReceiveRequestAttemptId"].get<std::string>())
                                 : std::nullopt;
        // A retry hands out the same messages under their existing receipts and only restarts
        // their visibility; receive count, first receive time and lease start stay as they were.
        if (attempt && queue.attempts.contains(*attempt)) {
            const auto& ids = queue.attempts[*attempt].second;
            // All ids are checked before any message changes, so a retry refused for one deleted
            // message extends none of the others.
            for (const auto& id : ids) {
                const auto found = std::find_if(queue.messages.begin(), queue.messages.end(),
                                                [&](const Message& m) { return m.id() == id; });
                if (found == queue.messages.end() || !found->receipt) {
                    throw AwsError("InvalidParameterValue",
                                   "Receive attempt was invalidated by deleting or changing a "
                                   "message",
                                   400);
                }
            }
            json views = json::array();
            for (auto& message : queue.messages) {
                if (std::find(ids.begin(), ids.end(), message.id()) == ids.end()) continue;
                message.available = now + timeout * 1000;
                views.push_back(encoded_message(message, names, names));
            }
            // This list may be empty: an attempt that took nothing got an empty object the first
            // time and gets an empty Messages list on its retry.
            return json{{"Messages", views}};
        }
        if (queue.redrive) {
            auto& dead = queues.at(queue.redrive->first);
            std::vector<Message> kept;
            for (auto& message : queue.messages) {
                // With a limit of 3, a message received three times and visible again moves at the
                // next receive of this queue instead of being handed out a fourth time; one still
                // hidden stays.
                if (message.available <= now && message.receives >= queue.redrive->second) {
                    Message moved = message;
                    // The content is shared and const, so the changes are made on a copy that then
                    // replaces it.
                    auto content = *message.content;
                    content.source = queue.arn;
                    // sweep measures retention from the sent time, so a moved FIFO message starts
                    // its retention afresh while a standard one keeps its age.
                    if (queue.fifo) content.sent = now;
                    moved.content = std::make_shared<const MessageContent>(std::move(content));
                    moved.receipt.reset();
                    moved.available = now;
                    moved.receives = 0;
                    moved.first.reset();
                    dead.messages.push_back(moved);
                } else {
                    kept.push_back(message);
                }
            }
            queue.messages = kept;
        }
        std::set<std::string> locked, blocked;
        if (queue.fifo) {
            // Collected before anything is taken, so that one receive can return several messages
            // of the same group, while a group with a message in flight from an earlier receive
            // yields none.
            for (const auto& message : queue.messages) {
                if (message.receipt && message.available > now) locked.insert(message.group().value_or(""));
            }
        }
        json views = json::array();
        std::vector<std::string> taken;
        for (auto& message : queue.messages) {
            if (taken.size() == limit) break;
            const auto group = message.group().value_or("");
            if (queue.fifo && (locked.contains(group) || blocked.contains(group))) continue;
            if (message.available > now) {
                // A message reaching this line in a FIFO queue has no receipt and is merely
                // delayed; it holds back later messages of its group to keep their order.
                if (queue.fifo) blocked.insert(group);
                continue;
            }
            ++message.receives;
            if (!message.first) message.first = now;
            // A fresh receipt replaces the previous one, so an older handle of this message no
            // longer matches in remove or visibility.
            message.receipt = ids_->uuid();
            message.available = now + timeout * 1000;
            message.lease_started = now;
            views.push_back(encoded_message(message, names, names));
            taken.push_back(message.id());
        }
        if (attempt) queue.attempts[*attempt] = {now, taken};
        if (views.empty()) return json::object();
        return json{{"Messages", views}};
    }

    json remove(ModelQueue& queue, const std::string& handle) {
        for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
            // The receipt alone decides: a message whose visibility has run out can still be
            // deleted with its latest handle, and one never received has no receipt to match.
            if (it->receipt == handle) {
                queue.messages.erase(it);
                return json::object();
            }
        }
        throw AwsError("ReceiptHandleIsInvalid", "Receipt handle is invalid or stale", 400);
    }

    json visibility(ModelQueue& queue, const std::string& handle, std::int64_t timeout,
                    std::int64_t now) {
        for (auto& message : queue.messages) {
            if (message.receipt != handle) continue;
            if (message.available <= now) {
                throw AwsError("MessageNotInflight", "Message is no longer in flight", 400);
            }
            // The 12 hours run from the receive, not from now: 43200000 milliseconds after
            // lease_started is the last time allowed, so a message received 10 hours ago can be
            // hidden for at most 2 more.
            if (now + timeout * 1000 - message.lease_started > 43200000) {
                throw AwsError("InvalidParameterValue",
                               "Visibility cannot exceed 12 hours from receipt", 400);
            }
            // A timeout of 0 makes the message visible at once, and a second change right after
            // with the same handle is refused as no longer in flight.
            message.available = now + timeout * 1000;
            for (auto& [name, entry] : queue.attempts) {
                if (std::find(entry.second.begin(), entry.second.end(), message.id()) !=
                    entry.second.end()) {
                    // The text starts with a NUL byte, so its length is given, as the constructor
                    // would otherwise stop there and store an empty string. It takes the place of
                    // the message ids, so a retry finds no such message and is refused.
                    entry.second = {std::string("\0invalidated-attempt", 20)};
                }
            }
            return json::object();
        }
        throw AwsError("ReceiptHandleIsInvalid", "Receipt handle is invalid or stale", 400);
    }

    json counts(const ModelQueue& queue, std::int64_t now) const {
        std::uint64_t visible = 0, hidden = 0, delayed = 0;
        for (const auto& message : queue.messages) {
            if (message.available <= now) {
                // Available messages count as visible even if they still carry a receipt; among
                // the hidden ones the receipt tells in flight from delayed.
                ++visible;
            } else if (message.receipt) {
                ++hidden;
            } else {
                ++delayed;
            }
        }
        return json{{"ApproximateNumberOfMessages", std::to_string(visible)},
                    {"ApproximateNumberOfMessagesDelayed", std::to_string(delayed)},
                    {"ApproximateNumberOfMessagesNotVisible", std::to_string(hidden)}};
    }

    // The members of the stored queue record that the message operations write.
    json document(const ModelQueue& queue) const {
        json messages = json::array();
        for (const auto& message : queue.messages) messages.push_back(to_json(message));
        json dedup = json::object();
        for (const auto& [key, entry] : queue.dedup) dedup[key] = json::array({entry.first, entry.second});
        json attempts = json::object();
        for (const auto& [key, entry] : queue.attempts) {
            attempts[key] = json::array({entry.first, entry.second});
        }
        return json{{"attempts", attempts}, {"dedup", dedup}, {"messages", messages},
                    {"sequence", queue.sequence}};
    }

  private:
    std::shared_ptr<ids::SequentialIds> ids_;
};

// Turns an AwsError into JSON, so that refusals are compared like replies, by code and message but
// not by HTTP status; any other exception escapes and fails the test.
json outcome(const std::function<json()>& action) {
    try {
        return action();
    } catch (const AwsError& error) {
        return json{{"error", error.code + ": " + error.message}};
    }
}

class Differential : public ::testing::TestWithParam<unsigned> {};

TEST_P(Differential, IndexedQueuesAnswerLikeTheirPlainModel) {
    std::mt19937 random(GetParam());
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    auto clock = std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'000)});
    // Each side draws from its own counter, so ids and receipts agree only while both draw them in
    // the same order and number.
    auto service_ids = std::make_shared<ids::SequentialIds>();
    auto model_ids = std::make_shared<ids::SequentialIds>();
    test_support::TempDirectory directory;
    auto store = std::make_shared<clients::catalog::MemorySnapshotStore>();
    auto log = std::make_shared<clients::catalog::ChangeLog>(
        directory.path(), "sqs", "000000000000/sqs", nullptr,
        clients::catalog::ChangeLog::Options{.configuration_delay = std::chrono::hours(1)});
    auto service = std::make_shared<Sqs>("000000000000", clock, service_ids, model_base);
    service->with_store(store, log);
    Model model(model_ids);

    auto url = [](const std::string& name) { return model_base + "/us-east-1/000000000000/" + name; };
    auto make = [&](const std::string& name, json attributes,
                    std::optional<std::pair<std::string, std::uint64_t>> redrive) {
        service_test::execute(*service, model_region, "CreateQueue",
                              {{"QueueName", name}, {"Attributes", attributes}});
        auto& queue = model.queues[name];
        queue.name = name;
        queue.arn = Sqs::arn("000000000000", model_region, name);
        queue.fifo = name.ends_with(".fifo");
        queue.redrive = std::move(redrive);
        // Has to match the VisibilityTimeout attribute passed for each queue below.
        queue.visibility = 5;
    };
    // The dead-letter queues are made before the queues whose policies name them; one policy names
    // its target by URL and the other by ARN.
    make("dead", {{"VisibilityTimeout", "5"}}, std::nullopt);
    make("work", {{"VisibilityTimeout", "5"},
                  {"RedrivePolicy", json{{"deadLetterTargetArn", url("dead")}, {"maxReceiveCount", 3}}.dump()}},
         std::pair{std::string("dead"), std::uint64_t{3}});
    make("dead.fifo", {{"FifoQueue", "true"}, {"VisibilityTimeout", "5"}, {"ContentBasedDeduplication", "true"}},
         std::nullopt);
    make("work.fifo",
         {{"FifoQueue", "true"},
          {"VisibilityTimeout", "5"},
          {"ContentBasedDeduplication", "true"},
          {"RedrivePolicy",
           json{{"deadLetterTargetArn", Sqs::arn("000000000000", model_region, "dead.fifo")},
                {"maxReceiveCount", 2}}
               .dump()}},
         std::pair{std::string("dead.fifo"), std::uint64_t{2}});
    // The ids both sides took for the queues' set-up are the same count: none.
    const std::vector<std::string> names{"work", "dead", "work.fifo", "dead.fifo"};
    // Handles are kept after use, so later picks also meet deleted messages, replaced receipts and
    // handles of other queues; the first entry keeps the list from being empty before the first
    // receive.
    std::vector<std::string> handles{"stale"};
    const std::vector<std::string> groups{"a", "b", "c"};

    for (int step = 0; step < 400; ++step) {
        // One step in four jumps up to 6999 ms, which can pass the 5 second visibility; the others
        // move less than 300 ms. On average 400 steps cover about 395 seconds, so records of five
        // minutes can expire during a run, while the four days of retention are out of reach.
        clock->advance(std::chrono::milliseconds(pick(4) == 0 ? pick(7000) : pick(300)));
        const auto now = clock::millis(clock->now());
        model.sweep(now);
        const auto& name = names[pick(names.size())];
        auto& queue = model.queues[name];
        json input{{"QueueUrl", url(name)}};
        json expected, actual;
        const auto choice = pick(6);
        if (choice <= 1) {
            // Only 8 different bodies go to a FIFO queue, and the deduplication id comes from the
            // body, so repeated sends are frequent.
            input["MessageBody"] = "body " + std::to_string(pick(queue.fifo ? 8 : 1000));
            if (pick(3) == 0) {
                input["MessageAttributes"] = {{"n", {{"DataType", "Number"}, {"StringValue", std::to_string(pick(9))}}}};
            }
            if (queue.fifo) {
                input["MessageGroupId"] = groups[pick(groups.size())];
            } else if (pick(4) == 0) {
                input["DelaySeconds"] = static_cast<int>(pick(4));
            }
            expected = outcome([&] { return model.send(queue, input, now); });
            actual = outcome([&] {
                return service_test::execute(*service, model_region, "SendMessage", input);
            });
        } else if (choice <= 3) {
            input["MaxNumberOfMessages"] = static_cast<int>(1 + pick(10));
            input["AttributeNames"] = {"All"};
            input["MessageAttributeNames"] = {"All"};
            if (pick(3) == 0) input["VisibilityTimeout"] = static_cast<int>(pick(3));
            // Three ids are shared by all attempts, which makes many receives retries of an
            // earlier one.
            if (queue.fifo && pick(3) == 0) input["ReceiveRequestAttemptId"] = "attempt-" + std::to_string(pick(3));
            expected = outcome([&] { return model.receive(queue, input, now); });
            actual = outcome([&] {
                return service_test::execute(*service, model_region, "ReceiveMessage", input);
            });
            if (actual.contains("Messages")) {
                for (const auto& message : actual["Messages"]) handles.push_back(message["ReceiptHandle"]);
            }
        } else if (choice == 4) {
            input["ReceiptHandle"] = handles[pick(handles.size())];
            expected = outcome([&] { return model.remove(queue, input["ReceiptHandle"]); });
            actual = outcome([&] {
                return service_test::execute(*service, model_region, "DeleteMessage", input);
            });
        } else {
            input["ReceiptHandle"] = handles[pick(handles.size())];
            input["VisibilityTimeout"] = static_cast<int>(pick(4));
            expected = outcome([&] { return model.visibility(queue, input["ReceiptHandle"], input["VisibilityTimeout"], now); });
            actual = outcome([&] {
                return service_test::execute(*service, model_region, "ChangeMessageVisibility",
                                             input);
            });
        }
        // Stops at the first difference, since the two states may have parted and later steps
        // would then differ as a consequence.
        ASSERT_EQ(actual, expected) << "step " << step << " on " << name << ": " << input;
        const auto counts = service_test::execute(
            *service, model_region, "GetQueueAttributes",
            {{"QueueUrl", url(name)},
             {"AttributeNames",
              {"ApproximateNumberOfMessages", "ApproximateNumberOfMessagesDelayed",
               "ApproximateNumberOfMessagesNotVisible"}}});
        ASSERT_EQ(counts["Attributes"], model.counts(queue, now)) << "step " << step;
    }
    log->checkpoint();
    const auto document = json::parse(*store->document());
    for (const auto& name : names) {
        const auto& stored = document["queues"]["us-east-1:" + name];
        // Only the members the model keeps are compared; the names are the same as in
        // Model::document.
        json kept{{"attempts", stored["attempts"]}, {"dedup", stored["dedup"]},
                  {"messages", stored["messages"]}, {"sequence", stored["sequence"]}};
        EXPECT_EQ(kept, model.document(model.queues[name])) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace quoravin::services::sqs
