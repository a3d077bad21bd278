// Process-wide limits on concurrent work of one kind (POST uploads, large object transfers): a
// bound and the permits taken under it, without waiting, the last few of them kept for verified
// callers. A pool is shared by every request thread; a permit belongs to the one request that
// holds it and is given back when destroyed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>

namespace quoravin::routes::s3::permits {

class PermitPool;

// One taken permit; move-only, given back to its pool when destroyed.
class Permit {
  public:
    Permit(Permit&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit();

  private:
    friend class PermitPool;
    explicit Permit(PermitPool* pool) : pool_(pool) {}
    PermitPool* pool_;
};

class PermitPool {
  public:
    // `reserve` of the `bound` permits go to verified callers only.
    explicit PermitPool(std::size_t bound, std::size_t reserve = 0)
        : bound_(bound), reserve_(std::min(reserve, bound)) {}
    PermitPool(const PermitPool&) = delete;
    PermitPool& operator=(const PermitPool&) = delete;

    // A free permit; none when `bound` are taken, or, for a caller not `verified`, when only
    // the reserve is left.
    std::optional<Permit> take(bool verified = true) {
        const auto open = verified ? bound_ : bound_ - reserve_;
        auto used = used_.load();
        do {
            if (used >= open) return std::nullopt;
        } while (!used_.compare_exchange_weak(used, used + 1));
        return Permit(this);
    }
    std::size_t in_use() const { return used_.load(); }

  private:
    friend class Permit;
    std::atomic<std::size_t> used_{0};
    std::size_t bound_;
    std::size_t reserve_;
};

inline Permit::~Permit() {
    if (pool_ != nullptr) pool_->used_.fetch_sub(1);
}

}  // namespace quoravin::routes::s3::permits
