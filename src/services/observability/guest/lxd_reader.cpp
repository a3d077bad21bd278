/*
 * Reads a batch of log data from an LXD guest by running an embedded Python program there and
 * checking its JSON answer. A read first matches the instance against the owned machines and their
 * records, then builds the lxc arguments, runs them under a time limit, and parses the output into
 * a GuestChunk. The output is bounded twice, as raw text and as decoded data, and both bounds
 * derive from the caller's limit. The programs and parse_answer share the member names of the
 * answer, so they have to change together.
 */
#include "services/observability/guest/lxd_reader.hpp"

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "clients/shell.hpp"
#include "models/base64.hpp"
#include "models/ec2/record.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::observability::guest {

// Comparing the path with its realpath refuses symlinks in any component, "..", and doubled
// slashes; O_NOFOLLOW covers a link put in place after that check. O_NONBLOCK keeps the open of a
// FIFO without a writer from hanging before the regular-file test. A changed device and inode, or
// a file shorter than the offset, restarts at 0. With a 10-byte file, offset 3 and limit 4 give 4
// bytes and a new offset of 7, while offset 11 restarts. An empty identity means a first read, so
// no gap is reported.
const char* const file_tail_program = R"(import base64, json, os, stat, sys
path, offset, identity, limit = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
if not path.startswith("/") or os.path.realpath(path) != path:
    sys.exit("unsafe guest path")
fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
info = os.fstat(fd)
if not stat.S_ISREG(info.st_mode):
    sys.exit("not regular")
found = "%d:%d" % (info.st_dev, info.st_ino)
moved = found != identity or info.st_size < offset
start = 0 if moved else offset
os.lseek(fd, start, os.SEEK_SET)
data = os.read(fd, limit)
print(json.dumps({"identity": found, "offset": start + len(data),
                  "data": base64.b64encode(data).decode(), "gap": identity != "" and moved}))
)";

// Takes up to 64 entries after the given cursor, or from the last 64 without one. An entry that
// would overflow the limit stays unread and the cursor stops before it: "one\n" (4 bytes) plus an
// 11-byte entry exceeds 14, so the first alone is returned. A first entry that is itself too long
// is replaced by filler and its cursor taken, otherwise later reads would stick on it. When
// journalctl exits with a failure, the first pass is discarded and the last entries are read as a
// gap.
const char* const journal_program = R"(import base64, json, subprocess, sys
unit, given, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
bound = 8 * limit + 4096
def collect(extra):
    command = subprocess.Popen(["journalctl", "--unit", unit, "--output=json", "--no-pager"] + extra,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    data, last, failed, keys = b"", given, False, []
    for _ in range(64):
        line = command.stdout.readline(bound + 1)
        if not line:
            try:
                failed = command.wait(0.5) != 0
            except subprocess.TimeoutExpired:
                command.kill()
                sys.exit("journal did not end")
            break
        if len(line.rstrip(b"\n")) > bound:
            command.kill()
            sys.exit("journal record exceeds decode bound")
        entry = json.loads(line)
        message = entry.get("MESSAGE", "")
        text = ((message if isinstance(message, str) else str(message)) + "\n").encode("utf-8", "surrogatepass")
        key = entry.get("__CURSOR", last)
        if len(text) > limit and not keys:
            keys.append([0, key])
            data, last = b"x" * limit, key
            break
        if len(data) + len(text) > limit:
            break
        keys.append([len(data), key])
        data, last = data + text, key
    if command.poll() is None:
        command.terminate()
        try:
            command.wait(0.5)
        except subprocess.TimeoutExpired:
            command.kill()
            command.wait()
    return data, last, failed, keys
data, last, failed, keys = collect(["--after-cursor", given, "--no-tail"] if given else ["--lines=64"])
gap = failed
if failed:
    data, last, _, keys = collect(["--lines=64"])
print(json.dumps({"identity": unit, "offset": 0, "data": base64.b64encode(data).decode(),
                  "cursor": last, "gap": gap, "keys": keys}))
)";

