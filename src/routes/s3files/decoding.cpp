#include "routes/s3files/decoding.hpp"

#include "routes/s3files/operations.hpp"

namespace quoravin::routes::s3files {

std::shared_ptr<const models::request::Operation> classify(const AwsRequest& request) {
    auto judged = std::make_shared<Judged>();
    judged->decoding = s3family::decode_once<s3family::decode>(request);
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
    return s3family::decoding_of<Judged, s3family::decode>(request);
}

}  // namespace quoravin::routes::s3files
