// S3 under signed keep-alive load (path-style REST): PUT, GET, HEAD, DELETE and 1000-key
// ListObjectsV2 pages over keys k/0 … k/K-1 in one or more buckets, and single large transfers.
// Run by bench/s3_load.sh, which starts the servers and prints the table.
//
//   s3_load ENDPOINT ACCESS_KEY SECRET_KEY prefill CONNECTIONS KEYS BUCKET[,BUCKET…]
//   s3_load ENDPOINT ACCESS_KEY SECRET_KEY {put|get|head|delete|list} CONNECTIONS SECONDS KEYS
//           BUCKET[,BUCKET…]
//   s3_load ENDPOINT ACCESS_KEY SECRET_KEY overwrite CONNECTIONS SECONDS KEYS BUCKET
//   s3_load ENDPOINT ACCESS_KEY SECRET_KEY upload MIB BUCKET KEY
//   s3_load ENDPOINT ACCESS_KEY SECRET_KEY download BUCKET KEY
//
// Connection i works on bucket i mod B. PUT overwrites random existing keys and DELETE puts back
// what it deleted, so a bucket keeps its size through a run. OVERWRITE has connection i PUT
// k/(i mod KEYS) again and again, each 4 KiB body its own, and prints one line per acknowledged
// PUT, "ACK key version-id etag sent-ns acked-ns" (times from the run's start; version "-" when
// the reply had none), for the script's check of what the bucket kept. Every line starting "RESULT"
// is for the script: "RESULT name requests rate p50_ms p99_ms", "ERRORS code=count …" and
// "TRANSFER bytes seconds".
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load/signed_load.hpp"
#include "models/sigv4/primitives.hpp"

namespace {

namespace load = quoravin::bench::load;
namespace sig = quoravin::models::sigv4;
using Clock = std::chrono::steady_clock;

const std::string small_body(4096, 'o');

load::Template s3_template(std::string name, std::string method) {
    load::Template out;
    out.name = std::move(name);
    out.service = "s3";
    out.method = std::move(method);
    return out;
}

struct Operations {
    load::Template put = s3_template("PutObject", "PUT");
    load::Template get = s3_template("GetObject", "GET");
    load::Template head = s3_template("HeadObject", "HEAD");
    load::Template remove = s3_template("DeleteObject", "DELETE");
    load::Template list = s3_template("ListObjectsV2", "GET");
};

load::CallOptions at(std::string_view path) {
    load::CallOptions options;
    options.path = path;
    return options;
}

load::CallOptions upload_options(std::string_view path, std::string_view hash) {
    auto options = at(path);
    options.payload_hash = hash;
    return options;
}

load::CallOptions download_options(std::string_view path) {
    auto options = at(path);
    options.discard_body = true;
    return options;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        if (!part.empty()) out.push_back(part);
    }
    return out;
}

std::string key_path(const std::string& bucket, std::uint64_t key) {
    return "/" + bucket + "/k/" + std::to_string(key);
}

