// ReceiveMessage with its redrive and attempt retries, ChangeMessageVisibility, DeleteMessage.
#include <algorithm>

#include "models/error.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/attributes.hpp"
#include "services/sqs/input.hpp"
#include "services/sqs/message_attributes.hpp"
#include "services/sqs/messages.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

// Twelve hours in milliseconds (12 × 3600 × 1000), the unit of `now`. It bounds how far
// visibility_one may push a message's `available` past its lease_started.
constexpr std::int64_t twelve_hours_ms = 43200000;
// Matches no MessageId: the list of an attempt whose messages changed.
const std::string invalidated{"\0invalidated-attempt", 20};

// Shared by visibility_one and delete_one, so a handle that matches no message is answered the
// same way by both.
AwsError stale_handle() {
    return AwsError("ReceiptHandleIsInvalid", "Receipt handle is invalid or stale", 400);
}

// Tells whether one of the requested names covers a message attribute: a wildcard for everything,
// an exact name, or a prefix pattern. No names means no match.
bool selects(const std::vector<std::string>& names, const std::string& attribute) {
    for (const auto& name : names) {
        if (name == "All" || name == ".*" || name == attribute) return true;
        // Only the star is cut off, so the dot stays part of the prefix: "trace.*" tests for
        // "trace.", which takes "trace.id" but neither "trace" nor "tracer".
        if (name.size() > 2 && name.ends_with(".*") &&
            attribute.starts_with(name.substr(0, name.size() - 1))) {
            return true;
        }
    }
    return false;
}

// Moves the worn-out visible messages of `key` to its dead-letter queue.
void redrive_worn(Change& change, const std::string& key, std::int64_t now) {
    const auto& queue = *change.state().queue(key);
    const auto policy = redrive(queue.attrs);
    if (!policy) return;
    // A queue key begins with its region, up to the first colon; the dead-letter queue is looked
    // up in that same region.
    const auto region = key.substr(0, key.find(':'));
    // Named by URL or ARN, as the policy's validation accepted it.
    const auto dead = change.state().key_of(region, policy->first);
    // A policy whose target no longer resolves moves nothing, and the worn-out messages stay in
    // the source queue.
    if (!dead) return;
    change.state().backlog(*dead)->advance(now);
    const bool fifo = is_fifo(queue.name);
    const auto source = queue.arn;
    for (const auto position : change.state().backlog(key)->worn_out(policy->second)) {
        // Looked up afresh on each pass, since the erase and append of earlier passes have changed
        // the state in between. A message whose `available` is still ahead is in somebody's hands
        // and is left for a later receive.
        const auto* current = change.state().backlog(key)->at(position);
        if (current == nullptr || current->available > now) continue;
        // Content and lease start are copied out before the erase, after which `current` must not
        // be used.
        auto content = *current->content;
        const auto lease_started = current->lease_started;
        change.erase(key, position);
        content.source = source;
        if (fifo) content.sent = now;
        // The moved message is a new delivery state: the receive count, first receive time and
        // receipt of the old one are not carried over, while the MessageId stays with the content.
        auto moved = std::make_shared<Message>();
        moved->content = seal(std::move(content));
        moved->available = now;
        moved->lease_started = lease_started;
        change.append(*dead, std::move(moved));
    }
}

// Hands out again the messages an earlier receive recorded under the same attempt id. It checks
// the whole list before it replaces anything, so one missing message refuses the attempt as a
// whole. Receipts and receive counts stay as they were; only the visibility deadline is set anew.
Received retry(Change& change, const std::string& key, const std::vector<std::string>& ids,
               std::int64_t timeout, std::int64_t now) {
    const auto& backlog = *change.state().backlog(key);
    std::vector<Backlog::Position> positions;
    for (const auto& id : ids) {
        const auto position = backlog.position_of(id);
        // Fails for a deleted message, for one that holds no receipt, and for the `invalidated`
        // marker that visibility_one writes into the list.
        if (!position || !backlog.at(*position)->receipt) {
            throw invalid_value("Receive attempt was invalidated by deleting or changing a message");
        }
        positions.push_back(*position);
    }
    // Replies in backlog order, whatever the order of the recorded ids.
    std::sort(positions.begin(), positions.end());
    Received out;
    out.retried = true;
    for (const auto position : positions) {
        auto message = std::make_shared<Message>(*backlog.at(position));
        message->available = now + timeout * 1000;
        // The reply takes its share of the pointer first; the next line moves `message` away and
        // leaves it null.
        out.messages.push_back(message);
        change.replace(key, position, std::move(message));
    }
    return out;
}

}  // namespace

