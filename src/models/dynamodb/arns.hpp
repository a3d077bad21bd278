// The ARNs of DynamoDB's tables and global tables in the installation's partition: the one place
// that writes them, for DynamoDB and for every service that names a table. Stateless functions,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::dynamodb {

// "arn:<partition>:dynamodb:<region>:<account>:table/<name>"; with an empty name, the text every
// table (and stream) ARN of the region and account begins with.
std::string table_arn(std::string_view region, std::string_view account, std::string_view name);

// "arn:<partition>:dynamodb::<account>:global-table/<name>": a global table has no one region.
std::string global_table_arn(std::string_view account, std::string_view name);

// Whether `text` begins "arn:<partition>:dynamodb:".
bool dynamodb_arn(std::string_view text);

}  // namespace quoravin::models::dynamodb
