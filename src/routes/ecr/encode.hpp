// The reply objects of the ECR API, each one JSON value whose members are ordered by name.
// Optional members are left out, never written as null. Pure functions; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "models/ecr/records.hpp"

namespace quoravin::routes::ecr::encode {

// Seconds since the epoch with the milliseconds as fraction (sub-millisecond part truncated).
nlohmann::json epoch(models::date_time::Instant instant);
nlohmann::json repository(const models::ecr::Repository& repository);
// Objects with "Key" and "Value", in list order.
nlohmann::json tags(const std::vector<models::tag::Tag>& tags);
nlohmann::json image_id(const models::ecr::ImageId& id);
nlohmann::json image(std::string_view account, const models::ecr::RepositoryName& name,
                     const models::ecr::Image& image);
nlohmann::json detail(std::string_view account, const models::ecr::RepositoryName& name,
                      const models::ecr::ImageDetail& detail);
nlohmann::json failure(const models::ecr::ImageFailure& failure);
// A scan that completed without findings.
nlohmann::json scan_status();
// No findings, empty severity counts, both times the completion time.
nlohmann::json scan_findings(models::date_time::Instant completed_at);
nlohmann::json authorization(std::string_view token, std::string_view proxy_endpoint,
                             models::date_time::Instant expires_at);

}  // namespace quoravin::routes::ecr::encode
