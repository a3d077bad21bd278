// The self-updater of the `--update` mode: downloads the published build and its SHA-256 digest,
// checks the archive against the digest, extracts the executable with the host's `tar`, checks
// that it is an x86-64 ELF file and renames it over the running executable. Every intermediate
// file lives in a staging directory beside the executable that is removed on every way out; a
// lock file beside it keeps two updates of one installation apart. Stateless functions.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "clients/directory_guard.hpp"

namespace quoravin::update {

inline constexpr std::string_view archive_name = "quoravin-linux-x86_64.tar.gz";

// The staging directory's guard: removes the directory and everything in it when it goes,
// ignoring failures (also when the directory was never made). Created before the directory.
using Stage = clients::DirectoryGuard;

// The failures below are thrown as quoravin::Failure with the text to show.

// HTTPS anywhere, plain HTTP only for loopback hosts ("localhost", 127.0.0.0/8, ::1). Guards the
// base URL and every redirect target.
void require_secure_origin(std::string_view url);

// The digest of a published digest document (64 hexadecimal digits, then the archive name,
// optionally after "*"s), in lower case; else "invalid published checksum; …".
std::string parse_checksum(std::string_view document);

// The first 20 bytes must be those of a 64-bit little-endian x86-64 ELF file.
void validate_binary(const std::filesystem::path& path);

// The SHA-256 of the file's content, read through one 64 KiB buffer.
std::array<unsigned char, 32> hash_file(const std::filesystem::path& path);

// The archive URL for the base URL: trailing "/"s removed, then "/downloads/" and the name.
std::string archive_url(std::string_view base_url);

// Replaces `executable` by the published build; true when replaced, false when the published
// build is byte for byte the installed one. Prints nothing.
bool update(const std::filesystem::path& executable, std::string_view base_url);

// The `--update` mode: QUORAVIN_DOWNLOAD_BASE_URL (or the build's default endpoint) for the
// running executable, with the progress and outcome lines on standard output.
void run();

}  // namespace quoravin::update
