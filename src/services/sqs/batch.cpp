// The batch frame of SendMessageBatch, DeleteMessageBatch and ChangeMessageVisibilityBatch.
#include "models/error.hpp"
#include "services/sqs/messages.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

// Runs `one` on each entry of `entries` (the frame's refusal, when decoding met one, first):
// each entry all-or-nothing, its failure reported in the reply beside the others' successes.
template <class Entry, class One>
json each_entry(Change& change, const Member<std::vector<Entry>>& entries, One one) {
    json successful = json::array();
    json failed = json::array();
    const auto& all = *entries;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Taken anew for each entry, so undoing a failure goes back only to where this entry
        // began. If entry 2 of 3 fails, the writes of entry 1 stay and entry 3 still runs.
        const auto point = change.savepoint();
        try {
            json reply = one(i, all[i]);
            // Set on the reply after the call returns, so the callbacks need not know the entry's
            // Id.
            reply["Id"] = all[i].id;
            successful.push_back(std::move(reply));
        } catch (const AwsError& error) {
            // Only an AwsError becomes an entry's failure. Any other exception leaves the loop
            // with this entry's writes still in the change, for the caller to take back.
            change.rollback_to(point);
            failed.push_back(json{{"Code", error.code},
                                  {"Id", all[i].id},
                                  {"Message", error.message},
                                  {"SenderFault", true}});
        }
    }
    // Both arrays are present even when empty: a batch without failures answers "Failed":[].
    return json{{"Failed", std::move(failed)}, {"Successful", std::move(successful)}};
}

}  // namespace

json batch(Change& change, const Identity& identity, const std::string& key,
           const SendMessageBatch& input, std::int64_t now, std::vector<SendInput>* prepared) {
    const auto count = input.entries.unchecked().size();
    // The prepared inputs are matched to entries by index, so they are used only when there is one
    // per entry. With 3 prepared for 4 entries, index 3 would read past the end; instead every
    // entry passes null to send_one.
    if (prepared != nullptr && prepared->size() != count) prepared = nullptr;
    return each_entry(change, input.entries,
                      [&](std::size_t i, const SendMessageBatchRequestEntry& entry) {
                          return send_one(change, identity, key, entry.message, now,
                                          prepared ? &(*prepared)[i] : nullptr);
                      });
}

json batch(Change& change, const std::string& key, const DeleteMessageBatch& input) {
    return each_entry(change, input.entries,
                      [&](std::size_t, const DeleteMessageBatchRequestEntry& entry) {
                          // The handle is dereferenced inside the callback, so an AwsError raised
                          // by that fails this entry alone and not the batch.
                          return delete_one(change, key, *entry.receipt_handle);
                      });
}

json batch(Change& change, const std::string& key, const ChangeMessageVisibilityBatch& input,
           std::int64_t now) {
    return each_entry(change, input.entries,
                      [&](std::size_t, const ChangeMessageVisibilityBatchRequestEntry& entry) {
                          return visibility_one(change, key, *entry.receipt_handle,
                                                entry.visibility_timeout, now);
                      });
}

}  // namespace quoravin::services::sqs
