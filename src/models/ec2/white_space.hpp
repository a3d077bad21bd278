// Unicode white space found directly in UTF-8 bytes, for the EC2 texts that come from clients and
// host tools and may not be well-formed: ill-formed bytes are never white space. Stateless
// functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quoravin::models::ec2::white_space {

// The byte length of the white space character that starts at `at`, 0 when none does.
std::size_t starting_at(std::string_view text, std::size_t at);

// The byte length of the white space character that ends just before `end`, 0 when none does.
std::size_t ending_at(std::string_view text, std::size_t end);

// `text` without leading and trailing white space.
std::string_view trim(std::string_view text);

}  // namespace quoravin::models::ec2::white_space
