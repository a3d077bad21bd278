// The factories of the services not built yet, in the one shape of main/factory.hpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Services not built yet: each judges its settings in its place, so that a wrong one stops the
// start; none gives an endpoint. SES resolves the mail region (QUORAVIN_SMTP_REGION) and, when
// QUORAVIN_SMTP_LISTEN is set, gives the SMTP listener, whose stand-in session takes no mail.
BuiltService ses(Build& build);

}  // namespace quoravin
