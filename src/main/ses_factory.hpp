// The factory of SES, in the one shape of main/factory.hpp, registered in main/services.cpp after
// SNS, CloudWatch Logs and Route 53, whose topics, log groups and hosted zones it takes.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// SES on the "ses" catalog, loading once the server answers, and its endpoint. Judges
// QUORAVIN_SES_VERIFY_IDENTITIES and the mail region (QUORAVIN_SMTP_REGION); verifies domains
// against Route 53's public zones and publishes sending events to SNS (and records them in
// CloudWatch Logs) when those are built, every 5 s from the start. When QUORAVIN_SMTP_LISTEN is
// set, gives the SMTP listener, whose sessions capture mail into the mail region. Throws Failure
// with the text that ends the start.
BuiltService ses(Build& build);

}  // namespace quoravin
