/*
 * Keeps one region's records and the indexes derived from them in step by changing both within the
 * same call. Erasing cascades downwards, from a balancer to its listeners and from a listener to
 * its rules, and each step reads the record for its index keys before dropping it. A listener can
 * also arrive in two steps, where `reserve` claims its port and group and `release` either
 * promotes it or gives both back. Nothing here locks, so the caller must hold the lock.
 */
#include "services/elbv2/state.hpp"

namespace quoravin::services::elbv2 {

namespace {

template <class Map>
auto* find_in(Map& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

void unuse(std::map<std::string, std::set<std::string>>& users, const std::string& group_arn,
           const std::string& user) {
    const auto found = users.find(group_arn);
    if (found == users.end()) return;
    found->second.erase(user);
    // An emptied set must go, because `used` looks only at whether the key is present.
    if (found->second.empty()) users.erase(found);
}

// Stores the record under its ARN, replacing one with the same ARN.
template <class Record>
void store(std::map<std::string, Record>& records, Record record) {
    // The key is copied out first, since the record holding it is moved from in the next call.
    auto arn = record.arn;
    records.insert_or_assign(std::move(arn), std::move(record));
}

}  // namespace

const LoadBalancer* State::balancer(const std::string& arn) const {
    return find_in(balancers, arn);
}
const TargetGroup* State::group(const std::string& arn) const { return find_in(groups, arn); }
TargetGroup* State::group(const std::string& arn) { return find_in(groups, arn); }
const Listener* State::listener(const std::string& arn) const { return find_in(listeners, arn); }
const ListenerRule* State::rule(const std::string& arn) const { return find_in(rules, arn); }

std::vector<std::string> State::listeners_of(const std::string& balancer_arn) const {
    // `ports` runs in port order, so the set re-sorts: port 80 → "b" and port 443 → "a" come out
    // as "a", "b".
    std::set<std::string> arns;
    // Port 0 sorts before or level with any port of this balancer, so the walk starts at its first
    // entry and ends where the ARN changes.
    for (auto at = ports.lower_bound({balancer_arn, 0});
         at != ports.end() && at->first.first == balancer_arn; ++at) {
        arns.insert(at->second);
    }
    return {arns.begin(), arns.end()};
}

std::vector<std::string> State::rules_of(const std::string& listener_arn) const {
    std::vector<std::string> arns;
    // Priority 0 with an empty ARN is the lowest key a listener can have, so rules of priority 20
    // and 5 come out as 5, then 20.
    for (auto at = ranked.lower_bound({listener_arn, 0, std::string()});
         at != ranked.end() && std::get<0>(*at) == listener_arn; ++at) {
        arns.push_back(std::get<2>(*at));
    }
    return arns;
}

bool State::used(const std::string& group_arn) const { return users.contains(group_arn); }

void State::put_balancer(LoadBalancer balancer) {
    balancer_names[balancer.name] = balancer.arn;
    store(balancers, std::move(balancer));
}

void State::put_group(TargetGroup group) {
    group_names[group.name] = group.arn;
    store(groups, std::move(group));
}

// Does not consult `users`: a group still in use would be erased too, so `used` has to be asked
// beforehand.
void State::erase_group(const std::string& arn) {
    const auto found = groups.find(arn);
    if (found == groups.end()) return;
    group_names.erase(found->second.name);
    groups.erase(found);
    tags.erase(arn);
}

void State::reserve(Listener listener) {
    ports[{listener.load_balancer_arn, listener.port}] = listener.arn;
    users[listener.target_group_arn].insert(listener.arn);
    // Being in `pending` alone, the listener is not found by `listener()`, though its port already
    // counts as taken.
    store(pending, std::move(listener));
}

void State::release(const std::string& arn, bool keep) {
    const auto found = pending.find(arn);
    if (found == pending.end()) return;
    auto listener = std::move(found->second);
    pending.erase(found);
    if (keep) {
        // `reserve` has already filled `ports` and `users`, so promotion moves only the record.
        listeners.insert_or_assign(arn, std::move(listener));
        return;
    }
    ports.erase({listener.load_balancer_arn, listener.port});
    unuse(users, listener.target_group_arn, arn);
}

void State::put_listener(Listener listener) {
    ports[{listener.load_balancer_arn, listener.port}] = listener.arn;
    users[listener.target_group_arn].insert(listener.arn);
    store(listeners, std::move(listener));
}

void State::erase_listener(const std::string& arn) {
    const auto found = listeners.find(arn);
    if (found == listeners.end()) return;
    // `rules_of` returns copies, so `erase_rule` can change `ranked` during the loop.
    for (const auto& rule : rules_of(arn)) erase_rule(rule);
    ports.erase({found->second.load_balancer_arn, found->second.port});
    unuse(users, found->second.target_group_arn, arn);
    listeners.erase(found);
    tags.erase(arn);
}

void State::erase_balancer(const std::string& arn) {
    const auto found = balancers.find(arn);
    if (found == balancers.end()) return;
    // `listeners_of` also names pending listeners, which `erase_listener` passes over; their
    // reservations end only through `release`.
    for (const auto& listener : listeners_of(arn)) erase_listener(listener);
    balancer_names.erase(found->second.name);
    balancers.erase(found);
    tags.erase(arn);
}

void State::put_rule(ListenerRule rule) {
    if (const auto* old = this->rule(rule.arn)) {
        // The old entries go first because the rule may have a new priority or group: moving from
        // 10 to 5 would otherwise leave it ranked twice.
        ranked.erase({old->listener_arn, old->priority.value_or(0), old->arn});
        unuse(users, old->target_group_arn, old->arn);
    }
    // A rule without a priority ranks as 0, and each removal must use the same fallback to find
    // the entry.
    ranked.emplace(rule.listener_arn, rule.priority.value_or(0), rule.arn);
    users[rule.target_group_arn].insert(rule.arn);
    store(rules, std::move(rule));
}

void State::erase_rule(const std::string& arn) {
    const auto found = rules.find(arn);
    if (found == rules.end()) return;
    const auto& rule = found->second;
    ranked.erase({rule.listener_arn, rule.priority.value_or(0), rule.arn});
    unuse(users, rule.target_group_arn, arn);
    rules.erase(found);
    // `arn` is read after the record is gone, so it must not refer to the record's own key or
    // field.
    tags.erase(arn);
}

bool State::indexes_hold() const {
    State rebuilt;
    for (const auto& entry : balancers) rebuilt.put_balancer(entry.second);
    for (const auto& entry : groups) rebuilt.put_group(entry.second);
    for (const auto& entry : listeners) {
        if (balancer(entry.second.load_balancer_arn) == nullptr) return false;
        rebuilt.put_listener(entry.second);
    }
    // Replayed through `reserve`, so that the ports and groups held by pending listeners are
    // expected in the rebuilt indexes.
    for (const auto& entry : pending) rebuilt.reserve(entry.second);
    for (const auto& entry : rules) {
        if (listener(entry.second.listener_arn) == nullptr) return false;
        rebuilt.put_rule(entry.second);
    }
    // A tag list for a listener that is still pending fails this check.
    for (const auto& entry : tags) {
        if (!balancers.contains(entry.first) && !groups.contains(entry.first) &&
            !listeners.contains(entry.first) && !rules.contains(entry.first)) {
            return false;
        }
    }
    // The comparison is exact, so even an empty set left behind in `users` gives false.
    return rebuilt.balancer_names == balancer_names && rebuilt.group_names == group_names &&
           rebuilt.ports == ports && rebuilt.ranked == ranked && rebuilt.users == users;
}

}  // namespace quoravin::services::elbv2
