// Reports: the credential report and the service-last-accessed jobs.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/engine/component.hpp"
#include "services/iam/authentication/reports.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class Reports : engine::Component<IamComponents> {
  public:
    using Component::Component;

    // The credential report. Generation hands back a "STARTED" record (or the stored one while it
    // is still being built or younger than four hours) and builds the CSV in the background,
    // after saving the pending activity notes. Reading refuses a missing ("ReportNotPresent"
    // 410), corrupt (500), unfinished ("ReportInProgress" 404) or expired ("ReportExpired" 410)
    // report. At start, a report left "STARTED" is built again.
    authentication::reports::CredentialReport generate_credential_report();
    authentication::reports::CredentialReport credential_report() const;
    void resume_credential_report();

    // Service-last-accessed jobs. Starting one checks the granularity ("InvalidInput" "Invalid
    // granularity") and that the ARN names a user, group, role or managed policy ("NoSuchEntity"
    // "Activity principal does not exist"), stores the job "IN_PROGRESS" and starts its task (on
    // the background runner, holding this directory, or inline without one). The task saves the
    // pending activity notes, collects the entity's records and stores the job "COMPLETED" (or
    // "FAILED" with the error's code); a failed store is logged and leaves the job to the next
    // start. Reading refuses an unknown ("NoSuchEntity" "Activity job not found") or unreadable
    // ("InternalFailure" "Activity job is corrupt") job. At start, every job still
    // "IN_PROGRESS" runs again, in key order.
    authentication::reports::AccessJob generate_service_access(std::string_view arn,
                                                               std::string_view granularity);
    authentication::reports::AccessJob service_access_job(std::string_view id) const;
    void schedule_access_job(std::string id);
    void resume_activity_jobs();

    // What EntityInfo tells of the principal behind each (ARN, name) of a job's records, in
    // order, from one read: a role's when the ARN names a role (its sessions' records carry the
    // role's ARN), else a user's; an entity no longer stored keeps the empty id and path "/".
    std::vector<authentication::reports::EntityDetails> entity_details(
        const std::vector<std::pair<std::string_view, std::string_view>>& entities) const;

  private:
    // Builds the credential report on the background runner (inline without one).
    void start_credential_report();
    // Builds the CSV from one snapshot and stores the finished report; a failed store is logged.
    void build_credential_report();
    // Runs the job stored under `id` once and stores its outcome; never throws.
    void run_access_job(const std::string& id);
};

}  // namespace quoravin::services::iam::directory
