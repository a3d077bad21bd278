// Sealed: an S3 record fixed for sharing, and the pointers by which the records share one another
// (`ObjectPtr`, `UploadPtr`, `BucketPtr`, `IntentPtr`). A sealed record is immutable and safe to
// read from any thread. The records themselves are in object.hpp, records.hpp and intent.hpp.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quoravin::models::s3 {

// A record fixed for sharing: the value and its JSON text, encoded once when sealed. For an
// `Object` and an `Intent` the text is its whole record; for a `MultipartUpload` and a `Bucket` it
// is the control form the catalog stores in their own rows (`encode_control`). To change a sealed
// record, copy the value out (`T copy = *sealed;`), change the copy and seal it again.
template <class Record>
class Sealed final : public Record {
  public:
    explicit Sealed(Record value);
    // `value` with the text of `like`, for a value whose text is the same (`seal` of a bucket
    // checks that first).
    Sealed(Record value, const Sealed& like) : Record(std::move(value)), encoded_(like.encoded_) {}
    const std::string& encoded() const noexcept { return encoded_; }

  private:
    std::string encoded_;
};

struct Object;           // models/s3/object.hpp
struct MultipartUpload;  // models/s3/records.hpp
struct Bucket;           // models/s3/records.hpp
struct Intent;           // models/s3/intent.hpp

using ObjectPtr = std::shared_ptr<const Sealed<Object>>;
using UploadPtr = std::shared_ptr<const Sealed<MultipartUpload>>;
using BucketPtr = std::shared_ptr<const Sealed<Bucket>>;
using IntentPtr = std::shared_ptr<const Sealed<Intent>>;

// Versions of one key, newest (greatest `sequence`) first, delete markers included.
using VersionList = std::vector<ObjectPtr>;

}  // namespace quoravin::models::s3