// The error codes of the replies that failed, by code ("503 SlowDown"), shared by the threads.
class Errors {
  public:
    void note(const load::Response& response) {
        if (response.status >= 200 && response.status < 300) return;
        std::string code = std::to_string(response.status);
        const auto open = response.body.find("<Code>");
        const auto close = response.body.find("</Code>");
        if (open != std::string::npos && close != std::string::npos && close > open) {
            code += " " + response.body.substr(open + 6, close - open - 6);
        }
        std::lock_guard lock(mutex_);
        ++counts_[code];
    }
    std::string line() const {
        std::lock_guard lock(mutex_);
        std::string out = "ERRORS";
        for (const auto& [code, count] : counts_) {
            std::string name = code;
            std::replace(name.begin(), name.end(), ' ', ':');
            out += " " + name + "=" + std::to_string(count);
        }
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::uint64_t> counts_;
};

int prefill(const load::Endpoint& endpoint, const Operations& ops, std::size_t connections,
            std::uint64_t keys, const std::vector<std::string>& buckets) {
    std::atomic<std::uint64_t> claimed{0};
    Errors errors;
    std::atomic<std::uint64_t> failed{0};
    const auto total = keys * buckets.size();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            try {
                load::Session session(endpoint);
                for (;;) {
                    const auto n = claimed.fetch_add(1);
                    if (n >= total) return;
                    const auto reply = session.call(
                        ops.put, small_body,
                        at(key_path(buckets[n % buckets.size()], n / buckets.size())));
                    errors.note(reply);
                    if (reply.status != 200) ++failed;
                }
            } catch (const std::exception& error) {
                std::cerr << "s3_load: " << error.what() << "\n";
                ++failed;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::cout << errors.line() << "\n";
    return failed == 0 ? 0 : 1;
}

// The start-after keys of full 1000-key pages: every key that has at least 1000 keys after it
// in the listing's byte order, "" standing for the first page.
std::vector<std::string> page_starts(std::uint64_t keys) {
    std::vector<std::string> sorted;
    sorted.reserve(keys);
    for (std::uint64_t i = 0; i < keys; ++i) sorted.push_back("k/" + std::to_string(i));
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> starts{""};
    for (std::uint64_t i = 0; i + 1000 < keys; ++i) starts.push_back(sorted[i]);
    return starts;
}

std::string encoded(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            static const char* digits = "0123456789ABCDEF";
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

int timed(const load::Endpoint& endpoint, const Operations& ops, const std::string& mode,
          std::size_t connections, std::uint64_t seconds, std::uint64_t keys,
          const std::vector<std::string>& buckets) {
    Errors errors;
    const auto starts = mode == "list" ? page_starts(keys) : std::vector<std::string>{};
    struct Ack {
        std::uint64_t key;
        std::string version;
        std::string etag;
        std::int64_t sent;
        std::int64_t acked;
    };
    std::vector<std::vector<Ack>> acks(connections);
    std::vector<std::uint64_t> written(connections, 0);
    const auto began = Clock::now();
    const auto since = [&] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count();
    };
    std::vector<std::mt19937_64> randoms;
    for (std::size_t i = 0; i < connections; ++i) randoms.emplace_back(0x5eed + i);
    const auto iteration = [&](load::Session& session, std::size_t connection) -> std::uint64_t {
        auto& random = randoms[connection];
        const auto& bucket = buckets[connection % buckets.size()];
        const auto key = mode == "overwrite" ? connection % keys : random() % keys;
        const auto path = key_path(bucket, key);
        load::Response reply;
        if (mode == "overwrite") {
            std::string body = small_body;
            const auto mark = "c" + std::to_string(connection) + "-" +
                              std::to_string(written[connection]++) + "-";
            body.replace(0, mark.size(), mark);
            const auto sent = since();
            reply = session.call(ops.put, body, at(path));
            if (reply.status == 200) {
                acks[connection].push_back({key, reply.version_id.empty() ? "-" : reply.version_id,
                                            reply.etag, sent, since()});
            }
        } else if (mode == "put") {
            reply = session.call(ops.put, small_body, at(path));
        } else if (mode == "get") {
            reply = session.call(ops.get, "", at(path));
            if (reply.status == 200 && reply.body.size() != small_body.size()) {
                reply.status = 599;
            }
        } else if (mode == "head") {
            reply = session.call(ops.head, "", at(path));
        } else if (mode == "delete") {
            reply = session.call(ops.remove, "", at(path));
            errors.note(reply);
            // Put back so that the bucket keeps its size; its own row.
            reply = session.call(ops.put, small_body, at(path));
        } else {
            const auto& after = starts[random() % starts.size()];
            std::string target = "/" + bucket + "?list-type=2&max-keys=1000";
            if (!after.empty()) target += "&start-after=" + encoded(after);
            reply = session.call(ops.list, "", at(target));
        }
        errors.note(reply);
        return 1;
    };
    const auto result =
        load::run(endpoint, connections, std::chrono::seconds(seconds), iteration);
    std::cout << load::render(result, "iterations");
    for (const auto& row : result.rows) {
        std::cout << "RESULT " << row.name << " " << row.requests << " " << row.rate << " "
                  << row.p50_ms << " " << row.p99_ms << "\n";
    }
    std::cout << errors.line() << "\n";
    for (const auto& each : acks) {
        for (const auto& ack : each) {
            std::cout << "ACK " << ack.key << " " << ack.version << " " << ack.etag << " "
                      << ack.sent << " " << ack.acked << "\n";
        }
    }
    return result.failures == 0 ? 0 : 1;
}

int upload(const load::Endpoint& endpoint, std::uint64_t mib, const std::string& bucket,
           const std::string& key) {
    // Incompressible bytes, hashed before the clock starts: the client's own hashing is not
    // what is measured.
    std::string body(mib << 20, '\0');
    std::mt19937_64 random(42);
    for (std::size_t at = 0; at + 8 <= body.size(); at += 8) {
        const auto word = random();
        std::memcpy(body.data() + at, &word, 8);
    }
    const auto hash = sig::hash(body);
    load::Session session(endpoint);
    const auto put = s3_template("PutObject", "PUT");
    const auto path = "/" + bucket + "/" + key;
    const auto started = Clock::now();
    const auto reply = session.call(put, body, upload_options(path, hash));
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (reply.status != 200) {
        std::cerr << "s3_load: upload answered " << reply.status << ": " << reply.body << "\n";
        return 1;
    }
    std::cout << "TRANSFER " << body.size() << " " << seconds << "\n";
    return 0;
}

int download(const load::Endpoint& endpoint, const std::string& bucket, const std::string& key) {
    load::Session session(endpoint);
    const auto get = s3_template("GetObject", "GET");
    const auto path = "/" + bucket + "/" + key;
    const auto started = Clock::now();
    const auto reply = session.call(get, "", download_options(path));
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (reply.status != 200) {
        std::cerr << "s3_load: download answered " << reply.status << "\n";
        return 1;
    }
    std::cout << "TRANSFER " << reply.length << " " << seconds << "\n";
    return 0;
}

int usage() {
    std::cerr << "usage: s3_load ENDPOINT ACCESS_KEY SECRET_KEY prefill CONNECTIONS KEYS BUCKETS\n"
                 "       s3_load ENDPOINT ACCESS_KEY SECRET_KEY "
                 "{put|get|head|delete|list|overwrite} "
                 "CONNECTIONS SECONDS KEYS BUCKETS\n"
                 "       s3_load ENDPOINT ACCESS_KEY SECRET_KEY upload MIB BUCKET KEY\n"
                 "       s3_load ENDPOINT ACCESS_KEY SECRET_KEY download BUCKET KEY\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) return usage();
    try {
        auto endpoint = load::Endpoint::parse(argv[1]);
        endpoint.access_key = argv[2];
        endpoint.secret_key = argv[3];
        const std::string mode = argv[4];
        const Operations ops;
        if (mode == "prefill" && argc == 8) {
            return prefill(endpoint, ops, std::stoul(argv[5]), std::stoull(argv[6]),
                           split(argv[7], ','));
        }
        if (mode == "upload" && argc == 8) {
            return upload(endpoint, std::stoull(argv[5]), argv[6], argv[7]);
        }
        if (mode == "download" && argc == 7) return download(endpoint, argv[5], argv[6]);
        const bool known = mode == "put" || mode == "get" || mode == "head" ||
                           mode == "delete" || mode == "list" || mode == "overwrite";
        if (!known || argc != 9) return usage();
        const auto keys = std::stoull(argv[7]);
        const auto buckets = split(argv[8], ',');
        if (keys == 0 || buckets.empty()) return usage();
        return timed(endpoint, ops, mode, std::stoul(argv[5]), std::stoull(argv[6]), keys,
                     buckets);
    } catch (const std::exception& error) {
        std::cerr << "s3_load: " << error.what() << "\n";
        return 1;
    }
}
