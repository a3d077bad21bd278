#include "clients/registry/http_registry.hpp"

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/client_error.hpp"
#include "clients/curl_share.hpp"
#include "clients/http/http_client.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"

namespace quoravin::clients::registry {

namespace {

constexpr std::string_view failed = "registry request failed: ";

// What a manifest read accepts, in the order of preference the registry sees.
constexpr const char* accept_header =
    "Accept: application/vnd.oci.image.manifest.v1+json, "
    "application/vnd.oci.image.index.v1+json, "
    "application/vnd.docker.distribution.manifest.v2+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json";

}  // namespace

// The connection cache that every request shares, with the locks libcurl asks for.
struct HttpRegistry::Shared {
    CurlShare curl;
};

namespace {

bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool alnum(char c) { return lower_alnum(c) || (c >= 'A' && c <= 'Z'); }

// Path components of lower-case letters, digits, ".", "_" and "-", each beginning and ending
// with a letter or digit, joined by single "/".
bool repository_path(std::string_view path) {
    while (true) {
        const auto slash = path.find('/');
        const auto component = path.substr(0, slash);
        if (component.empty() || !lower_alnum(component.front()) ||
            !lower_alnum(component.back())) {
            return false;
        }
        for (char c : component) {
            if (!lower_alnum(c) && c != '.' && c != '_' && c != '-') return false;
        }
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

// A tag (a letter, digit or "_", then letters, digits, "_", "." and "-") or a digest (an
// algorithm of lower-case letters, digits and "+._-" separators, ":", then letters, digits,
// "=", "_" and "-").
bool reference(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        if (text.empty() || !(alnum(text.front()) || text.front() == '_')) return false;
        for (char c : text) {
            if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
        }
        return true;
    }
    const auto algorithm = text.substr(0, colon);
    const auto encoded = text.substr(colon + 1);
    if (algorithm.empty() || !lower_alnum(algorithm.front()) || !lower_alnum(algorithm.back()) ||
        encoded.empty()) {
        return false;
    }
    for (char c : algorithm) {
        if (!lower_alnum(c) && c != '+' && c != '.' && c != '_' && c != '-') return false;
    }
    for (char c : encoded) {
        if (!alnum(c) && c != '=' && c != '_' && c != '-') return false;
    }
    return true;
}

std::string manifest_path(const std::string& repository, const std::string& ref) {
    if (!repository_path(repository)) {
        throw ClientError("registry request refused: the repository path is not a registry name");
    }
    if (!reference(ref)) {
        throw ClientError("registry request refused: the reference is neither a tag nor a digest");
    }
    return "/v2/" + repository + "/manifests/" + ref;
}

struct Answer {
    std::uint16_t status = 0;
    std::string body;
    // The first "content-type" of the final head, when it is a header text; else empty.
    std::string content_type;
    bool content_type_seen = false;
};

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& answer = *static_cast<Answer*>(user);
    const std::string_view line(data, size * count);
    // A new status line starts a new head: only the last one counts.
    if (line.starts_with("HTTP/")) {
        answer.content_type.clear();
        answer.content_type_seen = false;
        return size * count;
    }
    if (answer.content_type_seen) return size * count;
    const auto value = header_value(line, "content-type");
    if (!value) return size * count;
    answer.content_type_seen = true;
    if (header_text(*value)) answer.content_type = std::string(*value);
    return size * count;
}

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Answer*>(user)->body.append(data, size * count);
    return size * count;
}

struct Request {
    const char* method = "GET";
    std::string url;
    std::vector<std::string> headers;
    std::optional<std::string_view> body;
};

// Sends one request and reads its whole answer, whatever the status.
// Over the unix socket at `socket` unless it is empty.
Answer exchange(CURLSH* share, const std::string& socket, const Request& request) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw ClientError(std::string(failed) + "cannot build HTTP request");
    CURL* curl = handle.get();

    // "Expect" would cost a round trip before every upload.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const auto& header : request.headers) list = curl_slist_append(list, header.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, curl_slist_free_all);

    Answer answer;
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    if (!socket.empty()) curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, socket.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method);
    if (request.body) {
        const char* bytes = request.body->empty() ? "" : request.body->data();
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    }
    capture_answer(curl, list, take_header, take_body, &answer, detail);

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        throw ClientError(std::string(failed) +
                          (detail[0] != '\0' ? detail : curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    answer.status = static_cast<std::uint16_t>(status);
    return answer;
}

bool success(const Answer& answer) { return answer.status >= 200 && answer.status <= 299; }

// Throws "registry answered <status> <reason>: <body>" unless the status is 2xx.
void expect_success(const Answer& answer) {
    if (success(answer)) return;
    std::string status = std::to_string(answer.status);
    const auto reason = http::reason_phrase(answer.status);
    if (!reason.empty()) status += " " + std::string(reason);
    throw ClientError("registry answered " + status + ": " + models::utf8::make_valid(answer.body));
}

}  // namespace

