// File steps shared by the journal's source files. Stateless; safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "models/error.hpp"

namespace quoravin::services::observability::journal {

AwsError storage_failure();
std::shared_ptr<spdlog::logger> logger();
// Refuses a symbolic link on the path or any ancestor; entries that do not exist are skipped.
void safe(const std::filesystem::path& path);
// Opens for reading and writing, creating with mode 0600; never through a link.
int open_file(const std::filesystem::path& path, bool create_new);
std::optional<std::uint64_t> file_length(int fd);
// Cuts the file to `length` when it is longer (the zeros a spare was filled with past the last
// frame); a failed cut leaves them for the next opening.
void cut_zeros(int fd, std::uint64_t length);
// Waits until `written` reaches `reserved`: the posts under way are copying their frames and
// hold no lock, so the waiter never waits for itself.
void await_all_written(const std::atomic<std::uint64_t>& written, std::uint64_t reserved);
// Returns once `count` is zero.
void await_none(const std::atomic<int>& count);
// A private futex call on a 32-bit word (FUTEX_WAIT, FUTEX_WAKE).
int futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value);
// FUTEX_WAIT for at most `timeout`.
int futex_wait_for(std::atomic<std::uint32_t>& word, std::uint32_t value,
                   std::chrono::nanoseconds timeout);
// A segment number from a file stem: decimal, an optional leading "+", fits 64 bits.
std::optional<std::uint64_t> segment_number(const std::string& stem);

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace quoravin::services::observability::journal
