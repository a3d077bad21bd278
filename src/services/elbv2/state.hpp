// State: one region's ELBv2 catalog, with the indexes that let each request find what it needs
// without walking the region. Changed only through its member operations, which keep the maps and
// the indexes in step. A plain value guarded by the Elbv2 lock; not safe to share unguarded.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "models/elbv2/records.hpp"
#include "models/tag.hpp"

namespace quoravin::services::elbv2 {

using models::elbv2::Listener;
using models::elbv2::ListenerRule;
using models::elbv2::LoadBalancer;
using models::elbv2::TargetGroup;
using models::tag::Tag;

struct State {
    // The records, keyed by ARN (byte order).
    std::map<std::string, LoadBalancer> balancers;
    std::map<std::string, TargetGroup> groups;
    std::map<std::string, Listener> listeners;
    std::map<std::string, ListenerRule> rules;  // stored rules only
    std::map<std::string, std::vector<Tag>> tags;

    // Listeners being created whose certificate is being attached: they hold their port and
    // their group, but are not listed until the attachment succeeds.
    std::map<std::string, Listener> pending;

    // Indexes.
    std::map<std::string, std::string> balancer_names;  // name → ARN
    std::map<std::string, std::string> group_names;     // name → ARN
    // (balancer ARN, port) → listener ARN, pending listeners included.
    std::map<std::pair<std::string, std::uint16_t>, std::string> ports;
    // (listener ARN, priority, rule ARN) of every stored rule: a listener's rules in the order
    // that chooses among them.
    std::set<std::tuple<std::string, std::uint16_t, std::string>> ranked;
    // Group ARN → ARNs of the listeners (pending included) and stored rules forwarding to it.
    std::map<std::string, std::set<std::string>> users;

    const LoadBalancer* balancer(const std::string& arn) const;
    const TargetGroup* group(const std::string& arn) const;
    TargetGroup* group(const std::string& arn);
    const Listener* listener(const std::string& arn) const;
    const ListenerRule* rule(const std::string& arn) const;

    // The ARNs of the balancer's listeners (pending ones included) in ARN order.
    std::vector<std::string> listeners_of(const std::string& balancer_arn) const;
    // The ARNs of the listener's stored rules in (priority, ARN) order.
    std::vector<std::string> rules_of(const std::string& listener_arn) const;
    // Whether a listener (pending included) or stored rule forwards to the group.
    bool used(const std::string& group_arn) const;

    void put_balancer(LoadBalancer balancer);
    void put_group(TargetGroup group);
    void erase_group(const std::string& arn);
    // Holds the listener's port and group while its certificate is attached.
    void reserve(Listener listener);
    // Drops a reservation; `keep` moves it into `listeners`.
    void release(const std::string& arn, bool keep);
    void put_listener(Listener listener);
    // Removes the listener, its stored rules, and their tag lists.
    void erase_listener(const std::string& arn);
    // Removes the balancer, its listeners and their rules, and all their tag lists.
    void erase_balancer(const std::string& arn);
    // Stores the rule, replacing one with the same ARN.
    void put_rule(ListenerRule rule);
    // Removes the rule and its tag list.
    void erase_rule(const std::string& arn);

    // Whether the indexes equal the ones built afresh from the records, and every listener,
    // rule and tag list belongs to a record: a check for tests.
    bool indexes_hold() const;
};

}  // namespace quoravin::services::elbv2
