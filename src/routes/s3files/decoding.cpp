#include "routes/s3files/decoding.hpp"

#include "routes/s3files/operations.hpp"

namespace quoravin::routes::s3files {

namespace {

Decoding decode(const AwsRequest& request) {
    Decoding out;
    try {
        out.decoded = s3family::decode(request);
    } catch (const AwsError& error) {
        out.refusal = error;
    }
    return out;
}

}  // namespace

const s3family::Decoded& Decoding::get() const {
    if (!decoded) throw *refusal;
    return *decoded;
}

std::shared_ptr<const models::request::Operation> classify(const AwsRequest& request) {
    auto judged = std::make_shared<Judged>();
    judged->decoding = decode(request);
    if (const auto& decoded = judged->decoding.decoded) {
        for (const auto name : operations::names) {
            if (decoded->family == operations::service && decoded->operation == name) {
                judged->name = name;
                judged->read_only = operations::read_only(name);
            }
        }
    }
    return judged;
}

std::shared_ptr<const Decoding> decoding_of(const AwsRequest& request) {
    if (const auto* judged = dynamic_cast<const Judged*>(request.operation.get())) {
        return std::shared_ptr<const Decoding>(request.operation, &judged->decoding);
    }
    return std::make_shared<const Decoding>(decode(request));
}

}  // namespace quoravin::routes::s3files
