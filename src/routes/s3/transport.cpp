/*
 * Finds the bucket and key in hosts and paths, limits concurrent transfers through one shared pool
 * of permits, and bounds the bytes of an upload. For an upload, `declared_length` gives the
 * object's size, `wire_limit` turns it into a cap that allows for chunk framing, and `WireReader`
 * enforces the cap it is given while reading.
 */
#include "routes/s3/transport.hpp"

#include "models/request.hpp"
#include "models/s3/operation.hpp"

namespace quoravin::routes::s3::transport {

namespace {

constexpr std::string_view loopback_domain = "localhost";
constexpr std::string_view public_domain = "amazonaws.com";
constexpr std::string_view virtual_suffix = ".s3.localhost";
constexpr std::string_view zonal_label = ".s3express-";

// The dot is required, so "s3express-localhost" does not count as a host under "localhost". The
// size check comes first and keeps the index in range.
bool ends_with_domain(std::string_view text, std::string_view domain) {
    return text.size() > domain.size() && text.ends_with(domain) &&
           text[text.size() - domain.size() - 1] == '.';
}

}  // namespace

std::optional<std::string> virtual_bucket(std::string_view host) {
    const auto name = models::request::ascii_lower(host.substr(0, host.find(':')));
    std::string_view text = name;
    std::string_view candidate;
    bool matched = false;
    if (text.size() > virtual_suffix.size() - 1 && text.ends_with(virtual_suffix)) {
        candidate = text.substr(0, text.size() - virtual_suffix.size());
        matched = true;
    } else if (auto at = text.find(zonal_label); at != std::string_view::npos) {
        // Skips the dot of the label, so that the rest starts at "s3express-" and is tested
        // against both domains.
        const auto rest = text.substr(at + 1);
        if (ends_with_domain(rest, loopback_domain) || ends_with_domain(rest, public_domain)) {
            candidate = text.substr(0, at);
            matched = true;
        }
    }
    // A "/" in the name would split it into bucket and key once it is put into a path.
    if (!matched || candidate.empty() || candidate.find('/') != std::string_view::npos ||
        candidate.ends_with('.')) {
        return std::nullopt;
    }
    // The candidate is a view into the local `name`, so it has to be copied before returning.
    return std::string(candidate);
}

std::string_view first_segment(std::string_view path) {
    const auto start = path.find_first_not_of('/');
    if (start == std::string_view::npos) return {};
    path.remove_prefix(start);
    return path.substr(0, path.find('/'));
}

std::string access_point_path(std::string_view path, std::string_view bucket, bool by_host) {
    const auto start = path.find_first_not_of('/');
    std::string_view rest =
        start == std::string_view::npos ? std::string_view() : path.substr(start);
    // When the path names the access point, its first segment is dropped; with no slash after it
    // the key is empty and the result is just the bucket with a final "/".
    if (!by_host) {
        const auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return "/" + std::string(bucket) + "/" + std::string(rest);
}

// No slash is added between bucket and path, so the path must begin with one.
std::string normalized_path(std::string_view path, const std::optional<std::string>& host) {
    if (host) {
        if (auto bucket = virtual_bucket(*host)) return "/" + *bucket + std::string(path);
    }
    return std::string(path);
}

namespace {

permits::PermitPool& transfer_pool() {
    // Created on first use and shared by the whole process, so `permits_in_use` counts the same
    // permits that `require_permit` hands out.
    static permits::PermitPool pool(transfer_permits, verified_permits);
    return pool;
}

}  // namespace

AwsError transfer_refusal() {
    return AwsError("SlowDown", "Transfer concurrency limit reached; retry", 503);
}

Permit require_permit(std::optional<std::string_view> caller) {
    auto permit = transfer_pool().take(caller);
    if (!permit) throw transfer_refusal();
    return std::move(*permit);
}

std::size_t permits_in_use() { return transfer_pool().in_use(); }

// "/b/k/x" gives "b" and "k/x", and "//b//k" gives "b" and "/k": only the leading slashes are
// skipped. "/b" and "/b/" give the same address.
Address address(std::string_view path) {
    const auto start = path.find_first_not_of('/');
    if (start == std::string_view::npos) return {};
    path.remove_prefix(start);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return {std::string(path), {}};
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// A request whose operation cannot be determined is merely not eligible; the error is not raised
// here.
bool eligible(const AwsRequest& request) {
    try {
        const auto name = models::s3::operation::of(request).name;
        return name == "PutObject" || name == "GetObject" || name == "HeadObject" ||
               name == "CopyObject";
    } catch (const AwsError&) {
        return false;
    }
}

bool aws_chunked(const AwsRequest& request) {
    if (const auto digest = request.header("x-amz-content-sha256");
        digest && digest->size() >= 10 && digest->starts_with("STREAMING-")) {
        return true;
    }
    const auto encoding = request.header("content-encoding");
    if (!encoding) return false;
    std::string_view list = *encoding;
    while (true) {
        const auto comma = list.find(',');
        // Compares whole list entries, so "gzip, aws-chunked" matches after trimming, but a longer
        // word containing the name does not.
        if (models::request::trim_space(list.substr(0, comma)) == "aws-chunked") return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. For 18446744073709551616 the last digit is 6 and
        // the value so far, 1844674407370955161, exceeds (UINT64_MAX - 6) / 10 =
        // 1844674407370955160, so it is refused; with a final 5 it just fits.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t declared_length(const AwsRequest& request, bool chunked) {
    // In a chunked upload "content-length" also counts the framing, so the object's size comes
    // from the decoded length. A header that does not parse is treated like a missing one.
    const auto header = request.header(chunked ? "x-amz-decoded-content-length" : "content-length");
    const auto length = header ? parse_length(*header) : std::nullopt;
    if (!length) {
        throw AwsError("MissingContentLength", "Content-Length required for streaming upload", 411);
    }
    if (*length > max_transfer) {
        throw AwsError("EntityTooLarge", "Object exceeds transfer limit", 413);
    }
    return *length;
}

std::uint64_t wire_limit(const AwsRequest& request, std::uint64_t length, bool chunked) {
    if (!chunked) return length;
    // For an object of 8,388,608 bytes the allowance is an eighth, 1,048,576, plus another
    // 1,048,576, so 10,485,760 bytes in all; a smaller "content-length" lowers the cap further.
    const std::uint64_t framed = length + length / 8 + 1'048'576;
    const auto header = request.header("content-length");
    const auto sent = header ? parse_length(*header) : std::nullopt;
    return sent ? std::min(*sent, framed) : framed;
}

WireReader::WireReader(models::body_stream::BodyReader& body, std::uint64_t limit,
                       std::shared_ptr<services::s3::streaming::FailureSlot> failure)
    : body_(body), limit_(limit), failure_(std::move(failure)) {}

// The exception carries only the cause, and the reply's error travels in the shared slot, so the
// slot is filled before throwing.
void WireReader::fail(const std::string& cause) {
    failure_->store(AwsError("IncompleteBody", "Incorrect or incomplete HTTP body", 400));
    throw clients::objects::ReadFailure(cause);
}

std::size_t WireReader::read(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    std::size_t count = 0;
    try {
        count = body_.read_some(buffer, std::min(size, piece_size));
    } catch (const models::body_stream::BelowFloor& error) {
        // Handled ahead of the general case, so a body that arrives too slowly is answered with
        // 503 "SlowDown" and not with the 400 of `fail`.
        failure_->store(transfer_refusal());
        throw clients::objects::ReadFailure(error.what());
    } catch (const std::exception&) {
        fail("Incomplete HTTP body");
    }
    received_ += count;
    // A total equal to the limit passes and one byte more fails; the throw keeps the excess piece
    // from being reported as read.
    if (received_ > limit_) fail("Incorrect stream length");
    return count;
}

std::size_t ObjectSource::read(char* data, std::size_t size) {
    // The store yields the object at its own pace, never a trickle: filling the whole piece
    // makes fewer, larger socket writes.
    return clients::objects::read_fully(*reader_, data, size);
}

}  // namespace quoravin::routes::s3::transport
