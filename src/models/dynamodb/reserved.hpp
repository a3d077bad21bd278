// DynamoDB's reserved words: names that an expression must write through an
// ExpressionAttributeNames placeholder. Stateless; safe from any thread.
#pragma once

#include <string_view>

namespace quoravin::models::dynamodb::reserved {

// True when the word, with ASCII a-z turned to A-Z (other bytes as they are), is one of the 573
// reserved words.
bool is_reserved(std::string_view word);

}  // namespace quoravin::models::dynamodb::reserved
