#include "services/s3/quota/reservation.hpp"

#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

Reservation::Reservation(Reservation&& other) noexcept
    : s3_(std::exchange(other.s3_, nullptr)), blob_(std::move(other.blob_)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        if (s3_) std::move(*this).discard();
        s3_ = std::exchange(other.s3_, nullptr);
        blob_ = std::move(other.blob_);
    }
    return *this;
}

Reservation::~Reservation() {
    if (s3_) std::move(*this).discard();
}

void Reservation::committed() && {
    if (auto* s3 = std::exchange(s3_, nullptr)) s3->release(blob_);
}

void Reservation::discard() && {
    auto* s3 = std::exchange(s3_, nullptr);
    if (!s3) return;
    try {
        s3->blob_store().remove(blob_);
    } catch (const std::exception&) {
        return;  // the bytes stay counted until the process ends
    }
    s3->release(blob_);
}

void Reservation::keep() && { s3_ = nullptr; }

Reservation S3State::reserve_blob(std::string blob, std::uint64_t size) {
    loading_.pass();
    const std::uint64_t need = quota::storage_estimate(size, blob_store_->encrypted());
    const std::uint64_t quarantined = blob_store_->quarantined_bytes();
    std::lock_guard state_lock(state_mutex_);
    const Usage current = usage(quarantined, nullptr, false);
    std::lock_guard quota_lock(quota_mutex_);
    std::uint64_t total = quota::checked_add(current.stored, need);
    for (const auto& [name, bytes] : reservations_) total = quota::checked_add(total, bytes);
    if (total > limits_.max_stored_bytes) throw quota::quota_error();
    reservations_.insert_or_assign(blob, need);
    return Reservation(*this, std::move(blob));
}

void S3State::release(const std::string& blob) {
    std::lock_guard lock(quota_mutex_);
    reservations_.erase(blob);
}

}  // namespace quoravin::services::s3
