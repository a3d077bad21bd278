#include "clients/code_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "clients/unique_fd.hpp"
#include "models/utf8.hpp"

namespace quoravin::clients::code_store {

namespace fs = std::filesystem;

std::string io_failure(const fs::path& path, const std::error_code& error) {
    return path.string() + ": " + error.message();
}

namespace {

// A failure while extracting; its text follows "cannot unzip into {destination}: ". `archive`
// tells whether the archive's content is at fault rather than the host.
class ExtractError : public std::runtime_error {
public:
    explicit ExtractError(const std::string& text, bool archive = true)
        : std::runtime_error(text), archive(archive) {}
    bool archive;
};

// The system errors that only the archive's own layout brings about below a fresh destination:
// a file where a directory must go or the reverse, a name too long, a loop of its links.
bool layout_error(int error) {
    return error == ENOTDIR || error == EISDIR || error == ENAMETOOLONG || error == ELOOP;
}

[[noreturn]] void fail_io(const fs::path& path, int error = errno) {
    throw ExtractError(io_failure(path, std::error_code(error, std::system_category())),
                       layout_error(error));
}

// The most bytes the files of one archive may hold together.
constexpr std::uint64_t kMaxUnpacked = 262'144'000;

// Longest link target the kernel accepts.
constexpr zip_uint64_t kMaxLinkTarget = 4095;

class Extractor {
public:
    Extractor(zip_t* archive, fs::path base) : archive_(archive), base_(std::move(base)) {}

    void run() {
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        for (zip_int64_t i = 0; i < count; ++i) extract(static_cast<zip_uint64_t>(i));
        // A later link can change where an earlier one leads ("a" -> "x/../y", then "x" -> ".").
        for (const auto& [path, name] : links_) check_link(path, name);
        // Deepest paths first, once all content is in place.
        for (auto it = modes_.rbegin(); it != modes_.rend(); ++it) apply_mode(it->first, it->second);
    }

private:
    void extract(zip_uint64_t index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            throw ExtractError(zip_strerror(archive_));
        }
        const std::string name = stat.name;
        const std::vector<std::string> parts = reduce(name);
        const std::optional<mode_t> mode = unix_mode(index);

        if (name.ends_with('/') || (mode && S_ISDIR(*mode))) {
            make_directory(parts, mode);
            return;
        }
        if (parts.empty()) throw ExtractError("entry " + name + " names the destination itself");
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
            throw ExtractError("entry " + name + " is encrypted");
        }
        if (!(stat.valid & ZIP_STAT_COMP_METHOD) ||
            (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
            throw ExtractError("entry " + name + " uses an unsupported compression method");
        }
        const fs::path parent = walk(parts, parts.size() - 1);
        const fs::path target = parent / parts.back();
        if (mode && S_ISLNK(*mode)) {
            make_link(index, name, target);
        } else {
            make_file(index, target, mode);
        }
    }

