// Test helpers for the stores an endpoint hands its parsed calls (`execute(request, operation,
// input)`): the request of one call, and the change log a test starts its store on. Included only
// by tests; stateless.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "models/region.hpp"
#include "models/request.hpp"

namespace quoravin::test_support {

// The request of a call to `service` in `region`, as the endpoint hands it to the store.
inline AwsRequest store_request(const std::string& region, const std::string& service) {
    AwsRequest request;
    request.region = models::region::Region(region);
    request.service = ServiceName(service);
    return request;
}

// The change log "{service}" of the state "{account}/{service}" under `directory`, with the
// default options.
inline std::shared_ptr<clients::catalog::ChangeLog> store_change_log(
    const std::filesystem::path& directory, const std::string& account,
    const std::string& service) {
    return std::make_shared<clients::catalog::ChangeLog>(directory, service,
                                                         account + "/" + service, nullptr,
                                                         clients::catalog::ChangeLog::Options{});
}

}  // namespace quoravin::test_support
