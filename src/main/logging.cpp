/*
 * Builds the process's one logger around a single sink, either standard output or a file, and
 * makes it spdlog's default. Both entry points choose a sink and a level and then go through the
 * same install step, so line format and flushing are the same for either target. Only the standard
 * output path reads level directives from the environment; the file path has a fixed level.
 */
#include "main/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "models/aws/text.hpp"
#include "models/failure.hpp"

namespace quoravin {
namespace {

constexpr std::string_view logger_name = "quoravin";

// Names match exactly and in lower case, so "INFO" or an empty string gives nullopt, which callers
// treat as no directive at all.
std::optional<spdlog::level::level_enum> parse_level(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 9> names{{
        {"trace", spdlog::level::trace},
        {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},
        {"warning", spdlog::level::warn},
        {"error", spdlog::level::err},
        {"err", spdlog::level::err},
        {"critical", spdlog::level::critical},
        {"off", spdlog::level::off},
    }};
    for (const auto& [text, level] : names)
        if (text == name) return level;
    return std::nullopt;
}

void install(std::shared_ptr<spdlog::sinks::sink> sink, spdlog::level::level_enum level) {
    // The time is printed in UTC because the pattern ends it with a literal Z; local time would
    // make that suffix false. The %^ and %$ marks limit colour to the level name.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc));
    auto logger = std::make_shared<spdlog::logger>(std::string(logger_name), std::move(sink));
    logger->set_level(level);
    // Trace is the lowest level, so each event that passes the filter is flushed at once and is
    // not left in a buffer if the process dies.
    logger->flush_on(spdlog::level::trace);
    spdlog::drop(std::string(logger_name));
    spdlog::set_default_logger(logger);
}

}  // namespace

std::optional<spdlog::level::level_enum> level_for(std::string_view directives,
                                                   std::string_view target) {
    std::optional<spdlog::level::level_enum> general;
    std::optional<spdlog::level::level_enum> specific;
    // Each round cuts off one piece up to the next comma; without a comma the piece is the whole
    // rest, and the view becomes empty, which ends the loop. Among valid directives of the same
    // kind the last wins: "debug,info" gives info, while "debug,loud" stays at debug.
    while (!directives.empty()) {
        auto comma = directives.find(',');
        auto directive = models::aws::trim(directives.substr(0, comma), " ");
        directives.remove_prefix(comma == std::string_view::npos ? directives.size() : comma + 1);
        auto equals = directive.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = parse_level(directive)) general = level;
        } else if (models::aws::trim(directive.substr(0, equals), " ") == target) {
            if (auto level = parse_level(models::aws::trim(directive.substr(equals + 1), " ")))
                specific = level;
        }
    }
    return specific ? specific : general;
}

void install_stdout_logging() {
    // Colour codes only reach a terminal: a file or pipe gets plain text.
    const char* no_color = std::getenv("NO_COLOR");
    bool colour = (no_color == nullptr || *no_color == '\0') && ::isatty(STDOUT_FILENO) == 1;
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
        colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    const char* directives = std::getenv("SPDLOG_LEVEL");
    install(std::move(sink),
            level_for(directives ? directives : "", logger_name).value_or(spdlog::level::info));
}

void install_file_logging(const std::string& path) {
    // Opened here first for the operating system's own error text; the sink reopens it.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    // errno is read before any other call can overwrite it.
    if (fd < 0) throw Failure(std::generic_category().message(errno));
    ::close(fd);
    install(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path), spdlog::level::info);
}

}  // namespace quoravin
