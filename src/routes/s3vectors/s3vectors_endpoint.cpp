#include "routes/s3vectors/s3vectors_endpoint.hpp"

#include "routes/s3vectors/decoding.hpp"
#include "routes/s3vectors/requests.hpp"
#include "services/s3vectors/vector_store.hpp"

namespace quoravin::routes::s3vectors {

models::authorization::ResourceAuthorization S3VectorsEndpoint::authorization(
    const AwsRequest& request, std::string_view, std::string_view resource) const {
    const auto decoding = decoding_of(request);
    return s3vectors::authorization(*service_, request, decoding->get().input,
                                    std::string(resource));
}

AwsResponse S3VectorsEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "S3 Vectors request",
        [&] {
            const auto decoding = decoding_of(request);
            const auto& decoded = decoding->get();
            return reply_.success(200, request.request_id,
                                  execute(*service_, request, decoded.operation, decoded.input));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::s3vectors
