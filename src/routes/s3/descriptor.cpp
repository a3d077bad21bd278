#include "routes/s3/descriptor.hpp"

#include <algorithm>
#include <array>

#include "routes/s3/encode.hpp"
#include "services/s3/operation.hpp"

namespace quoravin::routes::s3 {

namespace {

using models::service::ServiceDescriptor;

// A bucket or object path: the path with its leading and trailing slashes removed is not empty.
bool bucket_path(const models::raw_call::RawCall& call) {
    static constexpr std::array<std::string_view, 6> methods = {"GET",  "PUT",    "HEAD",
                                                                "POST", "DELETE", "OPTIONS"};
    if (std::find(methods.begin(), methods.end(), call.method) == methods.end()) return false;
    return call.path.find_first_not_of('/') != std::string::npos;
}

// "CreateSession" and "WriteGetObjectResponse" hand out or answer with data on a verified
// caller's behalf.
bool session_operation(const AwsRequest& request) {
    try {
        const auto name = services::s3::operation::classify(request).name;
        return name == "CreateSession" || name == "WriteGetObjectResponse";
    } catch (const AwsError&) {
        return false;  // no S3 operation at all: the S3 front refuses it
    }
}

AwsResponse error_document(const AwsError& error, const AwsRequest& request) {
    return encode::error(error, request, "");
}

// What every member of the family shares.
ServiceDescriptor family(std::string name, models::service::EndpointHandle endpoint) {
    ServiceDescriptor out;
    out.name = std::move(name);
    out.endpoint = std::move(endpoint);
    out.errors.encode = error_document;
    // Wire.
    out.protocol = models::request::Protocol::Rest;
    return out;
}

}  // namespace

ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out = family(std::string(name), std::move(endpoint));
    out.takes_unsigned = true;
    out.unsigned_path = bucket_path;
    out.streams = true;
    out.session_bound = session_operation;
    // A bucket named by the host is in the path only once the request is prepared.
    out.audit_prepared = true;
    out.cors_by_host = true;
    // CORS.
    out.own_cors = true;
    return out;
}

ServiceDescriptor member_descriptor(std::string name, bool streams,
                                    models::service::EndpointHandle endpoint) {
    auto out = family(std::move(name), std::move(endpoint));
    out.streams = streams;
    out.always_checked = true;
    out.session_bound = session_operation;
    out.audit_prepared = true;
    return out;
}

ServiceDescriptor control_descriptor(models::service::EndpointHandle endpoint) {
    auto out = family("s3control", std::move(endpoint));
    out.takes_signed = {"s3", "s3-outposts", "s3outposts"};
    out.takes_over = [](const models::raw_call::RawCall& call) {
        return (call.path.size() > 10 && call.path.starts_with("/v20180820/")) ||
               call.header("x-amz-account-id").has_value();
    };
    out.strict_keys = true;
    return out;
}

}  // namespace quoravin::routes::s3
