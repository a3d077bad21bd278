// Reading the configuration records from JSON: the member tables of every section and the
// root. Stateless functions over a RecordReader; safe to call from any thread.
#pragma once

#include "models/config/config.hpp"
#include "models/config/record_reader.hpp"

namespace quoravin::models::config {

// Reads the root record at the reader's cursor; what follows the root is not examined.
Config read_config(RecordReader& reader);

// A dotted-quad IPv4 address: four decimal parts of 0 to 255 without leading zeros.
bool is_ipv4(std::string_view text);

}  // namespace quoravin::models::config
