// Browser-facing S3 through the endpoint, one run, on the in-memory S3 service. First GetObject
// with an Origin on a bucket of 100 CORS rules that only the last one matches, beside the same
// GetObject on a bucket without CORS, with their ratio: the rules are parsed once per stored
// text, so a browser GET pays for matching, not for reading the document. Then a website GET of
// the index document in buckets of 1,000 and of 100,000 objects; the two must stay within 1.5
// times (processor time; the exit status says whether they did). Times are the best of three.
//
//   build-bench/bench/s3_cors_bench
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "per_call.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3/website/website.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"

namespace {

using namespace quoravin;
namespace s3 = services::s3;
using bench::Cost;
using bench::per_call_ms;

std::string hundred_rules() {
    std::string document = "<CORSConfiguration>";
    for (int n = 0; n < 99; ++n) {
        document += "<CORSRule><AllowedOrigin>http://other-" + std::to_string(n) +
                    ".test</AllowedOrigin><AllowedMethod>GET</AllowedMethod><AllowedHeader>*"
                    "</AllowedHeader><ExposeHeader>ETag</ExposeHeader></CORSRule>";
    }
    document += "<CORSRule><AllowedOrigin>http://*.match.test</AllowedOrigin><AllowedMethod>GET"
                "</AllowedMethod><ExposeHeader>ETag</ExposeHeader><MaxAgeSeconds>3000"
                "</MaxAgeSeconds></CORSRule></CORSConfiguration>";
    return document;
}

AwsRequest get_object(const std::string& bucket) {
    AwsRequest request;
    request.service = ServiceName("s3");
    request.region = models::region::Region("us-east-1");
    request.method = "GET";
    request.path = "/" + bucket + "/page.html";
    request.headers["origin"] = "http://www.match.test";
    request.headers["x-quoravin-verified-arn"] = "arn:aws:iam::000000000000:root";
    request.request_id = "bench";
    return request;
}

// A bucket `name` of `count` objects (their bodies are never read) with a public index document.
void fill_site(s3::S3& service, const std::string& name, std::size_t count) {
    s3::Bucket bucket;
    bucket.name = name;
    bucket.region = "us-east-1";
    services::ids::SequentialIds ids;
    for (std::size_t n = 0; n < count; ++n) {
        models::s3::Object object;
        object.blob = "blob-" + std::to_string(n);
        object.etag = "\"0\"";
        s3::objects::publish(bucket, "pages/" + std::to_string(n) + ".html", object, ids);
    }
    service.state().commit(nullptr, &bucket);
    service.objects().put_object(name, "index.html", "<p>index</p>",
                                 {{"content-type", "text/html"}}, {});
    service.bucket_settings().put_setting(
        name, "policy",
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*",)"
        R"("Action":"s3:GetObject","Resource":"arn:aws:s3:::)" +
            name + R"(/*"}]})");
    service.bucket_settings().put_setting(
        name, "website",
        "<WebsiteConfiguration><IndexDocument><Suffix>index.html</Suffix>"
        "</IndexDocument></WebsiteConfiguration>");
}

Cost website_gets(s3::S3& service, const std::string& name) {
    AwsRequest request;
    request.service = ServiceName("s3");
    request.method = "GET";
    request.path = "/";
    request.headers["host"] = name + ".s3-website.localhost";
    request.anonymous = true;
    return per_call_ms(3, 20000, [&](int) {
        const auto reply = routes::s3::website::respond(service, request, name);
        if (reply.status != 200) std::abort();
    });
}

}  // namespace

int main() {
    std::shared_ptr<s3::S3> service = s3::S3::persistent(
        std::make_shared<s3::testing::TestObjects>(), std::make_shared<s3::testing::MemoryCatalog>(),
        std::make_shared<services::ids::RandomIds>(), std::make_shared<services::clock::ManualClock>());
    const routes::s3::S3Endpoint endpoint(service);
    for (const auto* name : {"plain", "ruled"}) {
        service->bucket_settings().create_bucket_with_acl(name, "us-east-1", std::nullopt);
        service->objects().put_object(name, "page.html", std::string(1024, 'p'), {}, {});
    }
    service->bucket_settings().put_setting("ruled", "cors", hundred_rules());
    const auto plain_request = get_object("plain");
    const auto ruled_request = get_object("ruled");
    if (!endpoint.respond(ruled_request).header("access-control-allow-origin")) std::abort();
    const auto [plain, ruled] = bench::alternated(
        3, 20000, [&](int) { endpoint.respond(plain_request); },
        [&](int) { endpoint.respond(ruled_request); });
    fmt::print("GetObject 1 KiB with Origin, no CORS rules:        {:.4f} ms ({:.4f} ms cpu)\n",
               plain.wall, plain.cpu);
    fmt::print("GetObject 1 KiB with Origin, 100 rules, last wins: {:.4f} ms ({:.4f} ms cpu), "
               "ratio {:.2f} ({:.2f} cpu)\n",
               ruled.wall, ruled.cpu, ruled.wall / plain.wall, ruled.cpu / plain.cpu);

    fill_site(*service, "site-small", 1000);
    fill_site(*service, "site-large", 100000);
    const auto small = website_gets(*service, "site-small");
    const auto large = website_gets(*service, "site-large");
    const double ratio = large.cpu / small.cpu;
    fmt::print("website GET of the index document, 1k objects:   {:.4f} ms ({:.4f} ms cpu)\n",
               small.wall, small.cpu);
    fmt::print("website GET of the index document, 100k objects: {:.4f} ms ({:.4f} ms cpu), "
               "ratio {:.2f} cpu\n",
               large.wall, large.cpu, ratio);
    if (ratio > 1.5) {
        fmt::print("the website GET grows with the bucket: {:.2f} > 1.5\n", ratio);
        return 1;
    }
    return 0;
}
