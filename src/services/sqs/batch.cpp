// The batch frame of SendMessageBatch, DeleteMessageBatch and ChangeMessageVisibilityBatch.
#include <set>

#include "models/error.hpp"
#include "services/sqs/input.hpp"
#include "services/sqs/message_attributes.hpp"
#include "services/sqs/messages.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

constexpr std::size_t max_entries = 10;
constexpr std::size_t max_batch_bytes = 1048576;

bool valid_entry_id(std::string_view id) {
    if (id.empty() || id.size() > 80) return false;
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// An entry's share of the batch payload: body bytes and attribute bytes, as far as they are
// readable; what is wrong with the entry is its own failure, reported when it runs.
std::size_t payload_bytes(const json& entry) {
    std::size_t size = 0;
    if (const auto* body = member(entry, "MessageBody"); body && body->is_string()) {
        size += body->get_ref<const std::string&>().size();
    }
    if (const auto* attributes = member(entry, "MessageAttributes")) {
        try {
            size += validate_message_attrs(*attributes, false).size;
        } catch (const AwsError&) {
        }
    }
    return size;
}

}  // namespace

json batch(Change& change, const Identity& identity, const std::string& key,
           std::string_view operation, const json& input, std::int64_t now,
           std::vector<SendInput>* prepared) {
    const auto* entries = member(input, "Entries");
    if (entries == nullptr || !entries->is_array()) throw invalid_value("Entries is required");
    if (entries->empty()) throw AwsError("EmptyBatchRequest", "A batch cannot be empty", 400);
    if (entries->size() > max_entries) {
        throw AwsError("TooManyEntriesInBatchRequest", "At most 10 entries are allowed", 400);
    }
    const bool sending = operation == "SendMessageBatch";
    std::vector<std::string> ids;
    std::set<std::string> seen;
    std::size_t total = 0;
    for (const auto& entry : *entries) {
        auto id = required(entry, "Id");
        if (!valid_entry_id(id)) throw AwsError("InvalidBatchEntryId", "Invalid batch entry Id", 400);
        if (!seen.insert(id).second) {
            throw AwsError("BatchEntryIdsNotDistinct", "Entry IDs must be distinct", 400);
        }
        if (sending) total += payload_bytes(entry);
        ids.push_back(std::move(id));
    }
    if (sending && total > max_batch_bytes) {
        throw AwsError("BatchRequestTooLong", "Batch payload exceeds 1 MiB", 400);
    }
    json successful = json::array();
    json failed = json::array();
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const auto& entry = (*entries)[i];
        const auto point = change.savepoint();
        try {
            json reply;
            if (operation == "DeleteMessageBatch") {
                reply = delete_one(change, key, required(entry, "ReceiptHandle"));
            } else if (sending) {
                reply = send_one(
                    change, identity, key, entry, now,
                    prepared && prepared->size() == entries->size() ? &(*prepared)[i] : nullptr);
            } else {
                reply = visibility_one(change, key, entry, now);
            }
            reply["Id"] = ids[i];
            successful.push_back(std::move(reply));
        } catch (const AwsError& error) {
            change.rollback_to(point);
            failed.push_back(json{{"Code", error.code},
                                  {"Id", ids[i]},
                                  {"Message", error.message},
                                  {"SenderFault", true}});
        }
    }
    return json{{"Failed", std::move(failed)}, {"Successful", std::move(successful)}};
}

}  // namespace quoravin::services::sqs
