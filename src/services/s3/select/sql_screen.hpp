// The screening of a Select expression and its rewrite into one SELECT over the table `input`.
// The screening is lexical and only sorts refusals into their codes; the connection's authorizer
// (select/database.hpp) is what keeps a query to reading `input`. Pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::s3::select {

inline constexpr std::size_t max_expression_bytes = 262'144;

// The query to prepare for `expression` (valid UTF-8). Throws the refusal "ExpressionTooLong",
// "ParseUnexpectedToken" or "UnsupportedSqlOperation" (400).
std::string query_sql(std::string_view expression);

}  // namespace quoravin::services::s3::select
