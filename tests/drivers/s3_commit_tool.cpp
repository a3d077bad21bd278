// s3_commit_tool: changes the S3 state of a data directory through S3::commit, opened exactly as
// the server opens it, so that tests can restart a server over buckets it did not make and kill a
// writer at any point of a commit.
//   s3_commit_tool create DATA ACCOUNT BUCKET [KEY=BODY ...]  the bucket (when new) and objects
//   s3_commit_tool list DATA ACCOUNT     prints {"buckets":{bucket:{key:blob}},"quarantine":[..]}
//   s3_commit_tool loop DATA ACCOUNT SEED
//       commits random bucket creations, object writes and deletions, at most 100000; before
//       each commit prints "try OP BUCKET KEY BLOB", after it "ack OP BUCKET KEY BLOB"
//   s3_commit_tool expiring DATA ACCOUNT BUCKET COUNT
//       the bucket with COUNT objects "k/<n>" of body "body-<n>" in one commit, under a lifecycle
//       configuration that expires every object (dated 2020-01-01)
//   s3_commit_tool expire DATA ACCOUNT BUCKET
//       prints "pass", runs one lifecycle pass and prints "left <count>" each time it sees the
//       bucket's object count change, then "done"
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "main/s3_factory.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"

namespace {

namespace fs = std::filesystem;
using quoravin::services::s3::Bucket;
using quoravin::services::s3::S3;

std::unique_ptr<S3> open(const std::string& data, const std::string& account) {
    auto s3 = quoravin::open_s3_state(data, account,
                                      std::make_shared<quoravin::services::ids::RandomIds>(),
                                      std::make_shared<quoravin::services::clock::SystemClock>());
    s3 = S3::with_limits(std::move(s3), quoravin::services::s3::S3Limits{});
    // What a started server does soon after it answers.
    s3->check_stored();
    return s3;
}

quoravin::models::s3::Object record(S3& s3, const std::string& blob, const std::string& body) {
    quoravin::models::s3::Object object;
    object.blob = blob;
    object.etag = "\"" + std::to_string(std::hash<std::string>{}(body)) + "\"";
    object.size = body.size();
    object.modified = s3.clock().now();
    return object;
}

// Writes one object the way a writer does: key gate, reservation, blob, bucket gate, commit,
// then the purge of the replaced blob.
void put(S3& s3, const std::string& bucket, const std::string& key, const std::string& body,
         const std::string& blob, bool announce) {
    auto key_gate = s3.state().key_gate(bucket, key);
    std::lock_guard key_lock(*key_gate);
    auto reservation = s3.state().reserve_blob(blob, body.size());
    s3.blob_store().put(blob, body);
    auto gate = s3.state().gate(bucket);
    std::lock_guard lock(*gate);
    const auto previous = s3.bucket(bucket);
    Bucket next = *previous;
    next.objects.insert_or_assign(key, quoravin::models::s3::seal(record(s3, blob, body)));
    if (announce) std::cout << "try put " << bucket << ' ' << key << ' ' << blob << std::endl;
    try {
        s3.state().commit(previous.get(), &next);
    } catch (const quoravin::services::s3::SaveFailure&) {
        std::move(reservation).keep();
        throw;
    }
    std::move(reservation).committed();
    if (announce) std::cout << "ack put " << bucket << ' ' << key << ' ' << blob << std::endl;
    s3.state().purge_removed(*previous, next);
}

void create_bucket(S3& s3, const std::string& name, bool announce) {
    auto gate = s3.state().gate(name);
    std::lock_guard lock(*gate);
    try {
        s3.bucket(name);
        return;
    } catch (const quoravin::AwsError&) {
    }
    Bucket bucket;
    bucket.name = name;
    bucket.region = "us-east-1";
    bucket.created = s3.clock().now();
    if (announce) std::cout << "try bucket " << name << " - -" << std::endl;
    s3.state().commit(nullptr, &bucket);
    if (announce) std::cout << "ack bucket " << name << " - -" << std::endl;
}

void remove(S3& s3, const std::string& bucket, const std::string& key) {
    auto gate = s3.state().gate(bucket);
    std::lock_guard lock(*gate);
    const auto previous = s3.bucket(bucket);
    if (!previous->objects.contains(key)) return;
    Bucket next = *previous;
    next.objects.erase(key);
    std::cout << "try delete " << bucket << ' ' << key << " -" << std::endl;
    s3.state().commit(previous.get(), &next);
    std::cout << "ack delete " << bucket << ' ' << key << " -" << std::endl;
    s3.state().purge_removed(*previous, next);
}

void loop(S3& s3, unsigned seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < 100000; ++round) {
        const std::string bucket = "bucket-" + std::to_string(random() % 4);
        const std::string key = "key-" + std::to_string(random() % 16);
        switch (random() % 4) {
            case 0:
                create_bucket(s3, bucket, true);
                break;
            case 3:
                if (s3.buckets().empty()) break;
                try {
                    remove(s3, bucket, key);
                } catch (const quoravin::AwsError& error) {
                    if (error.code != "NoSuchBucket") throw;
                }
                break;
            default:
                try {
                    // Sizes vary so that a kill lands in every step of a blob write.
                    put(s3, bucket, key, std::string(random() % 200000, 'b'), s3.ids().uuid(),
                        true);
                } catch (const quoravin::AwsError& error) {
                    if (error.code != "NoSuchBucket") throw;
                }
        }
    }
}

