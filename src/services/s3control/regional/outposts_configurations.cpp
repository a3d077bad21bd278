// The configuration documents of Outposts buckets (tagging, versioning, lifecycle and
// replication), kept on their backing buckets (outposts_storage.hpp).
#include "services/s3control/s3control.hpp"

namespace quoravin::services::s3control {

nlohmann::json S3Control::outposts_configuration(const std::string&,
                                                 const regional::OutpostsBucket&,
                                                 const nlohmann::json&, const std::string&) {
    throw unserved_operation();
}

}  // namespace quoravin::services::s3control
