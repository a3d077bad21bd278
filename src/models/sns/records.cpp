/*
 * Keeps the SNS state in memory, finds the next delivery to work, and turns the records to and
 * from JSON. Deliveries enter and leave through set_delivery, which drives index and unindex;
 * these maintain the per-subscription, per-group and per-lane orders that next_due and
 * due_subscriptions read. What to erase from an order is worked out from the stored record, so a
 * queued record must keep the due time, group and subscription it was indexed with, and a change
 * goes in as a new value. state_from_json replays the same setters, so the document carries no
 * index.
 */
#include "models/sns/records.hpp"

#include <limits>
#include <string_view>

#include "models/json/compact.hpp"
#include "models/json/objects.hpp"
#include "models/json/optional.hpp"
#include "models/map_entries.hpp"

namespace quoravin::models::sns {

namespace {

using models::json::Fields;
using models::json::optional_json;
using nlohmann::json;

// Reads both a subscription of the document and the copy held inside a delivery, so the two forms
// accept the same members.
Subscription read_subscription(const json& value, const std::string& where) {
    const Fields read(value, where);
    Subscription out;
    out.arn = read.text("arn");
    out.topic = read.text("topic");
    out.protocol = read.text("protocol");
    out.endpoint = read.text("endpoint");
    out.attrs = read.texts<Texts>("attrs");
    out.confirmed = read.flag("confirmed");
    out.token = read.text("token");
    out.token_expires = read.time("token_expires");
    return out;
}

// Answers for lookups that find nothing: the accessors return references, so the empty sets must
// outlive the call, and a const lookup cannot add an entry.
const std::set<std::string> no_subscriptions;
const std::set<std::uint64_t> no_deliveries;

}  // namespace

// Protocols are compared exactly, and whatever is not one of the two names goes to the direct
// lane: "https" gives http, "sqs" gives direct.
Lane lane_of(const Subscription& subscription) {
    return subscription.protocol == "http" || subscription.protocol == "https" ? Lane::http
                                                                               : Lane::direct;
}

// Starts from an empty history, not a null pointer, because history() dereferences it without a
// check; set_history keeps the same rule.
State::State() : history_(std::make_shared<const History>()) {}

const Topic* State::topic(const std::string& arn) const { return pointee_at(topics_, arn); }

const Subscription* State::subscription(const std::string& arn) const {
    return pointee_at(subscriptions_, arn);
}

const std::set<std::string>& State::subscriptions_of(const std::string& topic) const {
    const auto found = by_topic_.find(topic);
    return found == by_topic_.end() ? no_subscriptions : found->second;
}

std::optional<std::uint64_t> State::position_of(const std::string& delivery_id) const {
    const auto found = positions_.find(delivery_id);
    if (found == positions_.end()) return std::nullopt;
    return found->second;
}

std::uint64_t State::logged_for(const std::string& arn) const {
    const auto found = logged_.find(arn);
    return found == logged_.end() ? 0 : found->second;
}

// The number is stored as given, not compared with the one before, so records have to be noted in
// rising order for logged_for to give the newest. Apply the record's change to the topic first:
// whether the topic exists now decides between keeping and forgetting.
void State::note_logged(const std::string& arn, std::uint64_t sequence) {
    if (topics_.contains(arn)) {
        logged_[arn] = sequence;
    } else {
        logged_.erase(arn);
    }
}

// Touches topics_ alone. Subscriptions of a removed topic stay, still listed by subscriptions_of,
// until each is removed, and the logged number stays until the next note_logged for that ARN.
void State::set_topic(const std::string& arn, TopicPtr topic) {
    set_or_erase(topics_, arn, std::move(topic));
}

void State::set_subscription(const std::string& arn, SubscriptionPtr subscription) {
    // The old record tells which topic's set holds the ARN, as the new value may name another
    // topic, so the index is corrected before the record is erased. A set left empty is dropped
    // with its key.
    if (const auto found = subscriptions_.find(arn); found != subscriptions_.end()) {
        const auto index = by_topic_.find(found->second->topic);
        if (index != by_topic_.end()) {
            index->second.erase(arn);
            if (index->second.empty()) by_topic_.erase(index);
        }
        subscriptions_.erase(found);
    }
    if (!subscription) return;
    // The topic is read here, before the next line moves the pointer away.
    by_topic_[subscription->topic].insert(arn);
    subscriptions_.emplace(arn, std::move(subscription));
}

// Replacing is a full removal followed by an insertion, so a new due time, group or subscription
// leaves nothing behind in the indexes.
void State::set_delivery(std::uint64_t position, DeliveryPtr delivery) {
    if (const auto found = outbox_.find(position); found != outbox_.end()) {
        // Must run while the old record is still in the outbox: it supplies the keys to erase, and
        // unindex looks up the next delivery of the group there.
        unindex(*found->second, position);
        positions_.erase(found->second->id);
        outbox_.erase(found);
    }
    if (!delivery) return;
    // Both indexes read the delivery, so they are filled before the pointer is moved into the
    // outbox.
    positions_[delivery->id] = position;
    index(*delivery, position);
    outbox_.emplace(position, std::move(delivery));
    // Rewriting or putting back an earlier position leaves the counter alone. With the counter at
    // 5, position 3 keeps it at 5 and position 7 makes it 8. Removing a delivery never lowers it,
    // so next_position() does not hand out a used number again.
    if (position >= next_position_) next_position_ = position + 1;
}

const std::set<std::uint64_t>& State::deliveries_of(const std::string& subscription) const {
    const auto found = by_subscription_.find(subscription);
    return found == by_subscription_.end() ? no_deliveries : found->second;
}

std::optional<std::uint64_t> State::next_due(std::int64_t now, const std::set<std::string>& busy,
                                             std::optional<Lane> lane) const {
    // The first due subscription of one lane that is not busy: (due time, position).
    const auto first_of = [&](Lane of) -> std::optional<Due> {
        // Entries are sorted by due time, then ARN, so the scan stops at the first one not yet
        // due, and subscriptions with equal due times are taken in ARN order.
        for (const auto& [due, arn] : ready_[static_cast<std::size_t>(of)]) {
            if (due > now) break;
            if (busy.contains(arn)) continue;
            // The lane's entry holds only a due time and an ARN; the position comes from the
            // subscription's own set, whose first pair has that same due time.
            return *ready_of_.at(arn).begin();
        }
        return std::nullopt;
    };
    if (lane) {
        const auto first = first_of(*lane);
        return first ? std::optional(first->second) : std::nullopt;
    }
    const auto direct = first_of(Lane::direct);
    const auto http = first_of(Lane::http);
    // Pairs compare by due time, then position, so at equal times the delivery queued first wins:
    // direct (100, 7) against http (100, 5) gives position 5.
    if (direct && (!http || *direct <= *http)) return direct->second;
    return http ? std::optional(http->second) : std::nullopt;
}

std::size_t State::due_subscriptions(std::int64_t now, const std::set<std::string>& busy,
                                     std::size_t limit, Lane lane) const {
    const auto& ready = ready_[static_cast<std::size_t>(lane)];
    std::size_t count = 0;
    // Stops at the limit or at the first entry not yet due. Each subscription has one entry in its
    // lane, so several ready deliveries count once.
    for (auto it = ready.begin(); it != ready.end() && count < limit && it->first <= now; ++it) {
        if (!busy.contains(it->second)) ++count;
    }
    return count;
}

// Keeps one entry per subscription in the lane's set, equal to the first pair of its ready_of_
// set. With (50, 3) ready, adding (20, 9) replaces the lane's 50 by 20; adding (70, 9) puts 50
// back unchanged.
void State::add_ready(const Delivery& delivery, std::uint64_t position) {
    const auto& arn = delivery.subscription.arn;
    auto& ready = ready_[static_cast<std::size_t>(lane_of(delivery.subscription))];
    auto& mine = ready_of_[arn];
    // The old entry is found by its due time, so it has to go before the insertion can change
    // which pair is first. ready_of_ is keyed by ARN alone, which relies on a subscription's
    // queued copies sharing one lane.
    if (!mine.empty()) ready.erase({mine.begin()->first, arn});
    mine.insert({delivery.due, position});
    ready.insert({mine.begin()->first, arn});
}

// The reverse of add_ready: the lane's entry is taken out under the old first due time, then put
// back under the new one if ready deliveries remain. A subscription with none ready is a no-op.
void State::remove_ready(const Delivery& delivery, std::uint64_t position) {
    const auto& arn = delivery.subscription.arn;
    const auto found = ready_of_.find(arn);
    if (found == ready_of_.end()) return;
    auto& ready = ready_[static_cast<std::size_t>(lane_of(delivery.subscription))];
    auto& mine = found->second;
    ready.erase({mine.begin()->first, arn});
    mine.erase({delivery.due, position});
    if (mine.empty()) {
        ready_of_.erase(found);
    } else {
        ready.insert({mine.begin()->first, arn});
    }
}

// Expects a position that is not indexed yet. An ungrouped delivery is ready at once; a grouped
// one only when it comes first in its chain. With 4 and 6 queued, adding 8 changes nothing in the
// ready sets, while adding 2 makes 2 ready in place of 4.
void State::index(const Delivery& delivery, std::uint64_t position) {
    by_subscription_[delivery.subscription.arn].insert(position);
    if (!delivery.group) {
        add_ready(delivery, position);
        return;
    }
    auto& chain = chains_[{delivery.subscription.arn, *delivery.group}];
    // Taken before the insertion, which may put the new position in front.
    const auto head = chain.empty() ? std::nullopt : std::optional(*chain.begin());
    chain.insert(position);
    if (*chain.begin() != position) return;
    // Queued ahead of the former first of its group (a change taken back): that one waits again.
    if (head) remove_ready(*outbox_.at(*head), *head);
    add_ready(delivery, position);
}

void State::unindex(const Delivery& delivery, std::uint64_t position) {
    if (const auto found = by_subscription_.find(delivery.subscription.arn);
        found != by_subscription_.end()) {
        found->second.erase(position);
        if (found->second.empty()) by_subscription_.erase(found);
    }
    if (!delivery.group) {
        remove_ready(delivery, position);
        return;
    }
    const auto found = chains_.find({delivery.subscription.arn, *delivery.group});
    if (found == chains_.end()) return;
    auto& chain = found->second;
    // Only the head of a chain is in the ready sets, so this has to be known before the position
    // is erased. Removing 6 from {4, 6} ends here; removing 4 goes on to make 6 ready.
    const bool was_head = !chain.empty() && *chain.begin() == position;
    chain.erase(position);
    if (!was_head) return;
    remove_ready(delivery, position);
    if (chain.empty()) {
        chains_.erase(found);
        return;
    }
    const auto next = *chain.begin();
    // The next delivery becomes ready under its own due time, which may still lie ahead; the group
    // waits until then.
    add_ready(*outbox_.at(next), next);
}

void State::set_history(HistoryPtr history) {
    history_ = history ? std::move(history) : std::make_shared<const History>();
}

json to_json(const Topic& topic) {
    return json{{"arn", topic.arn},
                {"attrs", topic.attrs},
                {"tags", topic.tags},
                {"sequence", topic.sequence},
                {"dedup", models::json::timed_entries(topic.dedup)}};
}

json to_json(const Subscription& subscription) {
    return json{{"arn", subscription.arn},           {"topic", subscription.topic},
                {"protocol", subscription.protocol}, {"endpoint", subscription.endpoint},
                {"attrs", subscription.attrs},       {"confirmed", subscription.confirmed},
                {"token", subscription.token},       {"token_expires", subscription.token_expires}};
}

json to_json(const Delivery& delivery) {
    return json{{"id", delivery.id},
                {"subscription", to_json(delivery.subscription)},
                {"envelope", delivery.envelope},
                {"sqs_attrs", delivery.sqs_attrs},
                {"group", optional_json(delivery.group)},
                {"dedup", optional_json(delivery.dedup)},
                {"due", delivery.due},
                {"created", delivery.created},
                {"attempts", delivery.attempts},
                {"last_error", optional_json(delivery.last_error)},
                {"dead_letter", delivery.dead_letter}};
}

namespace {

// The members of `to_json(delivery)` in the order its object keeps them (by name), each handed
// to `member(key, value)` as a JSON value; the message's large values are not copied.
template <class Member>
void delivery_members(const Delivery& delivery, Member&& member) {
    // Names must stay in byte order and match to_json(delivery), or the text differs from its
    // dump. A new member belongs in both, and in delivery_from_json to survive a reload.
    member("attempts", json(delivery.attempts));
    member("created", json(delivery.created));
    member("dead_letter", json(delivery.dead_letter));
    member("dedup", optional_json(delivery.dedup));
    member("due", json(delivery.due));
    member("envelope", delivery.envelope);
    member("group", optional_json(delivery.group));
    member("id", json(delivery.id));
    member("last_error", optional_json(delivery.last_error));
    member("sqs_attrs", delivery.sqs_attrs);
    member("subscription", to_json(delivery.subscription));
}

}  // namespace

void append_compact(std::string& out, const Delivery& delivery) {
    char opening = '{';
    // The first member writes the brace and later ones a comma. Keys go out unescaped, which holds
    // for these plain names.
    delivery_members(delivery, [&](std::string_view key, const json& value) {
        out += opening;
        opening = ',';
        out += '"';
        out += key;
        out += "\":";
        models::json::append_compact(out, value);
    });
    out += '}';
}

std::size_t compact_length(const Delivery& delivery) {
    std::size_t length = 1;  // the closing brace; each member adds its opening or comma
    delivery_members(delivery, [&](std::string_view key, const json& value) {
        // The 4 is the brace or comma, two quotes and the colon: "due" with value 0 adds 3 + 4 + 1
        // = 8 bytes. It has to change together with append_compact.
        length += key.size() + 4 + models::json::compact_length(value);
    });
    return length;
}

json to_json(const State& state) {
    const auto pointee_json = [](const auto& record) { return to_json(*record); };
    json outbox = json::array();
    // Positions are not written, only their order: deliveries at 4 and 9 come back from
    // state_from_json at 1 and 2.
    for (const auto& [position, delivery] : state.outbox()) outbox.push_back(to_json(*delivery));
    return json{{"topics", models::json::object_of(state.topics(), pointee_json)},
                {"subscriptions", models::json::object_of(state.subscriptions(), pointee_json)},
                {"outbox", std::move(outbox)},
                {"history", to_json(state.history())}};
}

json to_json(const History& history) {
    json out = json::array();
    for (const auto& entry : history) out.push_back(*entry);
    return out;
}

// `key` only labels errors; the topic's ARN is read from the record itself.
TopicPtr topic_from_json(const json& value, const std::string& key) {
    const Fields read(value, "topic " + key);
    auto topic = std::make_shared<Topic>();
    topic->arn = read.text("arn");
    topic->attrs = read.texts<Texts>("attrs");
    topic->tags = read.texts<Texts>("tags");
    topic->sequence = read.counter("sequence");
    for (const auto& [id, entry] : read.object("dedup").items()) {
        const auto [time, reply] = read.timed(entry, "dedup");
        topic->dedup.emplace(id, std::pair{time, *reply});
    }
    return topic;
}

SubscriptionPtr subscription_from_json(const json& value, const std::string& key) {
    return std::make_shared<const Subscription>(read_subscription(value, "subscription " + key));
}

DeliveryPtr delivery_from_json(const json& value, const std::string& where) {
    const Fields read(value, where);
    auto delivery = std::make_shared<Delivery>();
    delivery->id = read.text("id");
    delivery->subscription =
        read_subscription(read.member("subscription"), where + " subscription");
    delivery->envelope = read.member("envelope");
    delivery->sqs_attrs = read.member("sqs_attrs");
    delivery->group = read.optional_text("group");
    delivery->dedup = read.optional_text("dedup");
    delivery->due = read.time("due");
    delivery->created = read.time("created");
    delivery->attempts = read.counter("attempts");
    delivery->last_error = read.optional_text("last_error");
    // When the reader returns no member, the flag keeps its default of false.
    if (const auto* dead = read.optional("dead_letter")) {
        if (!dead->is_boolean()) read.fail("member dead_letter is not a boolean");
        delivery->dead_letter = dead->get<bool>();
    }
    return delivery;
}

HistoryPtr history_from_json(const json& value) {
    if (!value.is_array()) throw SnapshotError{"document member history is not an array"};
    auto history = std::make_shared<History>();
    // Skips the oldest entries, which come first: of 1003, the first 3 are passed over without
    // being checked. The comparison keeps the unsigned subtraction from wrapping for shorter
    // histories.
    const auto skip = value.size() > history_limit ? value.size() - history_limit : 0;
    for (std::size_t i = skip; i < value.size(); ++i) {
        if (!value[i].is_object()) throw SnapshotError{"history entry is not an object"};
        history->push_back(std::make_shared<const json>(value[i]));
    }
    return history;
}

// Builds a fresh state and returns it only when each part has been read; an exception on the way
// leaves the caller with no partial state.
State state_from_json(const json& value) {
    const Fields read(value, "document");
    State state;
    const auto& topics = read.member("topics");
    const auto& subscriptions = read.member("subscriptions");
    const auto& outbox = read.member("outbox");
    const auto& history = read.member("history");
    if (!topics.is_object()) read.fail("member topics is not an object");
    for (const auto& [arn, topic] : topics.items())
        state.set_topic(arn, topic_from_json(topic, arn));
    if (!subscriptions.is_object()) read.fail("member subscriptions is not an object");
    for (const auto& [arn, subscription] : subscriptions.items()) {
        state.set_subscription(arn, subscription_from_json(subscription, arn));
    }
    if (!outbox.is_array()) read.fail("member outbox is not an array");
    for (std::size_t i = 0; i < outbox.size(); ++i) {
        // next_position() starts at 1 and moves on with each delivery set, so the array's order
        // becomes the queue order.
        state.set_delivery(state.next_position(),
                           delivery_from_json(outbox[i], "outbox entry " + std::to_string(i)));
    }
    state.set_history(history_from_json(history));
    return state;
}

}  // namespace quoravin::models::sns
