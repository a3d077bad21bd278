#include "services/s3/delivery/access_log.hpp"

#include <array>
#include <chrono>
#include <cstdio>

#include "services/s3/delivery/event_records.hpp"

namespace quoravin::services::s3::delivery {

namespace {

constexpr std::array<std::string_view, 12> month_names = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "dd/Mon/yyyy:HH:MM:SS +0000" in UTC.
std::string log_time(clock::WallTime time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock_time(seconds - day);
    char text[40];
    std::snprintf(text, sizeof text, "%02u/%s/%04d:%02d:%02d:%02d +0000",
                  static_cast<unsigned>(date.day()),
                  month_names[static_cast<unsigned>(date.month()) - 1].data(),
                  static_cast<int>(date.year()), static_cast<int>(clock_time.hours().count()),
                  static_cast<int>(clock_time.minutes().count()),
                  static_cast<int>(clock_time.seconds().count()));
    return text;
}

}  // namespace

std::string access_log_line(const AccessEntry& entry) {
    std::string line;
    line.reserve(128 + entry.key.size() * 3);
    line.append(entry.account).append(" ").append(entry.bucket).append(" [");
    line.append(log_time(entry.time)).append("] - - ").append(entry.request_id);
    line.append(" REST.").append(entry.method).append(" ").append(form_encode(entry.key));
    line.append(" \"").append(entry.method).append(" /").append(form_encode(entry.bucket));
    line.append("\" ").append(std::to_string(entry.status));
    line.append(" - - - - - - - - -\n");
    return line;
}

}  // namespace quoravin::services::s3::delivery
