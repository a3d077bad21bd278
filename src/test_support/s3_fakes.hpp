// Test doubles of the S3 service's collaborators: a catalog held in memory (with a switch that
// fails its saves and a hook that runs in them), and a blob store over MemoryObjects whose
// deletions can fail, whose sizes can be off by some bytes and whose quarantine can be given a
// size. For tests only; each double is
// safe to share between the threads of one test.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <map>
#include <mutex>

#include "test_support/memory_objects.hpp"
#include "services/s3/catalog/catalog.hpp"

namespace quoravin::services::s3::testing {

class MemoryCatalog final : public catalog::Catalog {
  public:
    explicit MemoryCatalog(std::string account = "000000000000") : account_(std::move(account)) {}

    const std::string& account() const override { return account_; }
    BucketMap load() override {
        std::lock_guard lock(mutex_);
        return buckets_;
    }
    std::optional<catalog::Object> object(std::string_view, std::string_view,
                                          std::optional<std::string_view>) override {
        return std::nullopt;
    }
    void save(const catalog::SealedBucket* before, const catalog::SealedBucket* after) override {
        if (on_save) on_save(after ? after->name : before->name);
        if (fail_saves) throw models::error::AwsError::internal("S3 catalog transaction failed");
        std::lock_guard lock(mutex_);
        if (after) {
            buckets_.insert_or_assign(after->name,
                                      std::make_shared<const catalog::SealedBucket>(*after));
        } else if (before) {
            buckets_.erase(before->name);
        }
    }
    void put(models::s3::BucketPtr bucket) {
        std::lock_guard lock(mutex_);
        buckets_.insert_or_assign(bucket->name, std::move(bucket));
    }

    std::atomic<bool> fail_saves{false};
    // Called first in every save with the bucket's name; set before the threads start.
    std::function<void(const std::string&)> on_save;

  private:
    std::string account_;
    std::mutex mutex_;
    BucketMap buckets_;
};

class TestObjects final : public clients::objects::ObjectStore {
  public:
    explicit TestObjects(bool encrypting = false) : encrypting_(encrypting) {}

    bool encrypted() const override { return encrypting_; }
    void put_reader(std::string_view key, std::uint64_t length,
                    clients::objects::ByteReader& body) override {
        inner_.put_reader(key, length, body);
    }
    std::unique_ptr<clients::objects::ByteReader> open_range_reader(std::string_view key,
                                                                    std::uint64_t start,
                                                                    std::uint64_t end) override {
        return inner_.open_range_reader(key, start, end);
    }
    std::string get(std::string_view key) override { return inner_.get(key); }
    void remove(std::string_view key) override {
        if (fail_removes) throw clients::objects::storage_failure();
        inner_.remove(key);
    }
    std::string get_range(std::string_view key, std::uint64_t start, std::uint64_t end) override {
        return inner_.get_range(key, start, end);
    }
    void compose(std::string_view target, const std::vector<std::string>& parts) override {
        inner_.compose(target, parts);
    }
    std::uint64_t size(std::string_view key) override { return inner_.size(key) - short_by; }
    clients::objects::BlobCheck inspect(std::string_view key, std::uint64_t length) override {
        if (const auto found = inspected.find(key); found != inspected.end()) return found->second;
        return inner_.inspect(key, length + short_by);
    }
    std::uint64_t quarantined_bytes() override {
        return inner_.quarantined_bytes() + extra_quarantine;
    }
    void reconcile(const clients::objects::LiveKeys& live) override { inner_.reconcile(live); }

    clients::objects::MemoryObjects& inner() { return inner_; }

    std::atomic<bool> fail_removes{false};
    std::atomic<std::uint64_t> short_by{0};
    std::atomic<std::uint64_t> extra_quarantine{0};
    // What `inspect` answers for these blobs instead of their own check; set before use.
    std::map<std::string, clients::objects::BlobCheck, std::less<>> inspected;

  private:
    bool encrypting_;
    clients::objects::MemoryObjects inner_;
};

}  // namespace quoravin::services::s3::testing
