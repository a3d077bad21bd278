// Reservation: the storage that a writer holds for a blob between writing it and committing the
// record that refers to it, so that concurrent writers cannot together pass the stored-bytes
// limit. Move-only; owned by the one writer. The S3 service object must outlive it.
#pragma once

#include <string>

namespace quoravin::services::s3 {

class S3State;

class Reservation {
  public:
    Reservation(S3State& s3, std::string blob) : s3_(&s3), blob_(std::move(blob)) {}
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
    S3State* s3_ = nullptr;
    std::string blob_;
};

}  // namespace quoravin::services::s3
