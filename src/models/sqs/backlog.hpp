// Backlog: the messages of one queue in order of arrival, with the queue's sequence counter and
// its FIFO deduplication and receive-attempt records, indexed so that every message operation
// costs O(log n) in the queue's depth: by id, by receipt, visible messages in order, visible
// messages by receive count (redrive), hidden messages by the instant they become visible, and
// per FIFO group its messages, its in-flight count and whether its head can be taken.
// Owned by the State under the SQS state lock; not shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/sqs/fifo_records.hpp"

namespace quoravin::models::sqs {

struct Message;
using MessagePtr = std::shared_ptr<const Message>;

class Backlog {
  public:
    // The place of a message in arrival order; later arrivals have larger positions.
    using Position = std::uint64_t;
    using DedupEntry = FifoRecords::DedupEntry;
    using AttemptEntry = FifoRecords::AttemptEntry;

    // How a message stands against the latest time seen (`advance`).
    enum class Kind { visible, in_flight, delayed };

    struct Slot {
        MessagePtr message;
        Kind kind = Kind::visible;
        std::size_t bytes = 0;  // what the message takes in the document
        // The change-log record that last wrote the message; 0 when it came from the document
        // or the replay, which are durable.
        std::uint64_t logged = 0;
    };

    // Groups are indexed only on a FIFO queue.
    explicit Backlog(bool fifo = false) : fifo_(fifo) {}
    // The indexes refer into the stored messages: a backlog moves, and copies only through
    // `contents`.
    Backlog(Backlog&&) = default;
    Backlog& operator=(Backlog&&) = default;
    Backlog(const Backlog&) = delete;
    Backlog& operator=(const Backlog&) = delete;

    std::uint64_t sequence = 0;
    // The queue's deduplication and receive-attempt records (fifo_records.hpp).
    FifoRecords& records() { return records_; }
    const FifoRecords& records() const { return records_; }
    bool fifo() const { return fifo_; }

    // The messages and records alone, without the indexes: what a checkpoint writes, copied
    // under the lock in a fraction of a full copy. Not for operations.
    Backlog contents() const;

    const std::map<Position, Slot>& messages() const { return slots_; }
    std::size_t size() const { return slots_.size(); }
    const Message* at(Position position) const;
    std::optional<Position> position_of(const std::string& id) const;
    // The first message in arrival order whose receipt is `handle`.
    std::optional<Position> position_of_receipt(const std::string& handle) const;

    // Adds at the end; a message with the id of a stored one replaces it in place instead.
    Position put(MessagePtr message);
    // Answers the message stored there before and the record that wrote it.
    std::pair<MessagePtr, std::uint64_t> replace(Position position, MessagePtr message);
    MessagePtr erase(Position position);
    // Puts a message back at the place it had (undo).
    void insert(Position position, MessagePtr message);
    // Sets the record that last wrote the message at `position`, if one is stored there.
    void set_logged(Position position, std::uint64_t logged);

    // Moves the messages whose time has come from hidden to visible. Times earlier than one
    // already seen change nothing.
    void advance(std::int64_t now);

    std::uint64_t count(Kind kind) const { return counts_[static_cast<int>(kind)]; }
    // Up to `limit` receivable messages in arrival order: on a standard queue every visible one;
    // on a FIFO queue the visible prefix of each group that has nothing in flight.
    std::vector<Position> receivable(std::size_t limit, std::int64_t now) const;
    // Visible messages received at least `receives` times, in arrival order.
    std::vector<Position> worn_out(std::uint64_t receives) const;
    // The earliest instant a hidden message becomes visible.
    std::optional<std::int64_t> next_visible() const;

    // Messages sent at or before `limit`, in arrival order.
    std::vector<Position> sent_by(std::int64_t limit) const;
    // The earliest instant something of the queue expires: a message `retention_ms` after it
    // was sent, a record `record_ms` after it was made.
    std::optional<std::int64_t> next_expiry(std::int64_t retention_ms,
                                            std::int64_t record_ms) const;

    // The bytes the messages and records take in the document, a little over rather than under.
    std::size_t bytes() const { return bytes_ + records_.bytes(); }

  private:
    struct Group {
        std::set<Position> positions;
        std::size_t in_flight = 0;
        std::optional<Position> listed;  // its head, while in `heads_`
    };

    Kind kind_of(const Message& message) const;
    void index(Position position, Slot& slot);
    void unindex(Position position, const Slot& slot);
    // The indexes of what the message was sent with (id, send time, group member), and those
    // of its delivery state, which alone change while its content stays.
    void index_content(Position position, const Message& message);
    void unindex_content(Position position, const Message& message);
    void index_delivery(Position position, Slot& slot);
    void unindex_delivery(Position position, const Slot& slot);
    void refresh(const std::string& group);
    static const std::string& group_of(const Message& message);

    bool fifo_;
    FifoRecords records_;
    std::map<Position, Slot> slots_;
    Position next_ = 0;
    std::int64_t watermark_ = 0;
    // Keyed by the texts of the stored messages: each key is the id (receipt) of the message
    // stored at the position it maps to.
    std::unordered_map<std::string_view, Position> by_id_;
    std::unordered_multimap<std::string_view, Position> by_receipt_;
    std::set<Position> visible_;
    std::set<std::pair<std::uint64_t, Position>> visible_receives_;
    std::set<std::pair<std::int64_t, Position>> hidden_;
    std::set<std::pair<std::int64_t, Position>> by_sent_;
    std::unordered_map<std::string, Group> groups_;
    std::set<Position> heads_;  // heads of the groups that can be taken from
    std::uint64_t counts_[3] = {0, 0, 0};
    std::size_t bytes_ = 0;
};

}  // namespace quoravin::models::sqs
