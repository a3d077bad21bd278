// The credential report actions: GenerateCredentialReport and GetCredentialReport.
#pragma once

#include <string_view>

#include "routes/iam/iam.hpp"

namespace quoravin::routes::iam::reports {

// Nothing when `action` is not one of the two.
Outcome route(Iam& iam, std::string_view action);

}  // namespace quoravin::routes::iam::reports
