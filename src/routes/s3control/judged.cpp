/*
 * Decodes an S3 Control request and keeps either the decoding or the error, so a failure surfaces
 * when a reader calls get().
 */
#include "routes/s3control/judged.hpp"

#include "services/s3/families/families.hpp"

namespace quoravin::routes::s3control {

const s3family::Decoded& Judged::get() const {
    if (refusal) throw *refusal;
    return decoded;
}

std::shared_ptr<const Judged> judge(const AwsRequest& request) {
    auto judged = std::make_shared<Judged>();
    try {
        judged->decoded = s3family::decode(request);
        judged->name = judged->decoded.operation;
        judged->read_only = services::s3::families::read_only(judged->name);
    } catch (const AwsError& error) {
        // Keeps the codec's own error for get(), instead of the general internal one below.
        judged->refusal = std::make_shared<const AwsError>(error);
    } catch (const std::exception&) {
        judged->refusal =
            std::make_shared<const AwsError>(AwsError::internal("S3 Control decoding failed"));
    }
    return judged;
}

std::shared_ptr<const Judged> judged_of(const AwsRequest& request) {
    // The cast gives null for an absent operation or one of another type.
    if (auto judged = std::dynamic_pointer_cast<const Judged>(request.operation)) return judged;
    return judge(request);
}

}  // namespace quoravin::routes::s3control
