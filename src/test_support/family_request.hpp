// A request of an S3-family API as the gateway hands it over, for the tests of its recognition
// and decoding. A plain value.
#pragma once

#include <map>
#include <string>

#include "models/request.hpp"

namespace quoravin::test_support {

inline models::request::AwsRequest family_request(std::string service, std::string method,
                                                  std::string path,
                                                  std::map<std::string, std::string> headers = {},
                                                  models::request::Pairs query = {},
                                                  std::string body = {}) {
    models::request::AwsRequest out;
    out.service = models::request::ServiceName(std::move(service));
    out.method = std::move(method);
    out.path = std::move(path);
    out.headers = std::move(headers);
    out.query = std::move(query);
    out.body = std::move(body);
    return out;
}

}  // namespace quoravin::test_support
