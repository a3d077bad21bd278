/*
 * Keeps a queue's messages in a map by position and mirrors them in secondary indexes. Each change
 * takes the message out of the indexes, alters its slot and indexes it again; the work is split
 * into a content half and a delivery half, so a new delivery state touches only the second.
 * Visibility is judged against watermark_, so advance has to run before the counts and queries
 * reflect a new time. On a FIFO queue refresh decides after each such step whether a group's head
 * may be taken.
 */
#include "models/sqs/backlog.hpp"

#include <algorithm>

#include "models/sqs/message.hpp"

namespace quoravin::models::sqs {

// Messages without a group share the empty name. The string is static because callers keep the
// returned reference.
const std::string& Backlog::group_of(const Message& message) {
    static const std::string none;
    return message.group() ? *message.group() : none;
}

const Message* Backlog::at(Position position) const {
    const auto found = slots_.find(position);
    return found == slots_.end() ? nullptr : found->second.message.get();
}

std::optional<Backlog::Position> Backlog::position_of(const std::string& id) const {
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) return std::nullopt;
    return found->second;
}

// Equal keys in the multimap have no useful order, so all matches are scanned for the smallest
// position.
std::optional<Backlog::Position> Backlog::position_of_receipt(const std::string& handle) const {
    const auto [first, last] = by_receipt_.equal_range(handle);
    std::optional<Position> out;
    for (auto it = first; it != last; ++it) {
        if (!out || it->second < *out) out = it->second;
    }
    return out;
}

// Time decides first, so a receipt left from an expired lease does not count. With the watermark
// at 1000, a message available at 1000 is visible; one available at 1500 is in flight if it has a
// receipt and delayed if not.
Backlog::Kind Backlog::kind_of(const Message& message) const {
    if (message.available <= watermark_) return Kind::visible;
    return message.receipt ? Kind::in_flight : Kind::delayed;
}

void Backlog::index(Position position, Slot& slot) {
    index_content(position, *slot.message);
    index_delivery(position, slot);
}

void Backlog::unindex(Position position, const Slot& slot) {
    unindex_delivery(position, slot);
    unindex_content(position, *slot.message);
}

void Backlog::index_content(Position position, const Message& message) {
    // The key is the text of the message indexed last, which is stored as long as it is.
    const std::string_view id = message.id();
    // Assigning to the entry found would keep its old key, a view into another message's text that
    // may be freed first. Erasing it lets the new entry view the new text.
    if (const auto found = by_id_.find(id); found != by_id_.end()) by_id_.erase(found);
    by_id_.emplace(id, position);
    by_sent_.emplace_hint(by_sent_.end(), message.sent(), position);
    if (fifo_) groups_[group_of(message)].positions.insert(position);
}

void Backlog::unindex_content(Position position, const Message& message) {
    // Another position may have taken over this id since; its entry must stay.
    if (const auto found = by_id_.find(message.id());
        found != by_id_.end() && found->second == position) {
        by_id_.erase(found);
    }
    by_sent_.erase({message.sent(), position});
    if (fifo_) {
        const auto& name = group_of(message);
        groups_[name].positions.erase(position);
        refresh(name);
    }
}

void Backlog::index_delivery(Position position, Slot& slot) {
    const auto& message = *slot.message;
    // The kind is stored, not worked out again on removal: the watermark may have moved by then,
    // and unindex_delivery must look in the set the message was put in.
    slot.kind = kind_of(message);
    if (message.receipt) by_receipt_.emplace(*message.receipt, position);
    if (slot.kind == Kind::visible) {
        visible_.emplace_hint(visible_.end(), position);
        visible_receives_.emplace(message.receives, position);
    } else {
        hidden_.emplace_hint(hidden_.end(), message.available, position);
    }
    ++counts_[static_cast<int>(slot.kind)];
    slot.bytes = json_bytes(message) + 1;
    bytes_ += slot.bytes;
    if (fifo_) {
        const auto& name = group_of(message);
        auto& group = groups_[name];
        if (slot.kind == Kind::in_flight) ++group.in_flight;
        refresh(name);
    }
}

