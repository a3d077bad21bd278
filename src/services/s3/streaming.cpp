#include "services/s3/streaming.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "models/base64.hpp"
#include "models/hex.hpp"
#include "services/s3/checksum.hpp"

namespace quoravin::services::s3::streaming {

namespace {

using clients::objects::ReadFailure;

AwsError length_error() { return AwsError("IncompleteBody", "Incorrect stream length", 400); }

constexpr std::array<std::string_view, 4> supported = {
    "content-md5", "x-amz-checksum-crc32", "x-amz-checksum-crc64nvme", "x-amz-checksum-sha256"};

// Bodies above this many bytes have their digests computed beside the reading.
constexpr std::uint64_t kDigestApartFrom = std::uint64_t{1} << 20;
constexpr std::size_t kDigestChunk = std::size_t{256} << 10;
// 4 MiB waiting at most: the MD5, the slowest pass of a large body, goes on through a pause of
// the reading (while the store's writers catch up) instead of waiting with it.
constexpr std::size_t kDigestChunksQueued = 16;

}  // namespace

// Hands a body's bytes, copied in chunks and in order, to a few consumers that each run on a
// thread of their own, so that the reader goes on reading while the digests are computed; at
// most a few chunks wait. Belongs to one body's reader.
class DigestPipe {
  public:
    using Consumer = std::function<void(std::string_view)>;

    explicit DigestPipe(std::vector<Consumer> consumers)
        : consumers_(std::move(consumers)), next_(consumers_.size(), 0) {
        threads_.reserve(consumers_.size());
        try {
            for (std::size_t i = 0; i < consumers_.size(); ++i) {
                threads_.emplace_back([this, i] { run(i); });
            }
        } catch (...) {
            stop();  // the threads that started
            throw;
        }
    }

    // Stops the consumers, dropping what they have not had yet.
    ~DigestPipe() { stop(); }

    void add(const char* data, std::size_t size) {
        while (size > 0) {
            const std::size_t n = std::min(size, kDigestChunk - filling_.size());
            filling_.append(data, n);
            data += n;
            size -= n;
            if (filling_.size() == kDigestChunk) hand_over();
        }
    }

    // Waits until every consumer has had every byte added.
    void drain() {
        if (!filling_.empty()) hand_over();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queue_.empty(); });
    }

  private:
    struct Chunk {
        std::string bytes;
        std::size_t pending;  // consumers that have not had it yet
    };

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& thread : threads_) thread.join();
    }

    void hand_over() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queue_.size() < kDigestChunksQueued; });
        queue_.push_back(std::make_shared<Chunk>(Chunk{std::move(filling_), consumers_.size()}));
        filling_.clear();
        if (!spare_.empty()) {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
        }
        filling_.reserve(kDigestChunk);
        changed_.notify_all();
    }

    void run(std::size_t consumer) {
        for (;;) {
            std::shared_ptr<Chunk> chunk;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || next_[consumer] < first_ + queue_.size();
                });
                if (stopping_) return;
                chunk = queue_[next_[consumer] - first_];
            }
            consumers_[consumer](chunk->bytes);
            std::lock_guard lock(mutex_);
            ++next_[consumer];
            --chunk->pending;
            while (!queue_.empty() && queue_.front()->pending == 0) {
                queue_.front()->bytes.clear();
                spare_.push_back(std::move(queue_.front()->bytes));
                queue_.pop_front();
                ++first_;
            }
            changed_.notify_all();
        }
    }

    const std::vector<Consumer> consumers_;
    std::string filling_;  // the reader's side only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Chunk>> queue_;
    std::uint64_t first_ = 0;          // the number of the chunk at the front of the queue
    std::vector<std::uint64_t> next_;  // per consumer, the number of the chunk it has next
    std::vector<std::string> spare_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // last: they use everything above
};


struct CheckedReader::Digests {
    checksum::RunningDigest md5 = checksum::RunningDigest::md5();
    checksum::RunningDigest sha256 = checksum::RunningDigest::sha256();
    std::unique_ptr<DigestPipe> apart;  // large bodies: MD5 on one thread, the rest on another
};

void FailureSlot::store(AwsError error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

void FailureSlot::offer(AwsError error) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
}