// Builds the reply form of one message. `attributes` picks from the sender's own attributes and
// `system` from the service's; an empty list leaves that part out.
json encoded_message(const Message& message, const std::vector<std::string>& attributes,
                     const std::vector<std::string>& system) {
    json view{{"MessageId", message.id()},
              {"ReceiptHandle", message.receipt ? json(*message.receipt) : json(nullptr)},
              {"MD5OfBody", message.body_md5().empty() ? md5(message.body()) : message.body_md5()},
              {"Body", message.body()}};
    if (!system.empty()) {
        // Every system attribute the message has is gathered first and filtered by name below, so
        // a requested name the message lacks is simply absent from the reply.
        Texts all{{"SenderId", "quoravin"},
                  {"SentTimestamp", std::to_string(message.sent())},
                  {"ApproximateReceiveCount", std::to_string(message.receives)},
                  {"ApproximateFirstReceiveTimestamp",
                   std::to_string(message.first.value_or(message.sent()))}};
        if (message.group()) all["MessageGroupId"] = *message.group();
        if (message.dedup()) all["MessageDeduplicationId"] = *message.dedup();
        if (message.sequence()) all["SequenceNumber"] = *message.sequence();
        if (message.source()) all["DeadLetterQueueSourceArn"] = *message.source();
        const auto& stored = message.system();
        if (stored.is_object()) {
            const auto trace = stored.find("AWSTraceHeader");
            if (trace != stored.end() && trace->is_object()) {
                const auto value = trace->find("StringValue");
                if (value != trace->end() && value->is_string()) {
                    all["AWSTraceHeader"] = value->get<std::string>();
                }
            }
        }
        // System names match exactly or through "All"; the prefix patterns of selects() do not
        // apply here.
        const bool every = std::find(system.begin(), system.end(), "All") != system.end();
        json chosen = json::object();
        for (const auto& [name, text] : all) {
            if (every || std::find(system.begin(), system.end(), name) != system.end()) {
                chosen[name] = text;
            }
        }
        if (!chosen.empty()) view["Attributes"] = std::move(chosen);
    }
    const auto& stored = message.attrs();
    if (!attributes.empty() && stored.is_object()) {
        json chosen = json::object();
        for (const auto& [name, value] : stored.items()) {
            if (selects(attributes, name)) chosen[name] = value;
        }
        if (!chosen.empty()) {
            // The stored digest covers the full attribute set, so it serves only when nothing was
            // filtered out. With 2 of 3 attributes chosen, the digest is computed over those 2, to
            // match what the caller receives.
            if (chosen.size() == stored.size() && !message.attrs_md5().empty()) {
                view["MD5OfMessageAttributes"] = message.attrs_md5();
            } else if (const auto digest = attributes_digest(chosen)) {
                view["MD5OfMessageAttributes"] = *digest;
            }
            view["MessageAttributes"] = std::move(chosen);
        }
    }
    return view;
}

json Received::reply() const {
    // An empty ordinary receive answers {}, while a retried attempt that had taken nothing answers
    // with an empty Messages list.
    if (messages.empty() && !retried) return json::object();
    json views = json::array();
    for (const auto& message : messages) {
        views.push_back(encoded_message(*message, attributes, system));
    }
    return json{{"Messages", std::move(views)}};
}

json receive(Change& change, const Identity& identity, const std::string& key,
             const ReceiveMessage& input, std::int64_t now) {
    return receive_messages(change, identity, key, input, now).reply();
}

