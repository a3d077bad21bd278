// The activity report actions: GenerateCredentialReport and GetCredentialReport, and the
// service-last-accessed jobs (GenerateServiceLastAccessedDetails,
// GetServiceLastAccessedDetails, GetServiceLastAccessedDetailsWithEntities). Stateless; safe
// for concurrent requests.
#pragma once

#include <string_view>

#include "routes/iam/iam.hpp"
#include "services/iam/authentication/reports.hpp"

namespace quoravin::routes::iam::reports {

// The two credential report actions.
std::span<const Operation> operations();

// The three job actions.
std::span<const Operation> access_job_operations();

// What the one of the five actions named `action` answers; nothing for any other action.
Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params);

}  // namespace quoravin::routes::iam::reports

namespace quoravin::routes::iam::activity {

// A job's status elements: JobStatus, JobCreationDate, JobCompletionDate once it ended, and an
// Error (its Code and "Activity job could not be completed") on a failed job.
Nodes status(const services::iam::authentication::reports::AccessJob& job);

}  // namespace quoravin::routes::iam::activity
