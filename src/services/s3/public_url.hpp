// The check of the configured base URLs under which clients reach the emulator's own S3 routes
// (the torrent seeder's origin, the Object Lambda public URL). A pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::s3 {

// True for an absolute URL whose scheme is "http" or "https" (in any case), with a host and
// no user name or password.
bool usable_public_url(std::string_view url);
// What usable_public_url accepts, in words, for the refusal of a setting.
inline constexpr std::string_view public_url_form =
    "an absolute http or https URL with a host and no user name or password";

// `url` without its trailing "/" characters.
std::string without_trailing_slashes(std::string url);

}  // namespace quoravin::services::s3
