// The note a verified caller's successful call leaves for the activity reports.
#include "services/iam/directory.hpp"

namespace quoravin::services::iam::directory {

void Iam::record_verified_use(std::string_view, std::string_view, std::string_view,
                              std::string_view) const {
    // Nothing reads the notes before the credential report and the last-accessed jobs exist;
    // they are kept from then on, saved in batches rather than once per request.
}

}  // namespace quoravin::services::iam::directory