// Finds the entries by the message's old values, so it has to run before the slot gets a new
// message.
void Backlog::unindex_delivery(Position position, const Slot& slot) {
    const auto& message = *slot.message;
    if (message.receipt) {
        auto [first, last] = by_receipt_.equal_range(*message.receipt);
        for (auto it = first; it != last; ++it) {
            // Several messages may carry the same receipt, so only the entry of this position
            // goes.
            if (it->second == position) {
                by_receipt_.erase(it);
                break;
            }
        }
    }
    if (slot.kind == Kind::visible) {
        visible_.erase(position);
        visible_receives_.erase({message.receives, position});
    } else {
        hidden_.erase({message.available, position});
    }
    --counts_[static_cast<int>(slot.kind)];
    bytes_ -= slot.bytes;
    if (fifo_) {
        const auto& name = group_of(message);
        auto& group = groups_[name];
        if (slot.kind == Kind::in_flight) --group.in_flight;
        refresh(name);
    }
}

// Works the group's listing out afresh, so it may be called after any change, but the head must
// still be in slots_. Take a group of 3, 5 and 8 with 3 in flight: nothing is listed. Once 3 is
// erased, the in-flight count is 0 and 5, if visible, is listed.
void Backlog::refresh(const std::string& name) {
    const auto found = groups_.find(name);
    if (found == groups_.end()) return;
    auto& group = found->second;
    if (group.listed) heads_.erase(*group.listed);
    group.listed.reset();
    if (group.positions.empty()) {
        groups_.erase(found);
        return;
    }
    const auto head = *group.positions.begin();
    if (group.in_flight == 0 && slots_.at(head).kind == Kind::visible) {
        heads_.insert(head);
        group.listed = head;
    }
}

// A message whose id is already stored keeps its old position and so its place in the order.
Backlog::Position Backlog::put(MessagePtr message) {
    if (const auto found = by_id_.find(message->id()); found != by_id_.end()) {
        const auto position = found->second;
        replace(position, std::move(message));
        return position;
    }
    const auto position = next_++;
    insert(position, std::move(message));
    return position;
}

// Throws std::out_of_range when nothing is stored at the position. The slot's logged value is left
// as it was, for the caller to update with set_logged.
std::pair<MessagePtr, std::uint64_t> Backlog::replace(Position position, MessagePtr message) {
    auto& slot = slots_.at(position);
    // A new delivery state of the same content leaves the content's indexes as they are.
    const bool same = slot.message->content == message->content;
    if (same) {
        unindex_delivery(position, slot);
    } else {
        unindex(position, slot);
    }
    auto previous = std::exchange(slot.message, std::move(message));
    if (same) {
        index_delivery(position, slot);
    } else {
        index(position, slot);
    }
    return {std::move(previous), slot.logged};
}

MessagePtr Backlog::erase(Position position) {
    auto found = slots_.find(position);
    if (found == slots_.end()) return nullptr;
    // The slot left in the map has lost its message but still has its kind, which refresh reads
    // while the position is in its group.
    auto slot = std::move(found->second);
    // Unindexed while still stored, so the group sees its head go.
    unindex(position, slot);
    slots_.erase(found);
    if (fifo_) refresh(group_of(*slot.message));
    return std::move(slot.message);
}

// With 4 and 9 stored, inserting 6 finds 9 as the hint and lands between them, and next_ stays 10.
// A position at or past next_ moves next_ beyond it, so later arrivals still sort last.
void Backlog::insert(Position position, MessagePtr message) {
    if (position >= next_) next_ = position + 1;
    auto hint = slots_.end();
    if (!slots_.empty() && slots_.rbegin()->first >= position) {
        hint = slots_.lower_bound(position);
        if (hint != slots_.end() && hint->first == position) {
            replace(position, std::move(message));
            return;
        }
    }
    // Stored before it is indexed, because refresh looks the head up in slots_. The kind given
    // here is a placeholder that index_delivery overwrites.
    auto& slot =
        slots_.emplace_hint(hint, position, Slot{std::move(message), Kind::visible})->second;
    index(position, slot);
}

