/*
 * Settles a reservation once: a non-null ledger pointer marks it as open, and moving from it or
 * ending it clears the pointer, so the destructor then does nothing.
 */
#include "services/s3/quota/reservation.hpp"

#include <utility>

namespace quoravin::services::s3 {

Reservation::Reservation(Reservation&& other) noexcept
    : ledger_(std::exchange(other.ledger_, nullptr)), blob_(std::move(other.blob_)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The reservation held so far is settled first, or its blob and bytes would be left with
        // no owner.
        if (ledger_) std::move(*this).discard();
        ledger_ = std::exchange(other.ledger_, nullptr);
        blob_ = std::move(other.blob_);
    }
    return *this;
}

Reservation::~Reservation() {
    if (ledger_) std::move(*this).discard();
}

void Reservation::committed() && {
    if (auto* ledger = std::exchange(ledger_, nullptr)) ledger->release(blob_);
}

void Reservation::discard() && {
    auto* ledger = std::exchange(ledger_, nullptr);
    if (!ledger) return;
    try {
        ledger->remove_reserved(blob_);
    } catch (const std::exception&) {
        return;  // the bytes stay counted until the process ends
    }
    // Released only after the deletion, so bytes still in the store never stop counting.
    ledger->release(blob_);
}

void Reservation::keep() && { ledger_ = nullptr; }

}  // namespace quoravin::services::s3
