// The S3 service's object listing: one page of a bucket's published record.
#include "services/s3/s3.hpp"

namespace quoravin::services::s3 {

listing::ListResult S3::list_objects(std::string_view name,
                                     const listing::ListRequest& request) const {
    return listing::page(*bucket(name), request, account_);
}

}  // namespace quoravin::services::s3
