// Gates: the named locks of the S3 service. A gate serialises the read-change-commit of one
// bucket (named by the bucket) or the whole write of one object key (named by `key_gate_name`).
// Whoever asks for a name while somebody still holds its gate gets that same gate; the map keeps
// only weak references and forgets gates nobody holds. Safe to share between threads; the map's
// own lock is a leaf, never held while a gate is locked.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quoravin::services::s3 {

// A plain mutual-exclusion lock without data; not re-entrant.
using Gate = std::mutex;

class Gates {
  public:
    std::shared_ptr<Gate> gate(std::string_view name);
    // How many names the map holds now. For tests.
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::weak_ptr<Gate>, std::less<>> gates_;
};

// The gate name of one object key: U+0000 "key" U+0000 bucket U+0000 key, which no bucket name
// can equal.
std::string key_gate_name(std::string_view bucket, std::string_view key);

}  // namespace quoravin::services::s3
