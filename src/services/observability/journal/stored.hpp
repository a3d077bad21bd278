// A record as the journal keeps it: its members in memory and its payload once, as the compact
// JSON text of its Put frame, read from the segment that holds the frame (a memory journal, or a
// frame written in another layout, keeps the text in memory instead). Immutable and shared
// between the journal and its readers; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clients/catalog/journal_files.hpp"
#include "services/observability/journal/record.hpp"

namespace quoravin::services::observability::journal {

using FileLayer = clients::catalog::JournalFiles;
using Segment = clients::catalog::JournalSegment;
using SegmentPtr = clients::catalog::JournalSegmentPtr;

class StoredRecord {
public:
    // Where the payload text is.
    struct Place {
        SegmentPtr segment;  // null: `text` holds the payload
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::string text;
    };

    StoredRecord(RecordHead head, Place place, std::uint32_t frame_cost,
                 std::optional<std::int64_t> event_time_ms, std::uint64_t ticket,
                 bool changed_state = false)
        : core_(std::make_shared<const Core>(Core{head.sequence, std::move(head.id),
                                                  head.created_ms, std::move(head.kind),
                                                  head.intent, std::move(place), frame_cost,
                                                  event_time_ms, ticket, changed_state})),
          receipts_(std::move(head.receipts)) {}

    // The record's head (a copy, receipts included).
    RecordHead head() const;
    std::uint64_t sequence() const { return core_->sequence; }
    const std::string& id() const { return core_->id; }
    const std::string& kind() const { return core_->kind; }
    bool intent() const { return core_->intent; }
    std::int64_t created_ms() const { return core_->created_ms; }
    const std::vector<DeliveryReceipt>& receipts() const { return receipts_; }
    // A receipt still due (neither delivered nor dead-lettered).
    bool pending() const;
    // Some sink has not received the record (pending or dead-lettered): it is never evicted.
    bool owed() const;
    // The payload's "eventTime" in milliseconds, when it has one that reads as RFC 3339.
    std::optional<std::int64_t> event_time_ms() const { return core_->event_time_ms; }
    // The cost (body + 8) of the Put frame that holds the record.
    std::uint32_t frame_cost() const { return core_->frame_cost; }
    // The write that put the frame in its segment (0: durable when the journal was opened).
    std::uint64_t ticket() const { return core_->ticket; }
    // The audit record of a call that changed state (see changed_state): history keeps a share
    // for these.
    bool changed_state() const { return core_->changed_state; }
    const Place& place() const { return core_->place; }
    // The bytes of the payload's compact JSON text.
    std::size_t payload_bytes() const {
        return core_->place.segment ? core_->place.length : core_->place.text.size();
    }

    // The payload's compact JSON text. Throws AwsError "Audit journal storage failure" when the
    // segment cannot be read.
    std::string payload_text() const;
    // The whole record with its payload parsed.
    RecordPtr record() const;

    // Whether `other` is this record or a version of it with other receipts: the same frame
    // and payload.
    bool shares_frame(const StoredRecord& other) const { return core_ == other.core_; }
    // The same record with other receipts (its frame and payload unchanged, and shared).
    std::shared_ptr<const StoredRecord> with_receipts(std::vector<DeliveryReceipt> receipts) const;
    // The same record whose frame now lives at `place`, costing `frame_cost`, written by the
    // write `ticket`.
    std::shared_ptr<const StoredRecord> moved(Place place, std::uint32_t frame_cost,
                                              std::uint64_t ticket = 0) const;

    // What every version of the record shares: a receipt changes only the receipts.
    struct Core {
        std::uint64_t sequence;
        std::string id;
        std::int64_t created_ms;
        std::string kind;
        bool intent;
        Place place;
        std::uint32_t frame_cost;
        std::optional<std::int64_t> event_time_ms;
        std::uint64_t ticket;
        bool changed_state;
    };
    StoredRecord(std::shared_ptr<const Core> core, std::vector<DeliveryReceipt> receipts)
        : core_(std::move(core)), receipts_(std::move(receipts)) {}

private:
    std::shared_ptr<const Core> core_;
    std::vector<DeliveryReceipt> receipts_;
};

using StoredPtr = std::shared_ptr<const StoredRecord>;

// The "eventTime" of an event payload in milliseconds since the epoch, when it reads as RFC 3339.
std::optional<std::int64_t> event_time_ms(const nlohmann::json& payload);
// The same for an "eventTime" text.
std::optional<std::int64_t> event_time_ms(const std::string& event_time);

}  // namespace quoravin::services::observability::journal
