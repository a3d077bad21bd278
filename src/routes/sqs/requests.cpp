/*
 * Decodes the JSON object of a call into the typed request the service takes. `request_of` finds
 * the operation's row in a constant table and runs its decoder, which builds the struct from small
 * readers, one per member. A reader returns either a value or a refusal, so a bad member does not
 * stop the others from being decoded; its refusal stays in its own field. The body is held by a
 * shared pointer because the attribute maps of messages point into it instead of copying it.
 */
#include "routes/sqs/requests.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <type_traits>

#include "models/error.hpp"
#include "models/json/members.hpp"
#include "routes/sqs/message_attributes.hpp"
#include "routes/sqs/operations.hpp"
#include "services/sqs/attributes.hpp"
#include "services/sqs/input.hpp"
#include "services/sqs/records.hpp"

namespace quoravin::routes::sqs {

namespace {

using nlohmann::json;
namespace svc = services::sqs;
using svc::invalid_value;
using Shared = std::shared_ptr<const json>;

constexpr std::size_t max_entries = 10;
// Equal to 1024 * 1024 bytes, summed over the whole batch. A total of exactly this size is
// accepted, since the test is for more than it.
constexpr std::size_t max_batch_bytes = 1048576;

// The result points into `input` and is not a copy, so it must not outlive it. `attribute_map`
// depends on this when it shares the body's ownership.
const json* member(const json& input, std::string_view name) {
    return models::json::member_of(input, name);
}

// The unsigned case has to come first, because nlohmann's is_number_integer() is true for unsigned
// values too. 9223372036854775807 fits, while 9223372036854775808 does not and would turn negative
// when read as signed. A number such as 1.0 is stored as floating point and is refused.
bool fits_int64(const json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return value.is_number_integer();
}

// Absent: "MissingParameter"; not a string: "Expected string".
svc::Text text(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    if (value == nullptr) return svc::Text::refused(AwsError::missing_parameter(name));
    if (!value->is_string()) {
        return svc::Text::refused(AwsError::invalid_parameter(name, "Expected string"));
    }
    return value->get<std::string>();
}

// Absent: nothing; anything but a string (null too): "Expected string".
svc::OptionalText optional_text(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    // An absent member is a success that holds nothing, which differs from a refusal. Callers ask
    // for refusal() first and only then look at the optional.
    if (value == nullptr) return std::optional<std::string>();
    if (!value->is_string()) {
        return svc::OptionalText::refused(AwsError::invalid_parameter(name, "Expected string"));
    }
    return std::optional<std::string>(value->get<std::string>());
}

// Absent: nothing; not a JSON integer fitting 64 signed bits: "Expected integer"; outside
// min..max: "Expected {min}..{max}".
svc::OptionalInteger optional_integer(const json& input, std::string_view name, std::int64_t min,
                                      std::int64_t max) {
    const auto* value = member(input, name);
    if (value == nullptr) return std::optional<std::int64_t>();
    // Must run before the value is read as a signed 64-bit number, or an oversized one could wrap
    // into the accepted range.
    if (!fits_int64(*value)) {
        return svc::OptionalInteger::refused(AwsError::invalid_parameter(name, "Expected integer"));
    }
    const auto number = value->get<std::int64_t>();
    // Both ends are inclusive: with 0..900 for DelaySeconds, 900 is taken and 901 is refused with
    // "Expected 0..900".
    if (number < min || number > max) {
        return svc::OptionalInteger::refused(AwsError::invalid_parameter(
            name, "Expected " + std::to_string(min) + ".." + std::to_string(max)));
    }
    return std::optional<std::int64_t>(number);
}

// As optional_integer, `fallback` when absent.
svc::Integer integer(const json& input, std::string_view name, std::int64_t fallback,
                     std::int64_t min, std::int64_t max) {
    const auto read = optional_integer(input, name, min, max);
    if (const auto* refused = read.refusal()) return svc::Integer::refused(*refused);
    // Reading without a check is right here because the refusal has just been ruled out. The
    // fallback itself is not compared with min and max, so callers must pass one that lies within
    // them.
    return read.unchecked().value_or(fallback);
}

// Absent: empty; "Expected array of strings" / "Expected string".
svc::Names names(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    if (value == nullptr) return std::vector<std::string>();
    if (!value->is_array()) return svc::Names::refused(invalid_value("Expected array of strings"));
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        // One item of another type refuses the whole list. Order and duplicates are kept as given.
        if (!item.is_string()) return svc::Names::refused(invalid_value("Expected string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Absent: empty; "Expected string map" / "Map values must be strings".
svc::TextMap string_map(const json& input, std::string_view name) {
    const auto* value = member(input, name);
    if (value == nullptr) return svc::Texts();
    if (!value->is_object()) return svc::TextMap::refused(invalid_value("Expected string map"));
    svc::Texts out;
    for (const auto& [key, item] : value->items()) {
        // A number or boolean is not converted to text: {"DelaySeconds": 5} is refused,
        // {"DelaySeconds": "5"} is taken.
        if (!item.is_string()) {
            return svc::TextMap::refused(invalid_value("Map values must be strings"));
        }
        out.emplace(key, item.get<std::string>());
    }
    return out;
}

// Absent: an empty map; else the map checked as `validate_message_attrs` checks it, its document
// shared with `owner`, the body it is a member of.
svc::Member<svc::MessageAttributeMap> attribute_map(const Shared& owner, const json& input,
                                                    std::string_view name, bool system) {
    const auto* value = member(input, name);
    if (value == nullptr) return svc::MessageAttributeMap{};
    // The check reports by throwing. Turning an AwsError into a refusal keeps it with this one
    // map, so bad attributes in one batch entry do not abort the decoding of the others.
    // Exceptions of other types pass through.
    try {
        auto check = validate_message_attrs(*value, system);
        // This is shared_ptr's aliasing constructor: it points at `value` but counts as an owner
        // of the whole body, so the map stays readable after the caller drops its pointer. `value`
        // must therefore lie inside the document that `owner` holds.
        return svc::MessageAttributeMap{Shared(owner, value), std::move(check)};
    } catch (const AwsError& error) {
        return svc::Member<svc::MessageAttributeMap>::refused(error);
    }
}

// Absent: "MissingParameter"; not a string: "Expected string"; empty or with characters SQS
// does not take: "InvalidMessageContents".
svc::Text message_body(const json& input) {
    auto body = text(input, "MessageBody");
    // Only a body that was read is tested for its characters, so a missing or non-string body
    // keeps the more exact refusal from `text`.
    if (!body.refusal() && !svc::valid_message_text(*body)) {
        body = svc::Text::refused(AwsError("InvalidMessageContents",
                                           "Message contains invalid characters or is empty", 400));
    }
    return body;
}

// Plain ASCII ranges, so the answer does not depend on the locale and bytes of multi-byte
// characters fail. Empty text passes, which is why both callers test for emptiness themselves.
bool name_characters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// The limit of 80 counts the ".fifo" suffix, whose 5 characters are cut off before the rest is
// checked. "orders.fifo" is checked as "orders"; ".fifo" alone is refused, and so is "a.b.fifo",
// because a dot is not an allowed character in the base.
bool valid_queue_name(std::string_view name) {
    if (name.size() > 80) return false;
    const auto base = svc::is_fifo(name) ? name.substr(0, name.size() - 5) : name;
    return !base.empty() && name_characters(base);
}

// Uses the queue name's character set but allows no suffix, so an Id with a dot such as "a.fifo"
// is refused.
bool valid_entry_id(std::string_view id) {
    return !id.empty() && id.size() <= 80 && name_characters(id);
}

// An absent MaxResults asks for the largest page, 1000; 0 and 1001 are refused.
svc::PageRequest page(const json& input) {
    return {integer(input, "MaxResults", 1000, 1, 1000), optional_text(input, "NextToken")};
}

// A message's members, of `input` (the body `owner` holds, or an entry of its batch).
svc::MessageInput message(const Shared& owner, const json& input) {
    // The fields are filled by position. The last two are both optional texts, so swapping them
    // would still compile. The boolean given to `attribute_map` tells system attributes from the
    // sender's own.
    return {message_body(input),
            optional_integer(input, "DelaySeconds", 0, 900),
            attribute_map(owner, input, "MessageAttributes", false),
            attribute_map(owner, input, "MessageSystemAttributes", true),
            optional_text(input, "MessageDeduplicationId"),
            optional_text(input, "MessageGroupId")};
}

svc::Integer visibility_timeout(const json& input) {
    // The member is required here, unlike in `receive_message`, where it is optional. Absence is
    // refused with the range message before `integer` is called, so the fallback of 0 below is
    // never used.
    if (member(input, "VisibilityTimeout") == nullptr) {
        return svc::Integer::refused(
            AwsError::invalid_parameter("VisibilityTimeout", "Expected 0..43200"));
    }
    return integer(input, "VisibilityTimeout", 0, 0, 43200);
}

// An entry's share of a send batch's payload: body bytes and attribute bytes, as far as they are
// readable; what is wrong with the entry is its own failure, reported when it runs.
std::size_t payload_bytes(const json& entry, const svc::MessageInput& message) {
    std::size_t size = 0;
    // The body is read from the raw entry and not from `message`, because a refused body no longer
    // holds its text. A body with characters SQS does not take thus still adds its bytes to the
    // total. get_ref avoids copying a string that may be large.
    if (const auto* body = member(entry, "MessageBody"); body && body->is_string()) {
        size += body->get_ref<const std::string&>().size();
    }
    // Refused attributes have no size to add. System attributes are left out of the sum: a 5-byte
    // body with 12 bytes of attributes counts as 17, whatever system attributes come with it.
    if (!message.message_attributes.refusal()) size += message.message_attributes->check.size;
    return size;
}

// The entries of a batch, each made by `one` with its Id; the frame's first fault refuses them
// all: no array, none, more than 10, an Id missing, malformed or repeated, a send's payload
// past 1 MiB.
template <class Entry, class One>
svc::Member<std::vector<Entry>> entries(const json& input, One one) {
    // Taken from the entry type at compile time, so that `entry.message` below is compiled for
    // send entries alone.
    constexpr bool sending = std::is_same_v<Entry, svc::SendMessageBatchRequestEntry>;
    using Entries = svc::Member<std::vector<Entry>>;
    const auto* given = member(input, "Entries");
    if (given == nullptr || !given->is_array()) {
        return Entries::refused(invalid_value("Entries is required"));
    }
    if (given->empty()) {
        return Entries::refused(AwsError("EmptyBatchRequest", "A batch cannot be empty", 400));
    }
    // Checked before the loop, so an oversized array is refused without decoding one of its
    // entries.
    if (given->size() > max_entries) {
        return Entries::refused(
            AwsError("TooManyEntriesInBatchRequest", "At most 10 entries are allowed", 400));
    }
    std::vector<Entry> out;
    out.reserve(given->size());
    // Ids are compared exactly, so "a" and "A" are distinct.
    std::set<std::string> seen;
    std::size_t total = 0;
    for (const auto& item : *given) {
        // An Id fault refuses the whole batch, while faults in an entry's other members stay
        // inside the entry that `one` builds. A reply tells its entries apart by Id, so each needs
        // a usable and distinct one.
        const auto id = text(item, "Id");
        if (const auto* refused = id.refusal()) return Entries::refused(*refused);
        if (!valid_entry_id(*id)) {
            return Entries::refused(AwsError("InvalidBatchEntryId", "Invalid batch entry Id", 400));
        }
        if (!seen.insert(*id).second) {
            return Entries::refused(
                AwsError("BatchEntryIdsNotDistinct", "Entry IDs must be distinct", 400));
        }
        auto entry = one(*id, item);
        if constexpr (sending) total += payload_bytes(item, entry.message);
        out.push_back(std::move(entry));
    }
    // Tested after the loop, so a bad Id in a later entry is reported ahead of the size. Two
    // entries of 524288 bytes reach the limit exactly and pass; one byte more refuses the batch.
    if (sending && total > max_batch_bytes) {
        return Entries::refused(
            AwsError("BatchRequestTooLong", "Batch payload exceeds 1 MiB", 400));
    }
    return out;
}

svc::Request create_queue(const Shared& owned) {
    const auto& input = *owned;
    auto name = text(input, "QueueName");
    // A missing or non-string name keeps its own refusal; only a name that was read is held to the
    // naming rule.
    if (!name.refusal() && !valid_queue_name(*name)) {
        name = svc::Text::refused(invalid_value(
            "QueueName must contain 1..80 alphanumeric, hyphen or underscore characters with "
            "optional .fifo"));
    }
    // The tags are read from "tags" here, but from "Tags" in `tag_queue`.
    return svc::CreateQueue{std::move(name), string_map(input, "Attributes"),
                            string_map(input, "tags")};
}

svc::Request get_queue_url(const Shared& owned) {
    const auto& input = *owned;
    return svc::GetQueueUrl{text(input, "QueueName"),
                            optional_text(input, "QueueOwnerAWSAccountId")};
}

svc::Request list_queues(const Shared& owned) {
    const auto& input = *owned;
    return svc::ListQueues{optional_text(input, "QueueNamePrefix"), page(input)};
}

svc::Request list_dead_letter_sources(const Shared& owned) {
    const auto& input = *owned;
    return svc::ListDeadLetterSourceQueues{text(input, "QueueUrl"), page(input)};
}

svc::Request delete_queue(const Shared& owned) {
    const auto& input = *owned;
    return svc::DeleteQueue{text(input, "QueueUrl")};
}

svc::Request get_queue_attributes(const Shared& owned) {
    const auto& input = *owned;
    return svc::GetQueueAttributes{text(input, "QueueUrl"), names(input, "AttributeNames")};
}

svc::Request set_queue_attributes(const Shared& owned) {
    const auto& input = *owned;
    auto attributes = string_map(input, "Attributes");
    // `string_map` gives an empty map for an absent member as well as for {}, so this one test
    // refuses both.
    if (!attributes.refusal() && attributes->empty()) {
        attributes = svc::TextMap::refused(invalid_value("Attributes is required"));
    }
    return svc::SetQueueAttributes{text(input, "QueueUrl"), std::move(attributes)};
}

svc::Request purge_queue(const Shared& owned) {
    const auto& input = *owned;
    return svc::PurgeQueue{text(input, "QueueUrl")};
}

svc::Request tag_queue(const Shared& owned) {
    const auto& input = *owned;
    return svc::TagQueue{text(input, "QueueUrl"), string_map(input, "Tags")};
}

svc::Request untag_queue(const Shared& owned) {
    const auto& input = *owned;
    auto keys = names(input, "TagKeys");
    // As with the attributes above, an absent list and an empty one both arrive here as empty and
    // get the same refusal.
    if (!keys.refusal() && keys->empty()) {
        keys = svc::Names::refused(invalid_value("TagKeys is required"));
    }
    return svc::UntagQueue{text(input, "QueueUrl"), std::move(keys)};
}

svc::Request list_queue_tags(const Shared& owned) {
    const auto& input = *owned;
    return svc::ListQueueTags{text(input, "QueueUrl")};
}

svc::Request add_permission(const Shared& owned) {
    const auto& input = *owned;
    return svc::AddPermission{text(input, "QueueUrl")};
}

svc::Request remove_permission(const Shared& owned) {
    const auto& input = *owned;
    return svc::RemovePermission{text(input, "QueueUrl")};
}

svc::Request send_message(const Shared& owned) {
    const auto& input = *owned;
    return svc::SendMessage{text(input, "QueueUrl"), message(owned, input)};
}

svc::Request send_message_batch(const Shared& owned) {
    const auto& input = *owned;
    return svc::SendMessageBatch{
        text(input, "QueueUrl"),
        entries<svc::SendMessageBatchRequestEntry>(
            input, [&](const std::string& id, const json& entry) {
                // Passes `owned`, the whole body, as owner, since the entry is only a part of it
                // and has no shared pointer of its own. Capturing by reference is fine because
                // `entries` calls this before it returns.
                return svc::SendMessageBatchRequestEntry{id, message(owned, entry)};
            })};
}

svc::Request delete_message_batch(const Shared& owned) {
    const auto& input = *owned;
    return svc::DeleteMessageBatch{
        text(input, "QueueUrl"),
        entries<svc::DeleteMessageBatchRequestEntry>(
            input, [](const std::string& id, const json& entry) {
                // A missing ReceiptHandle is kept in the entry, so the rest of the batch is still
                // decoded.
                return svc::DeleteMessageBatchRequestEntry{id, text(entry, "ReceiptHandle")};
            })};
}

svc::Request change_message_visibility_batch(const Shared& owned) {
    const auto& input = *owned;
    return svc::ChangeMessageVisibilityBatch{
        text(input, "QueueUrl"), entries<svc::ChangeMessageVisibilityBatchRequestEntry>(
                                     input, [](const std::string& id, const json& entry) {
                                         return svc::ChangeMessageVisibilityBatchRequestEntry{
                                             id, text(entry, "ReceiptHandle"),
                                             visibility_timeout(entry)};
                                     })};
}

svc::Request receive_message(const Shared& owned) {
    const auto& input = *owned;
    auto attempt = optional_text(input, "ReceiveRequestAttemptId");
    // An absent token is valid and skips the check. A token that fails it is stored as a refusal,
    // not thrown, so the other members are still decoded.
    if (!attempt.refusal() && attempt->has_value()) {
        try {
            svc::validate_token(**attempt, "ReceiveRequestAttemptId");
        } catch (const AwsError& error) {
            attempt = svc::OptionalText::refused(error);
        }
    }
    // VisibilityTimeout and WaitTimeSeconds stay empty when absent, so the service can tell "not
    // given" from an explicit 0. MaxNumberOfMessages falls back to 1, and 0 or 11 is refused.
    return svc::ReceiveMessage{text(input, "QueueUrl"),
                               integer(input, "MaxNumberOfMessages", 1, 1, 10),
                               optional_integer(input, "VisibilityTimeout", 0, 43200),
                               optional_integer(input, "WaitTimeSeconds", 0, 20),
                               names(input, "MessageAttributeNames"),
                               names(input, "MessageSystemAttributeNames"),
                               names(input, "AttributeNames"),
                               std::move(attempt)};
}

svc::Request delete_message(const Shared& owned) {
    const auto& input = *owned;
    return svc::DeleteMessage{text(input, "QueueUrl"), text(input, "ReceiptHandle")};
}

svc::Request change_message_visibility(const Shared& owned) {
    const auto& input = *owned;
    return svc::ChangeMessageVisibility{text(input, "QueueUrl"), text(input, "ReceiptHandle"),
                                        visibility_timeout(input)};
}

svc::Request start_message_move_task(const Shared& owned) {
    const auto& input = *owned;
    // An absent rate means 500, which is also the highest rate accepted.
    return svc::StartMessageMoveTask{text(input, "SourceArn"),
                                     optional_text(input, "DestinationArn"),
                                     integer(input, "MaxNumberOfMessagesPerSecond", 500, 1, 500)};
}

svc::Request list_message_move_tasks(const Shared& owned) {
    const auto& input = *owned;
    // Does not use `page`: here MaxResults defaults to 1 and stops at 10.
    return svc::ListMessageMoveTasks{text(input, "SourceArn"),
                                     integer(input, "MaxResults", 1, 1, 10)};
}

svc::Request cancel_message_move_task(const Shared& owned) {
    const auto& input = *owned;
    return svc::CancelMessageMoveTask{text(input, "TaskHandle")};
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"CreateQueue", false, create_queue},
    {"GetQueueUrl", true, get_queue_url},
    {"ListQueues", true, list_queues},
    {"ListDeadLetterSourceQueues", true, list_dead_letter_sources},
    {"StartMessageMoveTask", false, start_message_move_task},
    {"ListMessageMoveTasks", true, list_message_move_tasks},
    {"CancelMessageMoveTask", false, cancel_message_move_task},
    {"DeleteQueue", false, delete_queue},
    {"SetQueueAttributes", false, set_queue_attributes},
    {"ReceiveMessage", false, receive_message},
    {"SendMessage", false, send_message},
    {"DeleteMessage", false, delete_message},
    {"ChangeMessageVisibility", false, change_message_visibility},
    {"SendMessageBatch", false, send_message_batch},
    {"DeleteMessageBatch", false, delete_message_batch},
    {"ChangeMessageVisibilityBatch", false, change_message_visibility_batch},
    {"GetQueueAttributes", true, get_queue_attributes},
    {"PurgeQueue", false, purge_queue},
    {"TagQueue", false, tag_queue},
    {"UntagQueue", false, untag_queue},
    {"ListQueueTags", true, list_queue_tags},
    {"AddPermission", false, add_permission},
    {"RemovePermission", false, remove_permission},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

// The row belongs to a constant with static lifetime, so the pointer can be kept.
const Operation* operation_named(std::string_view name) { return operations_table.find(name); }

std::span<const Operation> operation_rows() { return operations_table.rows(); }

svc::Member<svc::Request> request_of(std::string_view operation, const Shared& input) {
    using Decoded = svc::Member<svc::Request>;
    // `input` is dereferenced at once, so it must not be null. The decoders rely on this test to
    // be given an object.
    if (!input->is_object()) {
        return Decoded::refused(
            AwsError("InvalidParameterValue", "Request must be an object", 400));
    }
    const auto* row = operation_named(operation);
    // A name SQS does not serve is refused as it stands, before any of its parameters is read.
    if (row == nullptr) return Decoded::refused(AwsError::unsupported_operation("sqs", operation));
    // Success here means that the operation was recognised, not that its members are good: their
    // refusals are still inside the request.
    return row->handler(input);
}

}  // namespace quoravin::routes::sqs
