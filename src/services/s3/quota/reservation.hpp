// Reservation: the storage that a writer holds for a blob between writing it and committing the
// record that refers to it, so that concurrent writers cannot together pass the stored-bytes
// limit, and the ledger it settles with. Move-only; owned by the one writer. The ledger (the S3
// state) must outlive it.
#pragma once

#include <string>

namespace quoravin::services::s3 {

// What a reservation settles with the state that granted it (`S3State`, which implements it).
class ReservationLedger {
  public:
    // Deletes the reserved blob from the blob store. Throws the store's error.
    virtual void remove_reserved(const std::string& blob) = 0;
    // Ends the reservation of `blob`: its bytes no longer count against the limit. Never fails.
    virtual void release(const std::string& blob) = 0;

  protected:
    ~ReservationLedger() = default;
};

class Reservation {
  public:
    Reservation(ReservationLedger& ledger, std::string blob)
        : ledger_(&ledger), blob_(std::move(blob)) {}
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    // Discards (deletes the blob, then releases) unless one of the three endings ran.
    ~Reservation();

    const std::string& blob() const { return blob_; }

    // The committed state now accounts for the blob: release the reservation.
    void committed() &&;
    // The blob is thrown away: delete it from the store (no S3 lock held) and, when that
    // succeeds, release. A failed deletion keeps the bytes counted until the process ends.
    void discard() &&;
    // The commit's save failed, so whether the catalog holds the record is not known: keep both
    // the blob and the reservation; the next start sets the blob aside when nothing refers to it.
    void keep() &&;

  private:
    ReservationLedger* ledger_ = nullptr;
    std::string blob_;
};

}  // namespace quoravin::services::s3
