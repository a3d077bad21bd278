// Opens the audit journal over segment files built from arbitrary bytes: sound frames of records
// as the journal writes them (rising sequences; an intent's completion under the intent's
// sequence), receipts and drops, torn frames, runs of zeroes and raw bytes, in one or two segments
// (now and then padded with zeros to the roll size, as a busy journal's segments are), so that
// the recovery of a torn tail, the quarantine of damage and the replay are reached.
// Whatever the files hold, opening either succeeds with records in rising sequence order, each id
// once, or refuses with the journal's own error; a journal that opened takes an append and opens
// again with the same records.
#include <fmt/format.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/journal/record.hpp"

namespace fs = std::filesystem;
namespace journal = quoravin::services::observability::journal;

namespace {

constexpr const char* account = "123456789012";

// Reads the input a byte at a time; zero once it is used up.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool done() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

std::string frame_of(const journal::Frame& frame) {
    return journal::encode_frame(journal::encode_frame_body(frame));
}

std::string put_frame(std::uint64_t sequence, bool intent) {
    auto record = std::make_shared<journal::Record>();
    record->sequence = sequence;
    record->id = "r" + std::to_string(sequence);
    record->created_ms = 1'800'000'000'000 + static_cast<std::int64_t>(sequence);
    record->kind = "audit";
    record->payload = {{"eventID", record->id}, {"eventName", "GetCallerIdentity"}};
    record->intent = intent;
    return frame_of(journal::PutFrame{record});
}

// The bytes of one segment, led by its header frame unless the input says otherwise.
std::string segment_of(Input& input, std::uint64_t& sequence) {
    std::string out;
    if (input.byte() % 8 != 0) out += frame_of(journal::HeaderFrame{1, account});
    for (int step = 0; step < 24 && !input.done(); ++step) {
        const auto op = input.byte() % 8;
        const auto value = input.byte();
        switch (op) {
            case 0:
            case 1:  // a sound record
                out += put_frame(++sequence, false);
                break;
            case 2:  // an intent, or the completion of one written before (its sequence again)
                if (value % 2 == 0 || sequence == 0) {
                    out += put_frame(++sequence, true);
                } else {
                    out += put_frame(1 + value % sequence, false);
                }
                break;
            case 3: {  // a receipt of some record
                journal::ReceiptFrame receipt{"r" + std::to_string(value % 16), {}};
                receipt.receipt.destination = value % 2 ? "cloudwatch" : "eventbridge";
                receipt.receipt.attempts = value % 3;
                receipt.receipt.delivered = value % 4 == 0;
                out += frame_of(receipt);
                break;
            }
            case 4:  // a dropped record
                out += frame_of(journal::DropFrame{"r" + std::to_string(value % 16)});
                break;
            case 5: {  // a frame torn at some byte
                const auto whole = put_frame(++sequence, false);
                out += whole.substr(0, whole.size() * value / 256);
                break;
            }
            case 6:  // a run of zeroes, as a reserved place never written leaves
                out.append(value, '\0');
                break;
            default:  // raw bytes
                for (int n = value % 32; n > 0; --n) out.push_back(static_cast<char>(input.byte()));
        }
    }
    return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// The records of the journal in `directory`, checked: rising sequences, each id once.
std::vector<std::string> opened_ids(const fs::path& directory) {
    auto opened = journal::Journal::open(directory, account, 1'000'000);
    std::vector<std::string> ids;
    std::set<std::string> seen;
    std::uint64_t last = 0;
    for (const auto& record : opened->reads().records()) {
        if (record->sequence <= last || !seen.insert(record->id).second) __builtin_trap();
        last = record->sequence;
        ids.push_back(record->id);
    }
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path directory =
        fs::temp_directory_path() / fmt::format("audit-journal-fuzz-{}", ::getpid());
    fs::remove_all(directory);
    fs::create_directories(directory);
    Input input{data, size};
    std::uint64_t sequence = 0;
    const int segments = 1 + input.byte() % 2;
    for (int n = 1; n <= segments; ++n) {
        auto bytes = segment_of(input, sequence);
        // Now and then padded with zeros to the roll size, as a filled spare leaves it.
        if (input.byte() % 4 == 0 && bytes.size() < journal::kSegmentRollBytes) {
            bytes.resize(journal::kSegmentRollBytes, '\0');
        }
        write_file(directory / fmt::format("{:020}.journal", n), bytes);
    }
    try {
        const auto before = opened_ids(directory);
        {
            auto again = journal::Journal::open(directory, account, 1'000'000);
            journal::Record record;
            record.id = "appended";
            record.kind = "audit";
            record.payload = {{"eventID", "appended"}};
            again->append(record);
            again->flush();
        }
        auto after = opened_ids(directory);
        if (after.empty() || after.back() != "appended") __builtin_trap();
        after.pop_back();
        // A record already held keeps its place; the append may only add.
        if (after != before) __builtin_trap();
    } catch (const quoravin::AwsError&) {
        // Damage the journal refuses to open over is an answer too.
    }
    return 0;
}
