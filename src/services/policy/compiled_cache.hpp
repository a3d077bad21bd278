// Bucket and access point policies compiled once per stored text: the policy engine's reading of
// the document and whether it makes its resource public, shared by the request context, the deny
// checks and the policy status. Each owner (S3, S3 Control) holds its own; safe to share between
// threads.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "services/policy/evaluator.hpp"

namespace quoravin::services::policy::bucket {

// One stored text as read once. Immutable.
struct Compiled {
    std::string text;
    std::shared_ptr<const services::policy::document::CompiledPolicy> reading;
    bool is_public = false;

    // The document for the evaluator under `source`, its reading attached.
    services::policy::PolicyDocument document(std::string source) const;
};

class Cache {
  public:
    // At most this many texts are kept; past it the cache starts afresh.
    static constexpr std::size_t capacity = 1024;

    // The reading of `text`, compiled on its first use. Never fails: a malformed text keeps its
    // failure, which every evaluation of it throws, and is not public.
    std::shared_ptr<const Compiled> get(std::string_view text) const;

  private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<const Compiled>, std::less<>> entries_;
};

}  // namespace quoravin::services::policy::bucket
