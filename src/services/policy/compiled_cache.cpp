/*
 * Compiles a policy text on first use and hands the shared result to later callers, who get
 * documents with that reading already attached.
 */
#include "services/policy/compiled_cache.hpp"

#include "services/policy/bucket_policy.hpp"
#include "services/policy/document.hpp"

namespace quoravin::services::policy::bucket {

services::policy::PolicyDocument Compiled::document(std::string source) const {
    services::policy::PolicyDocument made(std::move(source), text);
    made.reading = reading;
    return made;
}

std::shared_ptr<const Compiled> Cache::get(std::string_view text) const {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = entries_.find(text); found != entries_.end()) return found->second;
    }
    // Compiled outside the lock: two first uses of one text may both compile it.
    auto made = std::make_shared<Compiled>();
    made->text = std::string(text);
    made->reading = services::policy::document::CompiledPolicy::compile(made->text);
    made->is_public = is_public(text);
    std::lock_guard lock(mutex_);
    if (entries_.size() >= capacity) entries_.clear();
    // If another thread stored the same text meanwhile, its entry wins and this one is discarded.
    // Results handed out earlier survive a clear through their shared pointers.
    return entries_.try_emplace(made->text, made).first->second;
}

}  // namespace quoravin::services::policy::bucket