void fill_expiring(S3& s3, const std::string& name, std::size_t count) {
    create_bucket(s3, name, false);
    {
        auto gate = s3.state().gate(name);
        std::lock_guard lock(*gate);
        const auto previous = s3.bucket(name);
        Bucket next = *previous;
        for (std::size_t n = 0; n < count; ++n) {
            const std::string body = "body-" + std::to_string(n);
            const std::string blob = s3.ids().uuid();
            s3.blob_store().put(blob, body);
            next.objects.insert_or_assign("k/" + std::to_string(n),
                                          quoravin::models::s3::seal(record(s3, blob, body)));
        }
        s3.state().commit(previous.get(), &next);
    }
    s3.bucket_settings().put_setting(
        name, "lifecycle",
        "<LifecycleConfiguration><Rule><Status>Enabled</Status><Filter/><Expiration>"
        "<Date>2020-01-01T00:00:00Z</Date></Expiration></Rule></LifecycleConfiguration>");
}

// One lifecycle pass, its progress as the bucket's readers see it.
void expire(S3& s3, const std::string& name) {
    std::atomic<bool> finished{false};
    std::cout << "pass" << std::endl;
    std::thread pass([&] {
        s3.archive().reconcile_lifecycle();
        finished = true;
    });
    std::size_t seen = s3.bucket(name)->objects.size();
    while (!finished) {
        const auto left = s3.bucket(name)->objects.size();
        if (left != seen) std::cout << "left " << left << std::endl;
        seen = left;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pass.join();
    std::cout << "done" << std::endl;
}

void list(S3& s3, const std::string& data) {
    nlohmann::json buckets = nlohmann::json::object();
    for (const auto& bucket : s3.buckets()) {
        nlohmann::json objects = nlohmann::json::object();
        for (const auto& [key, object] : bucket->objects) objects[key] = object->blob;
        buckets[bucket->name] = objects;
    }
    nlohmann::json quarantine = nlohmann::json::array();
    const fs::path set_aside = fs::path(data) / "s3" / ".quarantine";
    if (fs::exists(set_aside)) {
        for (const auto& entry : fs::directory_iterator(set_aside)) {
            quarantine.push_back(entry.path().filename().string());
        }
    }
    std::cout << nlohmann::json{{"buckets", buckets}, {"quarantine", quarantine}}.dump() << '\n';
}

}  // namespace

int s3_commit_tool_main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: s3_commit_tool create|list|loop|expiring|expire DATA ACCOUNT ...\n";
        return 2;
    }
    const std::string command = argv[1];
    try {
        auto s3 = open(argv[2], argv[3]);
        if (command == "create" && argc >= 5) {
            create_bucket(*s3, argv[4], false);
            for (int n = 5; n < argc; ++n) {
                const std::string pair = argv[n];
                const auto equals = pair.find('=');
                put(*s3, argv[4], pair.substr(0, equals), pair.substr(equals + 1), s3->ids().uuid(),
                    false);
            }
            return 0;
        }
        if (command == "list") {
            list(*s3, argv[2]);
            return 0;
        }
        if (command == "expiring" && argc == 6) {
            fill_expiring(*s3, argv[4], std::stoul(argv[5]));
            return 0;
        }
        if (command == "expire" && argc == 5) {
            expire(*s3, argv[4]);
            return 0;
        }
        if (command == "loop" && argc == 5) {
            loop(*s3, static_cast<unsigned>(std::stoul(argv[4])));
            return 0;
        }
        std::cerr << "unknown command " << command << '\n';
        return 2;
    } catch (const quoravin::AwsError& error) {
        std::cerr << error.to_string() << '\n';
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
    }
    return 1;
}
