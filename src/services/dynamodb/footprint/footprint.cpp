/*
 * Counts bytes against a shared bound. A Footprint holds the atomic total and each Charge its
 * owner's part, so a Charge changes both together and gives its part back when it ends. Moving a
 * Charge empties the source, which keeps bytes from being returned twice.
 */
#include "services/dynamodb/footprint/footprint.hpp"

#include <utility>

namespace quoravin::services::dynamodb::footprint {

bool Footprint::take(std::int64_t growth) {
    if (growth <= 0) {
        force(growth);
        return true;
    }
    const auto bytes = static_cast<std::uint64_t>(growth);
    auto current = used_.load(std::memory_order_relaxed);
    do {
        // The first test is needed because force can pass the bound: at 120 of 100 the subtraction
        // would wrap to a huge allowance. A failed exchange reloads `current`, so the bound is
        // tested again.
        if (current > max_bytes_ || bytes > max_bytes_ - current) return false;
    } while (!used_.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
    return true;
}

void Footprint::force(std::int64_t growth) {
    // Unsigned wrap-around adds a negative growth exactly.
    used_.fetch_add(static_cast<std::uint64_t>(growth), std::memory_order_relaxed);
}

Charge::Charge(Charge&& other) noexcept
    : footprint_(std::move(other.footprint_)), held_(std::exchange(other.held_, 0)) {}

Charge& Charge::operator=(Charge&& other) noexcept {
    if (this != &other) {
        // The old share goes back to its own footprint before that pointer is replaced.
        release();
        footprint_ = std::move(other.footprint_);
        held_ = std::exchange(other.held_, 0);
    }
    return *this;
}

Charge::~Charge() { release(); }

void Charge::release() noexcept {
    if (footprint_ && held_ != 0) footprint_->force(-static_cast<std::int64_t>(held_));
    held_ = 0;
}

bool Charge::take(std::int64_t growth) {
    if (footprint_ && !footprint_->take(growth)) return false;
    held_ += static_cast<std::uint64_t>(growth);
    return true;
}

void Charge::force(std::int64_t growth) {
    if (footprint_) footprint_->force(growth);
    held_ += static_cast<std::uint64_t>(growth);
}

void Charge::hand_over(Charge& to, std::uint64_t bytes) {
    if (footprint_ != to.footprint_) {
        force(-static_cast<std::int64_t>(bytes));
        to.force(static_cast<std::int64_t>(bytes));
        return;
    }
    // `bytes` must not exceed held_, or the unsigned count wraps.
    held_ -= bytes;
    to.held_ += bytes;
}

}  // namespace quoravin::services::dynamodb::footprint
