/*
 * Hands out one shared mutex per name and drops the entries whose gates have no holder left.
 */
#include "services/s3/gates.hpp"

namespace quoravin::services::s3 {

std::shared_ptr<Gate> Gates::gate(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::erase_if(gates_, [](const auto& entry) { return entry.second.expired(); });
    auto found = gates_.find(name);
    if (found != gates_.end()) {
        // The last holder may let go after the pruning above; lock() then gives null and a new
        // gate replaces the entry.
        if (auto gate = found->second.lock()) return gate;
    }
    auto gate = std::make_shared<Gate>();
    gates_.insert_or_assign(std::string(name), gate);
    return gate;
}

std::size_t Gates::size() const {
    std::lock_guard lock(mutex_);
    return gates_.size();
}

std::string key_gate_name(std::string_view bucket, std::string_view key) {
    std::string name;
    // Three NULs and "key" make six.
    name.reserve(bucket.size() + key.size() + 6);
    name.push_back('\0');
    name.append("key");
    name.push_back('\0');
    name.append(bucket);
    name.push_back('\0');
    name.append(key);
    return name;
}

}  // namespace quoravin::services::s3