void Backlog::set_logged(Position position, std::uint64_t logged) {
    if (const auto found = slots_.find(position); found != slots_.end()) {
        found->second.logged = logged;
    }
}

void Backlog::advance(std::int64_t now) {
    if (now <= watermark_) return;
    // Must be set before the loop: against the old watermark kind_of would put each message back
    // into hidden_, and the loop would not end.
    watermark_ = now;
    while (!hidden_.empty() && hidden_.begin()->first <= now) {
        const auto position = hidden_.begin()->second;
        auto& slot = slots_.at(position);
        unindex_delivery(position, slot);
        index_delivery(position, slot);
    }
}

std::vector<Backlog::Position> Backlog::receivable(std::size_t limit, std::int64_t now) const {
    std::vector<Position> out;
    if (!fifo_) {
        for (auto it = visible_.begin(); it != visible_.end() && out.size() < limit; ++it) {
            // The watermark may be ahead of the caller's time, so a message listed as visible can
            // still be too early for it.
            if (slots_.at(*it).message->available <= now) out.push_back(*it);
        }
        return out;
    }
    // The heads of the groups that can be taken from, merged in arrival order with the next
    // visible message of each group already taken from.
    std::set<Position> frontier;
    auto head = heads_.begin();
    while (out.size() < limit) {
        const bool from_heads =
            head != heads_.end() && (frontier.empty() || *head < *frontier.begin());
        if (!from_heads && frontier.empty()) break;
        Position position;
        if (from_heads) {
            position = *head++;
        } else {
            position = *frontier.begin();
            frontier.erase(frontier.begin());
        }
        const auto& message = *slots_.at(position).message;
        // Skipping without adding a successor ends this group's run, so no later message overtakes
        // the one held back.
        if (message.available > now) continue;
        out.push_back(position);
        const auto& group = groups_.at(group_of(message)).positions;
        const auto next = group.upper_bound(position);
        if (next != group.end() && slots_.at(*next).kind == Kind::visible) frontier.insert(*next);
    }
    return out;
}

std::vector<Backlog::Position> Backlog::worn_out(std::uint64_t receives) const {
    std::vector<Position> out;
    for (auto it = visible_receives_.lower_bound({receives, 0}); it != visible_receives_.end();
         ++it) {
        out.push_back(it->second);
    }
    // The index runs by receive count first. For a threshold of 3, the pairs (3, 9) and (5, 2)
    // come out as 9, 2 and are sorted to 2, 9.
    std::sort(out.begin(), out.end());
    return out;
}

Backlog Backlog::contents() const {
    Backlog out(fifo_);
    out.sequence = sequence;
    out.records_ = records_.contents();
    // Copies shared pointers rather than message texts.
    out.slots_ = slots_;
    out.next_ = next_;
    out.bytes_ = bytes_;
    return out;
}

std::optional<std::int64_t> Backlog::next_visible() const {
    if (hidden_.empty()) return std::nullopt;
    return hidden_.begin()->first;
}

std::vector<Backlog::Position> Backlog::sent_by(std::int64_t limit) const {
    std::vector<Position> out;
    for (auto it = by_sent_.begin(); it != by_sent_.end() && it->first <= limit; ++it) {
        out.push_back(it->second);
    }
    // The index runs by send time, which need not agree with arrival order.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::int64_t> Backlog::next_expiry(std::int64_t retention_ms,
                                                 std::int64_t record_ms) const {
    std::optional<std::int64_t> out;
    const auto consider = [&](std::int64_t due) {
        if (!out || due < *out) out = due;
    };
    if (!by_sent_.empty()) consider(by_sent_.begin()->first + retention_ms);
    if (const auto due = records_.next_expiry(record_ms)) consider(*due);
    return out;
}

}  // namespace quoravin::models::sqs
