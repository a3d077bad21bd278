// The fields of the CSV files the system writes (S3's inventory and analytics reports, Batch
// Operations job reports): every field enclosed in double quotes, every double quote inside
// doubled, nothing else escaped. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models {

// Appends the field to `out`.
void append_csv_field(std::string& out, std::string_view value);
// The field alone.
std::string csv_field(std::string_view value);

}  // namespace quoravin::models
