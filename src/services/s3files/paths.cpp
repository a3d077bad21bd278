#include "services/s3files/paths.hpp"

#include <memory>

#include "models/error.hpp"

namespace quoravin::services::s3files {

namespace {

AwsError unsafe_path() { return AwsError("ValidationException", "Unsafe filesystem path", 400); }

// One pass of `ensure_dirs` over the components of `text`.
void make_dirs(models::s3files::Nodes& nodes, std::string_view text, std::uint64_t& next_inode,
               std::int64_t now, std::uint32_t mode) {
    std::string prefix;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) {
            if (!prefix.empty()) prefix += '/';
            prefix += text.substr(start, end - start);
            if (const auto* found = nodes.find(prefix)) {
                if (!(*found)->directory || (*found)->deleted) {
                    throw AwsError("ValidationException", "Directory collides with file", 400);
                }
            } else {
                models::s3files::Node node;
                node.inode = next_inode++;
                node.directory = true;
                node.mode = mode;
                node.modified = now;
                node.accessed = now;
                nodes.insert_or_assign(prefix, std::make_shared<const models::s3files::Node>(node));
            }
        }
        start = end + 1;
    }
}

}  // namespace

void safe_relative(std::string_view path) {
    if (path.empty()) return;
    if (path.front() == '/') throw unsafe_path();
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
        throw unsafe_path();
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") throw unsafe_path();
        start = end + 1;
    }
}

std::string_view trim_slashes(std::string_view path, bool leading) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    while (leading && !path.empty() && path.front() == '/') path.remove_prefix(1);
    return path;
}

void ensure_dirs(models::s3files::Nodes& nodes, std::string_view path, std::uint64_t& next_inode,
                 std::int64_t now, std::uint32_t mode) {
    const auto last = path.rfind('/');
    if (last != std::string_view::npos)
        make_dirs(nodes, path.substr(0, last), next_inode, now, 0777);
    make_dirs(nodes, path, next_inode, now, mode);
}

std::optional<std::uint32_t> octal_value(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xffffffffULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t parse_octal_mode(std::string_view text) {
    const auto value = octal_value(text);
    if (!value) throw AwsError("ValidationException", "Invalid octal mode", 400);
    if (*value > 0777) throw AwsError("ValidationException", "Invalid permissions", 400);
    return *value;
}

}  // namespace quoravin::services::s3files