// Chooses and leases the messages but leaves encoding to Received::reply(), so a caller can do
// that work later. The inputs are read in a fixed order, because reading a refused member throws
// and the first one read decides the error.
Received receive_messages(Change& change, const Identity& identity, const std::string& key,
                          const ReceiveMessage& input, std::int64_t now) {
    const auto& queue = *change.state().queue(key);
    const auto limit = *input.max_number_of_messages;
    const auto timeout =
        input.visibility_timeout->value_or(attr_int(queue.attrs, "VisibilityTimeout"));
    // The wait is the endpoint's; a bad one is refused here, in its turn, all the same.
    static_cast<void>(*input.wait_time_seconds);
    auto attributes = *input.message_attribute_names;
    auto system = *input.message_system_attribute_names;
    // AttributeNames selects system attributes too, so both lists are merged into one.
    for (const auto& name : *input.attribute_names) system.push_back(name);
    const auto& attempt = *input.receive_request_attempt_id;
    const bool fifo = is_fifo(queue.name);
    Received out;
    if (attempt) {
        if (!fifo) throw invalid_value("ReceiveRequestAttemptId requires FIFO");
        const auto& attempts = change.state().backlog(key)->records().attempts();
        // A known attempt is answered before the redrive and the in-flight limit: it hands out
        // messages already leased, so a full queue does not refuse it.
        if (const auto found = attempts.find(*attempt); found != attempts.end()) {
            out = retry(change, key, found->second.second, timeout, now);
            out.attributes = std::move(attributes);
            out.system = std::move(system);
            return out;
        }
    }
    // Runs before the selection, so that a message which has used up its receives goes to the
    // dead-letter queue instead of being handed out once more.
    redrive_worn(change, key, now);
    const auto& backlog = *change.state().backlog(key);
    const auto most = fifo ? max_in_flight_fifo : max_in_flight;
    const auto in_flight = backlog.count(Backlog::Kind::in_flight);
    if (in_flight >= most) {
        throw AwsError("OverLimit",
                       "The queue has the most messages in flight it may (" +
                           std::to_string(most) + ")",
                       403);
    }
    // The check above guarantees in_flight < most, so the unsigned subtraction cannot wrap. With a
    // limit of 10 and room for 3 more in flight, 3 are taken.
    const auto taken = std::min<std::uint64_t>(static_cast<std::uint64_t>(limit), most - in_flight);
    std::vector<std::string> ids;
    for (const auto position : backlog.receivable(static_cast<std::size_t>(taken), now)) {
        const auto& current = *backlog.at(position);
        // A new delivery state of the same content.
        auto message = std::make_shared<Message>();
        message->content = current.content;
        message->receives = current.receives + 1;
        // Set at the first delivery and kept through later ones, unlike the receipt and lease
        // start, which are new each time.
        message->first = current.first ? current.first : now;
        message->receipt = identity.ids->uuid();
        message->available = now + timeout * 1000;
        message->lease_started = now;
        if (attempt) ids.push_back(message->id());
        out.messages.push_back(message);
        change.replace(key, position, std::move(message));
    }
    // Recorded even when nothing was taken; repeating the attempt then gives the same empty
    // result.
    if (attempt) change.set_attempt(key, *attempt, Backlog::AttemptEntry{now, ids});
    out.attributes = std::move(attributes);
    out.system = std::move(system);
    return out;
}

// Moves the deadline of a message in flight, counted from now and not from the old deadline. A
// timeout of 0 makes it visible at once. The receipt is kept, as the new state is a copy of the
// current one.
json visibility_one(Change& change, const std::string& key, const std::string& handle,
                    const Integer& given_timeout, std::int64_t now) {
    const auto timeout = *given_timeout;
    const auto& backlog = *change.state().backlog(key);
    const auto position = backlog.position_of_receipt(handle);
    if (!position) throw stale_handle();
    const auto& current = *backlog.at(*position);
    if (current.available <= now) {
        throw AwsError("MessageNotInflight", "Message is no longer in flight", 400);
    }
    const auto end = now + timeout * 1000;
    // Measured from the receive, not from now. One hour after it, a timeout of 39600 seconds ends
    // exactly at 12 hours and passes; 39601 is refused.
    if (end - current.lease_started > twelve_hours_ms) {
        throw invalid_value("Visibility cannot exceed 12 hours from receipt");
    }
    auto message = std::make_shared<Message>(current);
    message->available = end;
    const auto id = message->id();
    change.replace(key, *position, std::move(message));
    // Each attempt that listed this message gets the marker as its only id, so repeating it is
    // refused by retry(). The attempt's original time is kept.
    for (const auto& name : backlog.records().attempts_listing(id)) {
        const auto time = backlog.records().attempts().at(name).first;
        change.set_attempt(key, name, Backlog::AttemptEntry{time, {invalidated}});
    }
    return json::object();
}

// Deletes by receipt without looking at `available`: a handle still works after its visibility ran
// out, as long as the message holds that receipt. Attempts that list the message need no update,
// since retry() no longer finds its id.
json delete_one(Change& change, const std::string& key, const std::string& handle) {
    if (handle.empty()) {
        throw AwsError("ReceiptHandleIsInvalid", "ReceiptHandle is required", 400);
    }
    const auto position = change.state().backlog(key)->position_of_receipt(handle);
    if (!position) throw stale_handle();
    change.erase(key, *position);
    return json::object();
}

}  // namespace quoravin::services::sqs
