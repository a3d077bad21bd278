// The ARNs of Secrets Manager's secrets in the installation's partition: the one place that
// writes them, for the service and for every service that names a secret. Stateless functions,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::secretsmanager {

// "arn:<partition>:secretsmanager:<region>:<account>:secret:<id>", the id being a secret's name
// and the "-" and six characters that end its ARN (or what a caller gave); with an empty id, the
// text every secret ARN of the region and account begins with.
std::string secret_arn(std::string_view region, std::string_view account, std::string_view id);

// Whether `text` begins "arn:<partition>:secretsmanager:".
bool secretsmanager_arn(std::string_view text);

}  // namespace quoravin::models::secretsmanager
