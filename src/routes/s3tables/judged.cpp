/*
 * Decodes a call into a `Judged` that keeps a decoding error as a refusal, so classification
 * itself does not fail and `get` throws the error later. `judged_of` reuses the judgment on the
 * request and decodes anew only when the request holds none of this type.
 */
#include "routes/s3tables/judged.hpp"

#include "routes/s3tables/operations.hpp"

namespace quoravin::routes::s3tables {

namespace {

std::shared_ptr<Judged> judge(const AwsRequest& request) {
    auto out = std::make_shared<Judged>();
    try {
        out->decoded = s3family::decode(request);
        // A call of another family, or of an operation not served, keeps its decoding but gets no
        // name; `audit_operation` returns nothing for it.
        if (out->decoded->family == operations::service &&
            operations::served(out->decoded->operation)) {
            out->name = out->decoded->operation;
            out->read_only = operations::read_only(out->name);
        }
    } catch (const AwsError& error) {
        // The path names no operation of the API: as for a name the model does not list.
        out->refusal = std::make_shared<const AwsError>(
            error.status == 501
                ? AwsError("NotImplementedException", "Unknown S3 Tables operation", 501)
                : error);
    } catch (const std::exception&) {
        out->refusal =
            std::make_shared<const AwsError>(AwsError::internal("S3 Tables decoding failed"));
    }
    return out;
}

}  // namespace

const s3family::Decoded& Judged::get() const {
    // The refusal is tested first: `decoded` is empty when decoding threw, and dereferencing an
    // empty optional is undefined.
    if (refusal) throw *refusal;
    return *decoded;
}

std::shared_ptr<const models::request::Operation> classify(const AwsRequest& request) {
    return judge(request);
}

std::shared_ptr<const Judged> judged_of(const AwsRequest& request) {
    if (auto judged = std::dynamic_pointer_cast<const Judged>(request.operation)) return judged;
    return judge(request);
}

}  // namespace quoravin::routes::s3tables
