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
        : head_(std::move(head)),
          place_(std::move(place)),
          frame_cost_(frame_cost),
          event_time_ms_(event_time_ms),
          ticket_(ticket),
          changed_state_(changed_state) {}

    const RecordHead& head() const { return head_; }
    std::uint64_t sequence() const { return head_.sequence; }
    const std::string& id() const { return head_.id; }
    const std::string& kind() const { return head_.kind; }
    bool intent() const { return head_.intent; }
    std::int64_t created_ms() const { return head_.created_ms; }
    const std::vector<DeliveryReceipt>& receipts() const { return head_.receipts; }
    // A receipt still due (neither delivered nor dead-lettered).
    bool pending() const;
    // Some sink has not received the record (pending or dead-lettered): it is never evicted.
    bool owed() const;
    // The payload's "eventTime" in milliseconds, when it has one that reads as RFC 3339.
    std::optional<std::int64_t> event_time_ms() const { return event_time_ms_; }
    // The cost (body + 8) of the Put frame that holds the record.
    std::uint32_t frame_cost() const { return frame_cost_; }
    // The write that put the frame in its segment (0: durable when the journal was opened).
    std::uint64_t ticket() const { return ticket_; }
    // The audit record of a call that changed state (see changed_state): history keeps a share
    // for these.
    bool changed_state() const { return changed_state_; }
    const Place& place() const { return place_; }
    // The bytes of the payload's compact JSON text.
    std::size_t payload_bytes() const { return place_.segment ? place_.length : place_.text.size(); }

    // The payload's compact JSON text. Throws AwsError "Audit journal storage failure" when the
    // segment cannot be read.
    std::string payload_text() const;
    // The whole record with its payload parsed.
    RecordPtr record() const;

    // The same record with other receipts (its frame and payload unchanged).
    std::shared_ptr<const StoredRecord> with_receipts(std::vector<DeliveryReceipt> receipts) const;
    // The same record whose frame now lives at `place`, costing `frame_cost`, written by the
    // write `ticket`.
    std::shared_ptr<const StoredRecord> moved(Place place, std::uint32_t frame_cost,
                                              std::uint64_t ticket = 0) const;

private:
    RecordHead head_;
    Place place_;
    std::uint32_t frame_cost_;
    std::optional<std::int64_t> event_time_ms_;
    std::uint64_t ticket_;
    bool changed_state_;
};

using StoredPtr = std::shared_ptr<const StoredRecord>;

// The "eventTime" of an event payload in milliseconds since the epoch, when it reads as RFC 3339.
std::optional<std::int64_t> event_time_ms(const nlohmann::json& payload);
// The same for an "eventTime" text.
std::optional<std::int64_t> event_time_ms(const std::string& event_time);

}  // namespace quoravin::services::observability::journal
