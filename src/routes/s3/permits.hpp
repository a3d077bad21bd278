// Process-wide limits on concurrent work of one kind (POST uploads, large object transfers): a
// bound and the permits taken under it, without waiting, the last few of them kept for verified
// callers and shared among them. A pool is shared by every request thread; a permit belongs to
// the one request that holds it and is given back when destroyed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::routes::s3::permits {

class PermitPool;

// One taken permit; move-only, given back to its pool when destroyed.
class Permit {
  public:
    Permit(Permit&& other) noexcept
        : pool_(other.pool_), caller_(std::move(other.caller_)) {
        other.pool_ = nullptr;
    }
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit();

  private:
    friend class PermitPool;
    Permit(PermitPool* pool, std::optional<std::string> caller)
        : pool_(pool), caller_(std::move(caller)) {}
    PermitPool* pool_;
    std::optional<std::string> caller_;
};

class PermitPool {
  public:
    // `reserve` of the `bound` permits go to verified callers only, and to each of them only
    // while it holds fewer than half the reserve (at least one): a caller alone never holds
    // more than the permits open to all, and whoever holds those, the reserve serves at least
    // two callers.
    explicit PermitPool(std::size_t bound, std::size_t reserve = 0)
        : bound_(bound),
          reserve_(std::min(reserve, bound)),
          reserve_share_(std::max<std::size_t>(1, reserve_ / 2)) {}
    PermitPool(const PermitPool&) = delete;
    PermitPool& operator=(const PermitPool&) = delete;

    // A free permit for `caller`, the verified caller's identity (none for a caller not
    // verified); none when `bound` are taken, when only the reserve is left and the caller is
    // not verified, or holds half the reserve's count of permits already.
    std::optional<Permit> take(std::optional<std::string_view> caller = std::nullopt) {
        std::lock_guard lock(mutex_);
        const auto open = bound_ - reserve_;
        if (used_ >= (caller ? bound_ : open)) return std::nullopt;
        if (!caller) {
            ++used_;
            return Permit(this, std::nullopt);
        }
        auto held = held_.find(*caller);
        const std::size_t holds = held == held_.end() ? 0 : held->second;
        if (used_ >= open && holds >= reserve_share_) return std::nullopt;
        if (held == held_.end()) held = held_.emplace(std::string(*caller), 0).first;
        ++held->second;
        ++used_;
        return Permit(this, std::string(*caller));
    }
    std::size_t in_use() const {
        std::lock_guard lock(mutex_);
        return used_;
    }

  private:
    friend class Permit;
    void give_back(const std::optional<std::string>& caller) {
        std::lock_guard lock(mutex_);
        --used_;
        if (!caller) return;
        if (const auto held = held_.find(*caller); held != held_.end() && --held->second == 0) {
            held_.erase(held);
        }
    }

    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    // The permits each verified caller holds now (callers holding none are not kept).
    std::map<std::string, std::size_t, std::less<>> held_;
    std::size_t bound_;
    std::size_t reserve_;
    std::size_t reserve_share_;
};

inline Permit::~Permit() {
    if (pool_ != nullptr) pool_->give_back(caller_);
}

}  // namespace quoravin::routes::s3::permits