namespace {

// The signed branch admits a non-negative value held as a signed integer; fractions fail both
// tests.
bool non_negative_integer(const nlohmann::json& value) {
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

const nlohmann::json& answer_member(const nlohmann::json& answer, const char* name) {
    // The shared null outlives the call, so a reference to it stays valid. Being neither text,
    // number nor boolean, it fails the checks on required members and reads as absent for optional
    // ones.
    static const nlohmann::json missing;
    if (!answer.is_object()) return missing;
    const auto found = answer.find(name);
    return found == answer.end() ? missing : *found;
}

}  // namespace

// Base64 takes 4 characters for 3 bytes, so twice the limit covers the data, and the constant
// leaves room for the other members. A limit of 16 gives 16416.
std::uint64_t answer_bound(std::uint64_t limit) { return 2 * limit + 16384; }

std::vector<std::string> read_command(const std::string& instance_id, const GuestSource& source,
                                      const Cursor& cursor, std::uint64_t limit) {
    std::vector<std::string> arguments{"exec", instance_id, "--", "python3", "-c"};
    if (source.path) {
        // The order must match the sys.argv indexes of the program, with the limit appended last
        // for both programs. A source that has a path is read as a file even if it also names a
        // journal unit.
        arguments.insert(arguments.end(), {file_tail_program, *source.path,
                                           std::to_string(cursor.offset), cursor.identity});
    } else if (source.journal_unit) {
        // An empty argument stands for no cursor and makes the program start from the last
        // entries.
        arguments.insert(arguments.end(), {journal_program, *source.journal_unit,
                                           cursor.journal_cursor.value_or("")});
    } else {
        throw collection_failure();
    }
    arguments.push_back(std::to_string(limit));
    return arguments;
}

GuestChunk parse_answer(std::string_view output, const std::string& generation,
                        std::uint64_t limit) {
    // Checked before parsing, so an oversized answer costs no JSON work.
    if (output.size() > answer_bound(limit)) throw collection_failure();
    nlohmann::json answer;
    try {
        answer = models::json::parse(output);
    } catch (const std::exception&) {
        throw collection_failure();
    }
    GuestChunk chunk;
    chunk.generation = generation;
    const auto& data = answer_member(answer, "data");
    if (!data.is_string()) throw collection_failure();
    const auto decoded = models::base64::decode(data.get_ref<const std::string&>());
    // The encoded size is not enough to judge by, so the limit is applied again to the decoded
    // bytes.
    if (!decoded || decoded->size() > limit) throw collection_failure();
    chunk.data = *decoded;
    const auto& identity = answer_member(answer, "identity");
    if (!identity.is_string()) throw collection_failure();
    chunk.identity = identity.get<std::string>();
    const auto& offset = answer_member(answer, "offset");
    if (!non_negative_integer(offset)) throw collection_failure();
    chunk.offset = offset.get<std::uint64_t>();
    // Keys may be left out, as in file answers, but a null or any other non-array value fails.
    if (answer.contains("keys")) {
        const auto& keys = answer["keys"];
        if (!keys.is_array()) throw collection_failure();
        for (const auto& key : keys) {
            if (!key.is_array() || key.size() != 2 || !non_negative_integer(key[0]) ||
                !key[1].is_string()) {
                throw collection_failure();
            }
            chunk.keys.emplace_back(key[0].get<std::uint64_t>(), key[1].get<std::string>());
        }
    }
    // Cursor and gap are lenient: a cursor that is not text counts as absent, and a gap other than
    // true counts as false.
    const auto& cursor = answer_member(answer, "cursor");
    if (cursor.is_string()) chunk.cursor = cursor.get<std::string>();
    const auto& gap = answer_member(answer, "gap");
    chunk.gap = gap.is_boolean() && gap.get<bool>();
    return chunk;
}

LxdGuestReader::LxdGuestReader(std::string lxc, clients::machines::MachineOwner owner,
                               std::shared_ptr<clients::machines::Machines> machines)
    : lxc_(std::move(lxc)), owner_(std::move(owner)), machines_(std::move(machines)) {}

GuestChunk LxdGuestReader::read(const std::string& instance_id, const std::string& generation,
                                const GuestSource& source, const Cursor& cursor,
                                std::uint64_t limit) {
    std::vector<clients::machines::OwnedMachine> listed;
    try {
        listed = machines_->owned(owner_);
    } catch (const std::exception&) {
        throw collection_failure();
    }
    bool found = false;
    // Name and state are tested before the record is parsed. An unreadable record skips that
    // machine instead of failing the read, so the search goes on and ends in AccessDenied if
    // nothing matches.
    for (const auto& machine : listed) {
        if (machine.info.name != instance_id ||
            machine.info.state != clients::machines::MachineState::Running) {
            continue;
        }
        models::ec2::record::InstanceRecord record;
        try {
            record = models::ec2::record::InstanceRecord::parse(machine.record);
        } catch (const std::exception&) {
            continue;
        }
        // The generation is the launch time as decimal milliseconds, so a launch at 1000 ms
        // matches the text "1000". This keeps a cursor from being applied to a later instance
        // under the same name.
        const auto launched = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  record.instance.launched.time_since_epoch())
                                  .count();
        if (record.instance.id == instance_id && std::to_string(launched) == generation) {
            found = true;
            break;
        }
    }
    // This must stay ahead of the command, so that nothing runs in a guest whose ownership and
    // generation were not confirmed.
    if (!found) {
        throw AwsError("AccessDenied", "Guest does not belong to this installation or is stopped",
                       403);
    }
    const auto arguments = read_command(instance_id, source, cursor, limit);
    std::string output;
    try {
        // Asking for one byte beyond the bound lets parse_answer tell an output that is too long
        // from one exactly at the bound.
        output = clients::Shell(lxc_, "LXD_", time_limit)
                     .run_tail(arguments, static_cast<std::size_t>(answer_bound(limit) + 1));
    } catch (const std::exception&) {
        throw collection_failure();
    }
    return parse_answer(output, generation, limit);
}

}  // namespace quoravin::services::observability::guest