    // The entry's path components; absolute names and names that climb out are refused.
    static std::vector<std::string> reduce(const std::string& name) {
        if (name.starts_with('/')) throw ExtractError("entry " + name + " has an absolute path");
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= name.size()) {
            const std::size_t slash = std::min(name.find('/', start), name.size());
            const std::string part = name.substr(start, slash - start);
            start = slash + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (parts.empty()) throw ExtractError("entry " + name + " leaves the destination");
                parts.pop_back();
            } else {
                parts.push_back(part);
            }
        }
        return parts;
    }

    std::optional<mode_t> unix_mode(zip_uint64_t index) const {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0 ||
            system != ZIP_OPSYS_UNIX || (attributes >> 16) == 0) {
            return std::nullopt;
        }
        return static_cast<mode_t>(attributes >> 16);
    }

    bool inside(const fs::path& path) const {
        const fs::path relative = path.lexically_relative(base_);
        return !relative.empty() && *relative.begin() != "..";
    }

    // The real directory of the first `count` components, created where missing. A component that
    // is a link is followed only when it leads to a directory inside the destination.
    fs::path walk(const std::vector<std::string>& parts, std::size_t count) const {
        fs::path current = base_;
        for (std::size_t i = 0; i < count; ++i) {
            const fs::path next = current / parts[i];
            struct stat status;
            if (::lstat(next.c_str(), &status) != 0) {
                if (errno != ENOENT) fail_io(next);
                if (::mkdir(next.c_str(), 0777) != 0) fail_io(next);
                current = next;
            } else if (S_ISDIR(status.st_mode)) {
                current = next;
            } else if (S_ISLNK(status.st_mode)) {
                std::error_code error;
                const fs::path real = fs::canonical(next, error);
                if (error) throw ExtractError(io_failure(next, error));
                if (!inside(real)) {
                    throw ExtractError(next.string() + " is a link that leads outside");
                }
                if (!fs::is_directory(real, error)) fail_io(next, ENOTDIR);
                current = real;
            } else {
                fail_io(next, ENOTDIR);
            }
        }
        return current;
    }

    void make_directory(const std::vector<std::string>& parts, std::optional<mode_t> mode) {
        const fs::path directory = walk(parts, parts.size());
        struct stat status;
        if (::stat(directory.c_str(), &status) != 0) fail_io(directory);
        // Owner access is always kept so that the rest of the archive can be written below it.
        const mode_t bits = (mode ? *mode : status.st_mode) & 0777;
        if (::chmod(directory.c_str(), bits | 0700) != 0) fail_io(directory);
    }

    // Makes room for a new entry without ever following what was there.
    static void clear(const fs::path& target) {
        struct stat status;
        if (::lstat(target.c_str(), &status) != 0) {
            if (errno == ENOENT) return;
            fail_io(target);
        }
        if (S_ISDIR(status.st_mode)) fail_io(target, EISDIR);
        if (::unlink(target.c_str()) != 0 && errno != ENOENT) fail_io(target);
    }

    zip_file_t* open_entry(zip_uint64_t index) const {
        zip_file_t* file = zip_fopen_index(archive_, index, 0);
        if (file == nullptr) throw ExtractError(zip_strerror(archive_));
        return file;
    }

    void make_file(zip_uint64_t index, const fs::path& target, std::optional<mode_t> mode) {
        clear(target);
        modes_.erase(target);
        links_.erase(target);
        UniqueFd fd(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) fail_io(target);
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(open_entry(index), zip_fclose);
        std::vector<char> buffer(1 << 16);
        for (;;) {
            // libzip checks the entry's CRC-32 when the read reaches its end.
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0) throw ExtractError(zip_file_strerror(file.get()));
            if (n == 0) break;
            // The central directory can understate the sizes; the written total is what counts.
            unpacked_ += static_cast<std::uint64_t>(n);
            if (unpacked_ > kMaxUnpacked) {
                throw ExtractError("unzipped size exceeds " + std::to_string(kMaxUnpacked) +
                                   " bytes");
            }
            const char* data = buffer.data();
            auto left = static_cast<std::size_t>(n);
            while (left > 0) {
                const ssize_t written = ::write(fd.get(), data, left);
                if (written < 0) {
                    if (errno == EINTR) continue;
                    fail_io(target);
                }
                data += written;
                left -= static_cast<std::size_t>(written);
            }
        }
        // Set-id bits from an archive must not give host files privileges.
        if (mode) modes_[target] = *mode & 0777;
    }

    void make_link(zip_uint64_t index, const std::string& name, const fs::path& target) {
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(open_entry(index), zip_fclose);
        std::string content(kMaxLinkTarget + 1, '\0');
        zip_uint64_t length = 0;
        for (;;) {
            const zip_int64_t n =
                zip_fread(file.get(), content.data() + length, content.size() - length);
            if (n < 0) throw ExtractError(zip_file_strerror(file.get()));
            if (n == 0) break;
            length += static_cast<zip_uint64_t>(n);
            if (length > kMaxLinkTarget) {
                throw ExtractError("entry " + name + " has a link target that is too long");
            }
        }
        content.resize(length);
        if (!models::utf8::valid(content)) throw ExtractError("Invalid UTF-8 as symlink target");
        if (content.empty() || content.find('\0') != std::string::npos ||
            content.starts_with('/')) {
            throw ExtractError("entry " + name + " links outside the destination");
        }
        check_link(target.parent_path() / content, name);
        clear(target);
        modes_.erase(target);
        if (::symlink(content.c_str(), target.c_str()) != 0) fail_io(target);
        links_.insert_or_assign(target, name);
    }

    void check_link(const fs::path& path, const std::string& name) const {
        const std::optional<fs::path> resolved = resolve(path);
        if (!resolved || !inside(*resolved)) {
            throw ExtractError("entry " + name + " links outside the destination");
        }
    }

    // Where an absolute path leads, following every link on the way, dangling ones included;
    // missing components are taken as they are. None for a loop of links.
    static std::optional<fs::path> resolve(const fs::path& path) {
        std::vector<fs::path> pending(path.begin(), path.end());
        std::reverse(pending.begin(), pending.end());
        fs::path current = "/";
        int hops = 0;
        while (!pending.empty()) {
            const fs::path part = std::move(pending.back());
            pending.pop_back();
            if (part.empty() || part == "." || part == "/") continue;
            if (part == "..") {
                current = current.parent_path();
                continue;
            }
            const fs::path next = current / part;
            struct stat status;
            if (::lstat(next.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
                current = next;
                continue;
            }
            if (++hops > 40) return std::nullopt;
            std::error_code error;
            const fs::path target = fs::read_symlink(next, error);
            if (error) return std::nullopt;
            if (target.is_absolute()) current = "/";
            const std::size_t at = pending.size();
            pending.insert(pending.end(), target.begin(), target.end());
            std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(at), pending.end());
        }
        return current;
    }

    static void apply_mode(const fs::path& path, mode_t mode) {
        // Opened without following links: a later entry may have put a link in its place.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) fail_io(path);
        struct stat status;
        if (::fstat(fd.get(), &status) != 0) fail_io(path);
        if (!S_ISREG(status.st_mode)) return;
        if (::fchmod(fd.get(), mode) != 0) fail_io(path);
    }

    zip_t* archive_;
    fs::path base_;
    std::uint64_t unpacked_ = 0;  // bytes written to files so far
    std::map<fs::path, mode_t> modes_;  // ordered component by component
    std::map<fs::path, std::string> links_;  // links made so far, with their entry names
};

}  // namespace

void CodeDirectory::discard(const fs::path& directory) {
    std::error_code error;
    fs::remove_all(directory, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw ClientError(io_failure(directory, error));
    }
}

void CodeDirectory::unpack(std::string_view archive, const fs::path& destination) {
    discard(destination);
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) throw ClientError(io_failure(destination, error));

    zip_error_t zip_error;
    zip_error_init(&zip_error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &zip_error);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &zip_error) : nullptr;
    if (opened == nullptr) {
        std::string message = std::string("cannot read zip archive: ") + zip_error_strerror(&zip_error);
        if (source) zip_source_free(source);
        zip_error_fini(&zip_error);
        throw ArchiveFault(message);
    }
    zip_error_fini(&zip_error);
    std::unique_ptr<zip_t, void (*)(zip_t*)> zip(opened, zip_discard);

    try {
        const fs::path base = fs::canonical(destination, error);
        if (error) throw ExtractError(io_failure(destination, error), false);
        Extractor(zip.get(), base).run();
    } catch (const ExtractError& failure) {
        const std::string text =
            "cannot unzip into " + destination.string() + ": " + failure.what();
        if (failure.archive) throw ArchiveFault(text);
        throw ClientError(text);
    }
}

}  // namespace quoravin::clients::code_store
