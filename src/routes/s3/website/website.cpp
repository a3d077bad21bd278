/*
 * Answers website requests in two stages: `decide` settles on a finished redirect or a key to
 * read, and `respond` performs the read and completes the reply. The order inside `decide` carries
 * meaning: a redirect of the whole site comes before authorization, authorization before the
 * lookup of the object, and routing rules before the object is served. Refusals travel as AwsError
 * exceptions up to `respond`, which turns them into error replies.
 */
#include "routes/s3/website/website.hpp"

#include <set>

#include "routes/s3/decode.hpp"
#include "routes/s3/reads.hpp"
#include "routes/s3/request_facts.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/components.hpp"
#include "services/s3/cors/cors.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/website/access.hpp"
#include "services/s3/website/host.hpp"

namespace quoravin::routes::s3::website {

namespace {

namespace site = services::s3::website;

AwsError redirect_loop() {
    return AwsError("InvalidRequest", "Website redirect loop detected", 400);
}

AwsError no_such_key() { return AwsError("NoSuchKey", "The specified key does not exist", 404); }

// Each AwsError from the lookup counts as a missing key, whatever its code; other exceptions pass
// through to the caller.
bool exists(const services::s3::S3Components& s3, std::string_view bucket, const std::string& key) {
    try {
        s3.objects().metadata(bucket, key, std::nullopt);
        return true;
    } catch (const AwsError&) {
        return false;
    }
}

// The key read for `key`: the index document below a "directory", else the key itself.
std::string object_key(const std::string& key, const site::Configuration& configuration) {
    // With the index document "index.html", the empty key becomes "index.html" and "docs/" becomes
    // "docs/index.html", while "docs" stays as it is.
    if (key.empty() || key.ends_with('/')) return key + configuration.index_document;
    return key;
}

// The object's own redirect ("x-amz-website-redirect-location"), checked.
AwsResponse object_redirect(const std::string& location, const std::string& key,
                            std::string_view host) {
    const bool absolute = location.starts_with("http://") || location.starts_with("https://");
    // The value ends up in a response header, so one with a line break is refused, as is one that
    // is neither a path nor an http(s) URL.
    if (location.empty() || location.find_first_of("\r\n") != std::string::npos ||
        (!location.starts_with('/') && !absolute)) {
        throw AwsError("InvalidArgument", "Invalid website object redirect", 400);
    }
    if (location == "/" + key || location == "http://" + std::string(host) + "/" + key) {
        throw redirect_loop();
    }
    return redirect(location, 301);
}

// The read of `key`, or of the error document for a missing one, or the object's own redirect.
Outcome serve(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket,
              const site::Configuration& configuration, const std::string& key,
              const std::string& request_key, std::string_view host) {
    Outcome outcome;
    // Versions, overrides and part numbers of the query have no effect here.
    outcome.read = request;
    outcome.read.query.clear();
    outcome.read.operation = nullptr;
    if (!exists(s3, bucket, key)) {
        if (!configuration.error_document) throw no_such_key();
        const auto& error_key = *configuration.error_document;
        // `decide` authorized a different key, so the error document needs its own check before
        // anything about it is revealed.
        site::authorize(s3, bucket, error_key);
        if (!exists(s3, bucket, error_key)) throw no_such_key();
        // The read will succeed, so the 404 has to be carried separately for `respond` to put in
        // place of the read's status.
        outcome.key = error_key;
        outcome.status = 404;
        return outcome;
    }
    const auto record = s3.objects().metadata(bucket, key, std::nullopt);
    if (const auto found = record->headers.find("x-amz-website-redirect-location");
        found != record->headers.end()) {
        outcome.answer = object_redirect(found->second, request_key, host);
        return outcome;
    }
    outcome.key = key;
    return outcome;
}

Outcome answered(AwsResponse answer) {
    Outcome outcome;
    outcome.answer = std::move(answer);
    return outcome;
}

}  // namespace

Outcome decide(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket) {
    if (request.method != "GET" && request.method != "HEAD") {
        throw AwsError("MethodNotAllowed", "Website endpoints support GET and HEAD", 405);
    }
    // A bucket without a website configuration is refused here with NoSuchWebsiteConfiguration,
    // before the key or any grant is looked at.
    const auto document = decode::xml(s3.bucket_settings().setting(bucket, "website"));
    const auto configuration = site::parse(*document);
    std::string_view path = request.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    const auto key = decode::key(path);
    const auto host = request.header("host").value_or(site::website_host(bucket));
    // A redirect of every request reads no object, so it needs no grant to read one: "/" and
    // every other path go to the configured host alike.
    if (const auto& all = configuration.redirect_all) {
        // Only plain http, stated or by default, on the same host comes back here; https on the
        // same host counts as leaving and is allowed.
        if (all->host_name == host && (!all->protocol || *all->protocol == "http")) {
            throw redirect_loop();
        }
        return answered(redirect(all->location(key, std::nullopt, host), 301));
    }
    const auto target = object_key(key, configuration);
    // This comes before the existence check, so a caller without a grant gets the same refusal
    // whether or not the key exists, and no routing rule redirects it.
    site::authorize(s3, bucket, target);
    const bool found = exists(s3, bucket, target);
    // Rules are matched against the requested key, not the index document, together with the
    // status the lookup would give: 200 when found, 404 when missing.
    if (const auto* rule = configuration.matching(key, found ? 200 : 404)) {
        // The chain is followed before the first redirect is sent, so the client gets an error at
        // once and is not sent round in circles.
        prevent_loop(s3, bucket, configuration, key, host);
        return answered(redirect(rule->redirect.location(key, rule->key_prefix, host),
                                 rule->redirect.http_redirect_code.value_or(301)));
    }
    // With "docs" missing but "docs/index.html" present, the client is sent to "docs/" on this
    // host, and that next request reads the index document. A key already ending in "/" has had
    // its index document tried as `target`.
    if (!found && !key.ends_with('/')) {
        const auto directory = key + "/" + configuration.index_document;
        if (exists(s3, bucket, directory)) {
            site::authorize(s3, bucket, directory);
            return answered(
                redirect(site::Redirect{}.location(key + "/", std::nullopt, host), 302));
        }
    }
    // `target` is the key to read, while `key` goes along so that an object's own redirect can be
    // compared with what the client requested.
    return serve(s3, request, bucket, configuration, target, key, host);
}

AwsResponse redirect(std::string location, std::uint16_t status) {
    return AwsResponse(status, "text/html", Body()).with_header("location", std::move(location));
}

// Plays the client's part without sending anything: each pass takes the next key, matches it as
// `decide` would, and stops when no rule applies or the redirect leaves this endpoint.
void prevent_loop(const services::s3::S3Components& s3, std::string_view bucket,
                  const site::Configuration& configuration, std::string_view key,
                  std::string_view host) {
    std::string current(key);
    std::set<std::string, std::less<>> visited;
    // One pass examines one key. A chain of 16 keys, joined by 15 redirects, ends well if the
    // sixteenth matches no rule; a seventeenth key is refused without being examined.
    for (std::size_t examined = 0; examined < max_redirect_keys; ++examined) {
        // `insert` reports false for a key seen earlier, as in "a" to "b" and back to "a".
        if (!visited.insert(current).second) throw redirect_loop();
        const auto tested = object_key(current, configuration);
        const auto* rule = configuration.matching(current, exists(s3, bucket, tested) ? 200 : 404);
        if (!rule) return;
        const auto& target = rule->redirect;
        if ((target.host_name && *target.host_name != host) || target.protocol == "https") {
            return;  // the client leaves this endpoint
        }
        current = target.key(current, rule->key_prefix);
    }
    throw redirect_loop();
}

AwsResponse finish(const services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket, AwsResponse answer) {
    auto reply = services::s3::cors::response(s3, routes::s3::cors_request(request), bucket,
                                              std::move(answer));
    // An id the answer already carries is kept.
    if (!reply.header("x-amz-request-id"))
        reply.with_header("x-amz-request-id", request.request_id);
    return reply;
}

AwsResponse failure(const AwsError& error, const AwsRequest& request) {
    return s3family::encode::error(error, request, {});
}

AwsResponse respond(services::s3::S3Components& s3, const AwsRequest& request,
                    std::string_view bucket) {
    try {
        auto outcome = decide(s3, request, bucket);
        if (!outcome.answer) {
            outcome.answer = reads::get(s3, outcome.read, bucket, outcome.key);
            // Set for the error document only, whose successful read must still reach the client
            // as 404.
            if (outcome.status) outcome.answer->status = *outcome.status;
        }
        return finish(s3, request, bucket, std::move(*outcome.answer));
    } catch (const AwsError& error) {
        // Errors bypass `finish`, so the CORS step is not applied to them.
        return failure(error, request);
    } catch (const std::exception&) {
        // The text of an unexpected exception is dropped, and the client sees a generic internal
        // error.
        return failure(AwsError::internal("S3 website request failed"), request);
    }
}

}  // namespace quoravin::routes::s3::website
