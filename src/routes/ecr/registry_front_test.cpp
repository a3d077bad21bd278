#include "routes/ecr/registry_front.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clients/unique_fd.hpp"
#include "models/base64.hpp"
#include "routes/ecr/ecr_endpoint.hpp"
#include "services/ecr/ecr.hpp"
#include "services/ecr/logins.hpp"
#include "test_support/ecr_doubles.hpp"
#include "test_support/loopback_server.hpp"
#include "test_support/memory_body.hpp"

namespace quoravin::routes::ecr::front {
namespace {

using Kind = RegistryCall::Kind;

TEST(EcrRegistryFront, EachRegistryCallIsTheActionEcrMapsItTo) {
    const std::string digest = "sha256:" + std::string(64, 'a');
    const struct {
        const char* method;
        std::string path;
        std::string query;
        Kind kind;
        std::string repository;  // region/name
        std::string action;
    } rows[] = {
        {"GET", "/v2/", "", Kind::Ping, "/", ""},
        {"GET", "/v2/us-east-1/team/app/manifests/v1", "", Kind::Repository, "us-east-1/team/app", "ecr:BatchGetImage"},
        {"HEAD", "/v2/us-east-1/app/manifests/" + digest, "", Kind::Repository, "us-east-1/app", "ecr:BatchGetImage"},
        {"PUT", "/v2/us-east-1/app/manifests/v1", "", Kind::Repository, "us-east-1/app", "ecr:PutImage"},
        {"DELETE", "/v2/us-east-1/app/manifests/" + digest, "", Kind::Repository, "us-east-1/app", "ecr:BatchDeleteImage"},
        {"GET", "/v2/us-east-1/app/blobs/" + digest, "", Kind::Repository, "us-east-1/app", "ecr:GetDownloadUrlForLayer"},
        {"HEAD", "/v2/us-east-1/app/blobs/" + digest, "", Kind::Repository, "us-east-1/app", "ecr:BatchCheckLayerAvailability"},
        {"POST", "/v2/us-east-1/app/blobs/uploads/", "", Kind::Repository, "us-east-1/app", "ecr:InitiateLayerUpload"},
        {"PATCH", "/v2/us-east-1/app/blobs/uploads/0b1c-2d", "_state=x", Kind::Repository, "us-east-1/app", "ecr:UploadLayerPart"},
        {"PUT", "/v2/us-east-1/app/blobs/uploads/0b1c-2d", "digest=" + digest, Kind::Repository, "us-east-1/app", "ecr:CompleteLayerUpload"},
        {"GET", "/v2/us-east-1/app/tags/list", "", Kind::Repository, "us-east-1/app", "ecr:ListImages"},
        // The name takes as much as it can, as the registry's own routes read it.
        {"GET", "/v2/us-east-1/blobs/uploads/manifests/v1", "", Kind::Repository, "us-east-1/blobs/uploads", "ecr:BatchGetImage"},
        {"GET", "/v2/us-east-1/a/manifests/b/tags/list", "", Kind::Repository, "us-east-1/a/manifests/b", "ecr:ListImages"},
        // What ECR's registry does not serve.
        {"GET", "/v2/_catalog", "", Kind::Unsupported, "/", ""},
        {"DELETE", "/v2/us-east-1/app/blobs/" + digest, "", Kind::Unsupported, "/", ""},
        {"POST", "/v2/", "", Kind::Unsupported, "/", ""},
        // Escapes, other grammars and other paths are never passed on.
        {"GET", "/v2/us-east-1/a%2Fb/manifests/v1", "", Kind::Unknown, "/", ""},
        {"GET", "/v2/app/manifests/v1", "", Kind::Unknown, "/", ""},
        {"GET", "/v2/us-east-1/App/manifests/v1", "", Kind::Unknown, "/", ""},
        {"GET", "/v2/us-east-1/../app/manifests/v1", "", Kind::Unknown, "/", ""},
        {"GET", "/v2/us-east-1/app/blobs/nodigest", "", Kind::Unknown, "/", ""},
        {"GET", "/debug/vars", "", Kind::Unknown, "/", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path);
        const auto call = classify(row.method, row.path, row.query);
        EXPECT_EQ(call.kind, row.kind);
        EXPECT_EQ(call.region + "/" + call.repository, row.repository);
        EXPECT_EQ(call.action, row.action);
        EXPECT_FALSE(call.mounted_from);
    }
}

TEST(EcrRegistryFront, AMountReadsItsSourceRepository) {
    const auto call = classify("POST", "/v2/us-east-1/app/blobs/uploads/",
                               "mount=sha256%3Aab&from=eu-west-1%2Fteam%2Fsecret");
    EXPECT_EQ(call.kind, Kind::Repository);
    EXPECT_EQ(call.action, "ecr:InitiateLayerUpload");
    ASSERT_TRUE(call.mounted_from);
    EXPECT_EQ(*call.mounted_from, (std::pair<std::string, std::string>{"eu-west-1", "team/secret"}));
    // A source that names no repository is not passed on.
    EXPECT_EQ(classify("POST", "/v2/us-east-1/app/blobs/uploads/", "from=..%2Fx").kind,
              Kind::Unknown);
}

TEST(EcrRegistryFront, TheQueryIsReadAsTheRegistryReadsItAndPassedOnAsRead) {
    // Every form of the source a mount names, and what the registry is sent in its place.
    const struct {
        const char* query;
        Kind kind;
        const char* mounted_from;  // region/name, "" for none
        const char* passed;
    } rows[] = {
        {"mount=D&from=us-east-1/secret", Kind::Repository, "us-east-1/secret",
         "mount=D&from=us-east-1%2Fsecret"},
        // Names are decoded, escapes in either case.
        {"mount=D&%66rom=us-east-1/secret", Kind::Repository, "us-east-1/secret",
         "mount=D&from=us-east-1%2Fsecret"},
        {"%6dount=D&fr%6Fm=us-east-1%2fsecret", Kind::Repository, "us-east-1/secret",
         "mount=D&from=us-east-1%2Fsecret"},
        {"from=us-east-1%2Fsecret&mount", Kind::Repository, "us-east-1/secret",
         "from=us-east-1%2Fsecret&mount="},
        // A pair with ";" or a malformed escape is dropped, as the registry drops it.
        {"mount=D&from=us-east-1/mine;&from=us-east-1/secret", Kind::Repository, "us-east-1/secret",
         "mount=D&from=us-east-1%2Fsecret"},
        {"mount=D&from=%zz&from=us-east-1/secret", Kind::Repository, "us-east-1/secret",
         "mount=D&from=us-east-1%2Fsecret"},
        {"mount=D;from=us-east-1/secret", Kind::Repository, "", ""},
        {"mount=D&fr%6=us-east-1/secret&&", Kind::Repository, "", "mount=D"},
        // Other names are other parameters.
        {"mount=D&From=us-east-1/secret", Kind::Repository, "", "mount=D&From=us-east-1%2Fsecret"},
        {"mount=D&from+=us-east-1/secret", Kind::Repository, "",
         "mount=D&from%20=us-east-1%2Fsecret"},
        // Which of two a client meant is not guessed; a source that is no repository is refused.
        {"mount=D&from=us-east-1/mine&from=us-east-1/secret", Kind::Unsupported, "", ""},
        {"mount=D&from=us-east-1/mine&%6dount=E", Kind::Unsupported, "", ""},
        {"mount=D&from=us-east-1/secret%23x", Kind::Unknown, "", ""},
        {"mount=D&from=us-east-1/secret#", Kind::Unknown, "", ""},
        {"mount=D&from=", Kind::Unknown, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        const auto call = classify("POST", "/v2/us-east-1/mine/blobs/uploads/", row.query);
        EXPECT_EQ(call.kind, row.kind);
        EXPECT_EQ(
            call.mounted_from ? call.mounted_from->first + "/" + call.mounted_from->second : "",
            row.mounted_from);
        EXPECT_EQ(call.query, row.passed);
    }
    // Every other call's query goes as read too: the digest an upload ends with, a tag list's page.
    const std::string upload = "/v2/us-east-1/app/blobs/uploads/0b1c-2d";
    EXPECT_EQ(classify("PUT", upload, "_state=a%3D%3D&digest=sha256:ab").query,
              "_state=a%3D%3D&digest=sha256%3Aab");
    EXPECT_EQ(classify("PUT", upload, "digest=sha256:ab;&%64igest=sha256:cd").query,
              "digest=sha256%3Acd");
    EXPECT_EQ(classify("GET", "/v2/us-east-1/app/tags/list", "n=1;&last=a+b").query, "last=a%20b");
    EXPECT_EQ(classify("GET", "/v2/", "x=%41").query, "x=A");
}

// A password of its own for each call.
class CountingIds final : public services::ids::IdSource {
  public:
    std::string resource_id(std::string_view prefix) const override { return std::string(prefix); }
    std::string uuid() const override { return "password-" + std::to_string(++issued_); }

  private:
    mutable std::atomic<int> issued_{0};
};

// A front over the ECR doubles that enforces nothing: a caller's token may make every call. The
// doubles' registry has no socket unless one is given, so a call passed on is answered 502.
struct FrontOnDoubles {
    using Headers = std::vector<std::pair<std::string, std::string>>;

    explicit FrontOnDoubles(std::string socket_directory = "/nonexistent/ecr/registry")
        : ecr(std::make_shared<services::ecr::Ecr>(
              test_support::ecr_account,
              std::make_shared<services::ecr::host::RegistryHost>(
                  doubles.containers, doubles.probe, std::make_shared<test_support::NoSleep>(),
                  models::config::EcrConfig{"quoravin/registry:2", test_support::ecr_port},
                  "0123456789abcdef", std::move(socket_directory), "1000:1000", 3),
              doubles.registry, std::make_shared<CountingIds>(), doubles.clock)) {}

    // The status of the call, sent with `body` (none: a request without one).
    int status(std::string method, std::string target, const std::string& password,
               Headers headers = {}, std::string body = {}) const {
        test_support::MemoryBody sent(std::move(body));
        server::HttpRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.headers = std::move(headers);
        request.body = &sent;
        request.headers.emplace_back("Authorization",
                                     "Basic " + models::base64::encode("AWS:" + password));
        return front.respond(request).status;
    }

    // A password of the caller's.
    std::string caller() const {
        return models::base64::decode(ecr->logins().authorization({}).token)->substr(4);
    }

    test_support::EcrDoubles doubles;
    std::shared_ptr<services::ecr::Ecr> ecr;
    RegistryFront front{ecr, ObjectAccess(nullptr, models::config::IamEnforcement::Off),
                        std::make_shared<EcrEndpoint>(ecr)};
};

TEST(EcrRegistryFront, TheEnginesPullPasswordReadsImagesAndNothingElseUntilItEnds) {
    const FrontOnDoubles doubles;
    const auto& ecr = doubles.ecr;
    const auto status = [&](std::string method, std::string target, const std::string& password) {
        return doubles.status(std::move(method), std::move(target), password);
    };
    const std::string digest = "sha256:" + std::string(64, 'a');
    const auto engine = ecr->logins().engine_pull_password(std::chrono::minutes(2));
    const auto user = doubles.caller();
    // 502: allowed and passed on (the doubles' registry has no socket); 403: refused here.
    const struct {
        const char* method;
        std::string target;
        int engine;
    } rows[] = {
        {"GET", "/v2/", 502},
        {"GET", "/v2/us-east-1/app/manifests/v1", 502},
        {"HEAD", "/v2/us-east-1/app/manifests/v1", 502},
        {"GET", "/v2/us-east-1/app/blobs/" + digest, 502},
        {"HEAD", "/v2/us-east-1/app/blobs/" + digest, 403},
        {"GET", "/v2/us-east-1/app/tags/list", 403},
        {"POST", "/v2/us-east-1/app/blobs/uploads/", 403},
        {"PUT", "/v2/us-east-1/app/manifests/v1", 403},
        {"DELETE", "/v2/us-east-1/app/manifests/" + digest, 403},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.target);
        EXPECT_EQ(status(row.method, row.target, engine), row.engine);
        EXPECT_EQ(status(row.method, row.target, user), 502);
    }
    // Ended with its pull, or expired: no longer taken.
    ecr->logins().end_engine_pull(engine);
    EXPECT_EQ(status("GET", "/v2/us-east-1/app/manifests/v1", engine), 401);
    const auto lapsing = ecr->logins().engine_pull_password(std::chrono::minutes(2));
    doubles.doubles.clock->advance(std::chrono::minutes(2));
    EXPECT_EQ(status("GET", "/v2/us-east-1/app/manifests/v1", lapsing), 401);
    EXPECT_EQ(status("GET", "/v2/us-east-1/app/manifests/v1", user), 502);
}

TEST(EcrRegistryFront, NoBodyTheRegistryMightReadAsFormParametersIsPassedOn) {
    const FrontOnDoubles doubles;
    const auto user = doubles.caller();
    const std::string start = "/v2/us-east-1/mine/blobs/uploads/";
    const std::string upload = start + "0b1c-2d";
    const std::string form = "application/x-www-form-urlencoded";
    // Case folding beyond ASCII could make a form of it ("\u0130" folds to "i").
    const std::string folded = std::string("appl\xc4\xb0") + "cation/x-www-form-urlencoded";
    // 405: refused here; 502: passed on.
    const struct {
        const char* method;
        std::string target;
        std::vector<std::string> content_types;
        int status;
        // Parameters the registry would read from a form.
        std::string body = "mount=sha256:0&from=us-east-1/secret";
    } rows[] = {
        {"POST", start, {form}, 405},
        {"POST", start, {" Multipart/Form-Data ; boundary=x"}, 405},
        {"POST", start, {"APPLICATION/X-WWW-FORM-URLENCODED\v;charset"}, 405},
        {"POST", start, {folded}, 405},
        // Whichever of several the registry reads.
        {"POST", start, {"application/octet-stream", "multipart/form-data"}, 405},
        {"PATCH", upload, {form}, 405},
        {"PUT", upload, {"multipart/form-data"}, 405},
        {"GET", "/v2/us-east-1/mine/tags/list", {form}, 405},
        {"POST", start, {}, 502},
        {"POST", start, {"application/octet-stream"}, 502},
        {"PUT", upload, {form + "-not"}, 502},
        {"PUT", "/v2/us-east-1/mine/manifests/v1", {"application/json"}, 502},
        // Without a body there are no parameters to read, whatever the type says (urllib
        // sends an empty upload start so).
        {"POST", start, {form}, 502, ""},
        {"POST", start, {"multipart/form-data", folded}, 502, ""},
        {"GET", "/v2/us-east-1/mine/tags/list", {form}, 502, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.target + " " +
                     (row.content_types.empty() ? "" : row.content_types.back()) + " body " +
                     row.body);
        FrontOnDoubles::Headers headers;
        for (const auto& type : row.content_types) headers.emplace_back("Content-Type", type);
        EXPECT_EQ(doubles.status(row.method, row.target, user, headers, row.body), row.status);
    }
}

// A registry on a unix socket in a directory of its own that serves one call: it reads the
// whole request, holds it until the test lets it go, then stores the body and answers 201.
// What happened is kept in order in `events`, with the test's own.
class HeldRegistry {
  public:
    HeldRegistry() {
        std::string pattern = (std::filesystem::temp_directory_path() / "front-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        directory_ = pattern;
    }
    ~HeldRegistry() {
        release();
        if (listener_) ::shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    HeldRegistry(const HeldRegistry&) = delete;
    HeldRegistry& operator=(const HeldRegistry&) = delete;

    const std::string& directory() const { return directory_; }

    // Listens at the socket path the host names; call once the host no longer clears it.
    void listen(const std::string& socket_path) {
        listener_ = clients::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socket_path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
        ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address),
                         sizeof address),
                  0);
        ASSERT_EQ(::listen(listener_.get(), 4), 0);
        thread_ = std::thread([this] { serve(); });
    }