std::optional<AwsError> FailureSlot::take() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void validate_algorithms(const Checksums& checksums) {
    for (const auto& [name, value] : checksums) {
        if (std::find(supported.begin(), supported.end(), name) == supported.end())
            throw AwsError("NotImplemented", "Checksum algorithm is not supported", 501);
    }
}

CheckedReader::CheckedReader(ByteReader& inner, const Checksums& expected,
                             std::shared_ptr<FailureSlot> failure, std::uint64_t declared_length,
                             std::optional<std::string> payload_hash)
    : crc32_(static_cast<std::uint32_t>(crc32_z(0, nullptr, 0))),
      inner_(inner),
      expected_(expected),
      failure_(std::move(failure)),
      declared_length_(declared_length),
      digests_(std::make_unique<Digests>()),
      with_crc64nvme_(expected.contains("x-amz-checksum-crc64nvme")),
      with_crc32_(expected.contains("x-amz-checksum-crc32")),
      with_sha256_(payload_hash.has_value() || expected.contains("x-amz-checksum-sha256")),
      payload_hash_(std::move(payload_hash)) {
    if (declared_length_ > kDigestApartFrom) {
        std::vector<DigestPipe::Consumer> consumers = {
            [this](std::string_view bytes) { digests_->md5.update(bytes.data(), bytes.size()); }};
        if (with_sha256_ || with_crc32_ || with_crc64nvme_) {
            consumers.emplace_back([this](std::string_view bytes) { digest_others(bytes); });
        }
        digests_->apart = std::make_unique<DigestPipe>(std::move(consumers));
    }
}

CheckedReader::~CheckedReader() {
    // The digest threads use this reader's members: they stop before any member goes.
    digests_->apart.reset();
}

void CheckedReader::fail(AwsError error) {
    failure_->store(std::move(error));
    throw ReadFailure("Invalid S3 stream");
}

std::size_t CheckedReader::read(char* buffer, std::size_t size) {
    if (size == 0 || finished_) return 0;
    const std::size_t count = inner_.read(buffer, size);
    received_ += count;
    if (received_ > declared_length_) fail(length_error());
    if (count != 0) {
        if (digests_->apart) {
            digests_->apart->add(buffer, count);
        } else {
            digests_->md5.update(buffer, count);
            digest_others(std::string_view(buffer, count));
        }
        return count;
    }
    check_end();
    return 0;
}

// Only what a check reads is computed: the MD5 always (the ETag), the others on demand.
void CheckedReader::digest_others(std::string_view bytes) {
    if (with_sha256_) digests_->sha256.update(bytes.data(), bytes.size());
    if (with_crc32_) {
        crc32_ = static_cast<std::uint32_t>(
            crc32_z(crc32_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    }
    if (with_crc64nvme_) crc64nvme_ = checksum::crc64nvme(bytes, crc64nvme_);
}

void CheckedReader::check_end() {
    if (received_ != declared_length_) fail(length_error());
    if (digests_->apart) digests_->apart->drain();
    md5_digest_ = digests_->md5.finish();
    const std::string sha256 = digests_->sha256.finish();
    if (payload_hash_ && *payload_hash_ != models::hex::encode(sha256)) {
        fail(AwsError("SignatureDoesNotMatch", "Request payload hash does not match", 403));
    }
    for (const auto& [name, value] : expected_) {
        std::string computed;
        if (name == "content-md5") {
            computed = models::base64::encode(md5_digest_);
        } else if (name == "x-amz-checksum-crc32") {
            computed = checksum::crc_text(crc32_, 4);
        } else if (name == "x-amz-checksum-crc64nvme") {
            computed = checksum::crc_text(crc64nvme_, 8);
        } else if (name == "x-amz-checksum-sha256") {
            computed = models::base64::encode(sha256);
        } else {
            fail(AwsError("NotImplemented", "Checksum algorithm is not supported", 501));
        }
        if (computed != value) fail(AwsError("BadDigest", "The checksum did not match", 400));
    }
    finished_ = true;
}

std::string CheckedReader::etag() const { return "\"" + models::hex::encode(md5_digest_) + "\""; }

}  // namespace quoravin::services::s3::streaming
