// The S3 service's object listing: one page of a bucket's published record.
#include "services/s3/components.hpp"
#include "services/s3/listing.hpp"

namespace quoravin::services::s3 {

listing::ListResult S3Components::list_objects(std::string_view name,
                                               const listing::ListRequest& request) const {
    return listing::page(*bucket(name), request, account());
}

}  // namespace quoravin::services::s3