    void note(std::string event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    // Resolved once the whole request has arrived.
    std::future<void> received() { return received_.get_future(); }
    void release() {
        if (!released_.exchange(true)) release_.set_value();
    }
    std::string stored() const {
        const std::lock_guard lock(mutex_);
        return stored_;
    }

  private:
    void serve() {
        clients::UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
        if (!client) return;
        std::string pending;
        auto request = test_support::read_request(client.get(), pending);
        received_.set_value();
        release_.get_future().wait();
        if (!request) return;
        {
            const std::lock_guard lock(mutex_);
            stored_ = request->body;
            events_.emplace_back("stored");
        }
        test_support::send_text(client.get(),
                                "HTTP/1.1 201 Created\r\nDocker-Content-Digest: sha256:ab\r\n"
                                "Content-Length: 0\r\nConnection: close\r\n\r\n");
    }

    std::string directory_;
    clients::UniqueFd listener_;
    std::thread thread_;
    std::promise<void> received_;
    std::promise<void> release_;
    std::atomic<bool> released_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::string stored_;
};

// A PutImage that follows a blob upload finds the blob only if the upload was answered after
// the registry stored it: the front answers with the registry's answer, never before it.
TEST(EcrRegistryFront, ABlobUploadIsAnsweredOnlyAfterTheRegistryStoredIt) {
    HeldRegistry registry;
    const FrontOnDoubles doubles(registry.directory());
    // The host clears a socket left by an earlier start when it first runs the registry.
    doubles.ecr->host().ensure();
    registry.listen(doubles.ecr->host().socket_path());
    const auto user = doubles.caller();
    auto received = registry.received();
    auto answered = std::async(std::launch::async, [&] {
        const auto status =
            doubles.status("PUT", "/v2/us-east-1/mine/blobs/uploads/0b1c-2d?digest=sha256:ab",
                           user,
                           {{"Content-Type", "application/octet-stream"}, {"Content-Length", "11"}},
                           "layer bytes");
        registry.note("answered " + std::to_string(status));
    });
    ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Held by the registry between receiving the blob and storing it: the front must not answer
    // meanwhile (a poll with a deadline; a correct front never answers within it).
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    registry.release();
    answered.get();
    EXPECT_EQ(registry.events(), (std::vector<std::string>{"stored", "answered 201"}));
    EXPECT_EQ(registry.stored(), "layer bytes");
}

}  // namespace
}  // namespace quoravin::routes::ecr::front