std::string media_type_of(std::string_view content_type) {
    auto type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return std::string(type);
}

Rejected rejection(const std::string& body) {
    nlohmann::json document;
    try {
        document = models::json::parse(body);
    } catch (const models::json::SyntaxError&) {
        document = nlohmann::json();
    }
    Rejected rejected{"UNKNOWN", body};
    if (!document.is_object()) return rejected;
    const auto errors = document.find("errors");
    if (errors == document.end() || !errors->is_array() || errors->empty()) return rejected;
    const auto& first = errors->front();
    if (!first.is_object()) return rejected;
    const auto code = first.find("code");
    if (code != first.end() && code->is_string()) rejected.code = code->get<std::string>();
    const auto message = first.find("message");
    if (message != first.end() && message->is_string()) {
        rejected.message = message->get<std::string>();
    }
    return rejected;
}

std::vector<ImageTag> read_tags(std::string_view body) {
    nlohmann::json document;
    try {
        document = models::json::parse(body);
    } catch (const models::json::SyntaxError& error) {
        throw ClientError(std::string(failed) + error.what());
    }
    std::vector<ImageTag> tags;
    if (!document.is_object()) return tags;
    const auto listed = document.find("tags");
    if (listed == document.end() || !listed->is_array()) return tags;
    for (const auto& element : *listed) {
        if (!element.is_string()) continue;
        try {
            tags.push_back(ImageTag::parse(element.get<std::string>()));
        } catch (const AwsError&) {
            // Not a tag ECR can name: left out.
        }
    }
    return tags;
}

HttpRegistry::HttpRegistry(std::string base, std::string socket)
    : base_(std::move(base)), socket_(std::move(socket)), shared_(std::make_unique<Shared>()) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

HttpRegistry::~HttpRegistry() = default;

std::vector<ImageTag> HttpRegistry::tags(const std::string& repository) const {
    if (!repository_path(repository)) {
        throw ClientError("registry request refused: the repository path is not a registry name");
    }
    const auto answer = exchange(shared_->curl.get(), socket_,
                                 {"GET", base_ + "/v2/" + repository + "/tags/list", {}, {}});
    if (answer.status == 404) return {};
    expect_success(answer);
    return read_tags(answer.body);
}

std::optional<Manifest> HttpRegistry::manifest(const std::string& repository,
                                               const std::string& reference) const {
    auto answer =
        exchange(shared_->curl.get(), socket_,
                 {"GET", base_ + manifest_path(repository, reference), {accept_header}, {}});
    if (answer.status == 404) return std::nullopt;
    expect_success(answer);
    if (!models::utf8::valid(answer.body)) {
        throw ClientError(std::string(failed) + "the manifest is not UTF-8 text");
    }
    auto digest = ImageDigest::of(answer.body);
    return Manifest{std::move(digest), media_type_of(answer.content_type), std::move(answer.body)};
}

ManifestWrite HttpRegistry::put_manifest(const std::string& repository,
                                         const std::string& reference,
                                         const std::string& media_type,
                                         std::string_view bytes) const {
    auto path = manifest_path(repository, reference);
    if (!header_text(media_type)) {
        throw ClientError("registry request refused: the media type is not a header value");
    }
    // An empty media type sends no content type, rather than libcurl's form type.
    const std::string content_type =
        media_type.empty() ? "Content-Type:" : "Content-Type: " + media_type;
    const auto answer =
        exchange(shared_->curl.get(), socket_, {"PUT", base_ + path, {content_type}, bytes});
    if (answer.status >= 400 && answer.status <= 499) {
        return rejection(models::utf8::make_valid(answer.body));
    }
    expect_success(answer);
    return Stored{ImageDigest::of(bytes)};
}

void HttpRegistry::delete_manifest(const std::string& repository, const ImageDigest& digest) const {
    const auto answer =
        exchange(shared_->curl.get(), socket_,
                 {"DELETE", base_ + manifest_path(repository, digest.as_str()), {}, {}});
    if (answer.status == 404) return;
    expect_success(answer);
}

}  // namespace quoravin::clients::registry
