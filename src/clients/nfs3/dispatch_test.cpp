/*
 * Feeds hand-built RPC records to a Dispatcher, mostly over an in-memory file system, and reads
 * the replies back field by field, so the wire layout itself is under test. call() puts the RPC
 * header in front of arguments made by handle(), name() and words(); Reply then consumes the reply
 * header and leaves its reader at the results. Reads from a reply must follow the order of the
 * encoded fields, since a skipped or extra read shifts what comes after. Two small file systems
 * serve the tests that need stale answers, exceptions or mounts that confine their handles.
 */
#include "clients/nfs3/dispatch.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "clients/nfs3/xdr.hpp"
#include "test_support/memory_file_system.hpp"

namespace quoravin::clients::nfs3 {
namespace {

constexpr std::uint16_t test_port = 2049;

// One call's record: header with an AUTH_SYS credential of `credential_size` bytes, then `args`.
std::string call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                 const std::string& args = {}, std::uint32_t rpcvers = 2,
                 std::size_t credential_size = 24, std::uint32_t flavor = 1) {
    XdrWriter out;
    out.u32(0x1234);  // xid
    out.u32(0);       // CALL
    out.u32(rpcvers);
    out.u32(program);
    out.u32(version);
    out.u32(procedure);
    out.u32(flavor);
    out.variable(std::string(credential_size, '\0'));
    out.u32(0);
    out.u32(0);
    out.bytes().append(args);
    return out.take();
}

// A reply read up to its results.
struct Reply {
    explicit Reply(std::string bytes) : data(std::move(bytes)), in(data) {
        EXPECT_EQ(in.u32(), 0x1234u);
        EXPECT_EQ(in.u32(), 1u);  // REPLY
        accepted = in.u32() == 0;
        // An accepted reply carries a verifier (flavour and opaque body) before its accept_stat; a
        // denied one goes straight to its reject_stat.
        if (accepted) {
            in.u32();
            in.variable();
        }
        stat = in.u32();
    }
    // Must stay declared before `in`: members are initialised in declaration order, and the reader
    // is built over these stored bytes.
    std::string data;
    XdrReader in;
    bool accepted = false;
    std::uint32_t stat = 0;
};

class DispatchTest : public ::testing::Test {
  protected:
    DispatchTest() { fs.with_many_files(); }

    Reply answer(const std::string& record) {
        auto reply = dispatcher.answer(record);
        EXPECT_TRUE(reply.has_value());
        return Reply(reply.value_or(std::string(16, '\0')));
    }
    // An NFS call whose first argument is the handle of `id`; its nfsstat3 read.
    Reply nfs(std::uint32_t procedure, const std::string& args) {
        // Accepted with stat 0 means only that the RPC layer succeeded. An NFS error such as stale
        // arrives the same way, as the first word of the results, which callers take with
        // in.u32().
        Reply reply = answer(call(nfs_program, 3, procedure, args));
        EXPECT_TRUE(reply.accepted);
        EXPECT_EQ(reply.stat, 0u);
        return reply;
    }
    std::string handle(FileId id) {
        XdrWriter out;
        out.variable(fs.id_to_handle(MemoryFileSystem::root_id, id));
        return out.take();
    }
    static std::string name(std::string_view text) {
        XdrWriter out;
        out.variable(text);
        return out.take();
    }
    static std::string words(std::initializer_list<std::uint32_t> values) {
        XdrWriter out;
        for (auto value : values) out.u32(value);
        return out.take();
    }

    // Declared ahead of the dispatcher, which borrows it and so must be destroyed first.
    MemoryFileSystem fs;
    Dispatcher dispatcher{fs, test_port};
};

// Only calls that go to the file system count as a client's progress.
TEST_F(DispatchTest, TellsWhichCallsReachedTheFileSystem) {
    const std::string root = handle(MemoryFileSystem::root_id);
    struct Case {
        const char* what;
        std::string record;
        bool reached;
    };
    // The false cases stop at different points: NFS 4 at the version check, procedure 99 as
    // unknown, the short GETATTR at a decoding error, while the others succeed without counting.
    const Case cases[] = {
        {"NFS NULL", call(nfs_program, 3, 0), false},
        {"MOUNT NULL", call(mount_program, 3, 0), false},
        {"portmap GETPORT", call(portmap_program, 2, 3, words({nfs_program, 3, 6, 0})), false},
        {"MOUNT EXPORT", call(mount_program, 3, 5), false},
        {"an unknown NFS procedure", call(nfs_program, 3, 99), false},
        {"GETATTR with its arguments cut short", call(nfs_program, 3, 1), false},
        {"NFS version 4", call(nfs_program, 4, 1, root), false},
        {"GETATTR", call(nfs_program, 3, 1, root), true},
        {"FSINFO", call(nfs_program, 3, 19, root), true},
        {"MOUNT MNT", call(mount_program, 3, 1, name("/")), true},
    };
    for (const auto& c : cases) {
        dispatcher.answer(c.record);
        EXPECT_EQ(dispatcher.reached_file_system(), c.reached) << c.what;
        // The next call is judged on its own.
        dispatcher.answer(call(nfs_program, 3, 0));
        EXPECT_FALSE(dispatcher.reached_file_system()) << c.what;
    }
}

TEST_F(DispatchTest, RefusesBadCallsWithTheirRpcErrors) {
    struct Case {
        const char* what;
        std::string record;
        bool accepted;
        std::uint32_t stat;  // accept_stat, or reject_stat when denied
        // Words that must follow stat: the lowest and highest supported version for a mismatch,
        // the auth_stat for a refused credential.
        std::vector<std::uint32_t> then;
    };
    // Limits are probed just past their edge: 22 and 6 follow the last procedures of NFS 3 (21)
    // and MOUNT 3 (5), and 65 follows the longest handle, 64 bytes. That oversized handle is
    // complete in the record, so its length alone refuses it, while the one that claims 60 bytes
    // has only 2 behind it.
    const Case cases[] = {
        {"RPC version 3", call(nfs_program, 3, 0, {}, 3), false, 0, {2, 2}},
        {"unknown program", call(100099, 1, 0), true, 1, {}},
        {"NFS version 4", call(nfs_program, 4, 0), true, 2, {3, 3}},
        {"MOUNT version 1", call(mount_program, 1, 0), true, 2, {3, 3}},
        {"unknown NFS procedure", call(nfs_program, 3, 22), true, 3, {}},
        {"unknown MOUNT procedure", call(mount_program, 3, 6), true, 3, {}},
        {"truncated GETPORT", call(portmap_program, 2, 3, words({100003, 3})), true, 4, {}},
        {"opaque length past the record", call(nfs_program, 3, 1, words({60}) + "ab"), true, 4, {}},
        {"a handle over 64 bytes",
         call(nfs_program, 3, 1, name(std::string(65, 'h'))),
         true,
         4,
         {}},
        {"an unknown credential flavour", call(nfs_program, 3, 0, {}, 2, 0, 6), false, 1, {1}},
    };
    for (const auto& c : cases) {
        Reply reply = answer(c.record);
        EXPECT_EQ(reply.accepted, c.accepted) << c.what;
        EXPECT_EQ(reply.stat, c.stat) << c.what;
        for (auto word : c.then) EXPECT_EQ(reply.in.u32(), word) << c.what;
    }
}

TEST_F(DispatchTest, ClosesOnWhatCannotBeAnswered) {
    std::string as_reply = call(nfs_program, 3, 0);
    // Words are big-endian, so byte 7 is the low byte of the second word.
    as_reply[7] = 1;  // msg_type REPLY
    // The credential length is at bytes 28 to 31, so a record of 30 bytes ends in the middle of
    // it.
    std::string cut = call(nfs_program, 3, 0).substr(0, 30);
    // RPC allows a credential body of at most 400 bytes: 401 closes the connection, while 400
    // below is still answered.
    EXPECT_FALSE(dispatcher.answer(call(nfs_program, 3, 0, {}, 2, 401)));
    EXPECT_FALSE(dispatcher.answer(as_reply));
    EXPECT_FALSE(dispatcher.answer(cut));
    EXPECT_TRUE(dispatcher.answer(call(nfs_program, 3, 0, {}, 2, 400)));
}

TEST_F(DispatchTest, GetportAnswersThePortForNfsAndMountOverTcpOnly) {
    struct Case {
        std::uint32_t program, version, protocol, port;
    };
    // Protocol 6 is TCP and 17 is UDP. What is not served gets port 0 in a successful reply, not
    // an RPC error.
    const Case cases[] = {
        {nfs_program, 3, 6, test_port},
        {mount_program, 3, 6, test_port},
        {nfs_program, 3, 17, 0},
        {nfs_program, 4, 6, 0},
        {100021, 4, 6, 0},
    };
    for (const auto& c : cases) {
        Reply reply =
            answer(call(portmap_program, 2, 3, words({c.program, c.version, c.protocol, 0})));
        ASSERT_EQ(reply.stat, 0u);
        EXPECT_EQ(reply.in.u32(), c.port) << c.program << " " << c.version << " " << c.protocol;
    }
}

TEST_F(DispatchTest, MountGivesTheRootHandleAndTheOneExport) {
    Reply mounted = answer(call(mount_program, 3, 1, name("/")));
    ASSERT_EQ(mounted.in.u32(), 0u);
    EXPECT_EQ(mounted.in.variable(),
              fs.id_to_handle(MemoryFileSystem::root_id, MemoryFileSystem::root_id));
    // The result ends with the list of usable credential flavours: a count of one, then the
    // flavour.
    EXPECT_EQ(mounted.in.u32(), 1u);
    EXPECT_EQ(mounted.in.u32(), 1u);  // AUTH_SYS
    EXPECT_EQ(answer(call(mount_program, 3, 1, name("/nothing"))).in.u32(), 2u);
    Reply exports = answer(call(mount_program, 3, 5));
    EXPECT_TRUE(exports.in.boolean());
    EXPECT_EQ(exports.in.variable(), "/");
}

// A file system whose mount paths are all stale.
class StaleMounts final : public FileSystem {
  public:
    // Read-only, while remove() below would answer stale: the rofs the test expects shows that
    // changes are refused before the file system is asked to make them.
    Capabilities capabilities() override { return Capabilities::read_only; }
    FileId root() override { return 1; }
    Result<FileId> lookup(FileId, std::string_view) override { return Status::stale; }
    Result<Attributes> getattr(FileId) override { return Status::stale; }
    Result<Attributes> setattr(FileId, const SetAttributes&) override { return Status::stale; }
    Result<ReadData> read(FileId, std::uint64_t, std::uint32_t) override { return Status::stale; }
    Result<Attributes> write(FileId, std::uint64_t, std::string_view) override {
        return Status::stale;
    }
    Result<Created> create(FileId, std::string_view, const SetAttributes&) override {
        return Status::stale;
    }
    Result<FileId> create_exclusive(FileId, std::string_view) override { return Status::stale; }
    Result<Created> mkdir(FileId, std::string_view) override { return Status::stale; }
    Status remove(FileId, std::string_view) override { return Status::stale; }
    Status rename(FileId, std::string_view, FileId, std::string_view) override {
        return Status::stale;
    }
    Result<DirectoryPage> readdir(FileId, FileId, std::size_t) override { return Status::stale; }
    Result<Created> symlink(FileId, std::string_view, std::string_view,
                            const SetAttributes&) override {
        return Status::stale;
    }
    Result<std::string> readlink(FileId) override { return Status::stale; }
    Result<FsInfo> fsinfo(FileId) override { throw std::runtime_error("broken"); }
    Result<FileId> resolve_mount_path(std::string_view) override { return Status::stale; }
};

TEST_F(DispatchTest, AStaleMountIsNoEntryAndAReadOnlySystemRefusesChanges) {
    StaleMounts stale;
    Dispatcher other(stale, test_port);
    Reply mounted(*other.answer(call(mount_program, 3, 1, name("/"))));
    EXPECT_EQ(mounted.in.u32(), 2u);  // MNT3ERR_NOENT
    XdrWriter args;
    args.variable(stale.id_to_handle(1, 1));
    args.bytes() += name("x");
    Reply removed(*other.answer(call(nfs_program, 3, 12, args.bytes())));
    EXPECT_EQ(removed.in.u32(), static_cast<std::uint32_t>(Status::rofs));
    XdrWriter handle_only;
    handle_only.variable(stale.id_to_handle(1, 1));
    // The exception from fsinfo() must be caught on the NFS side: had it reached the Dispatcher's
    // own handler, the reply would carry system_err and no results to read.
    Reply thrown(*other.answer(call(nfs_program, 3, 19, handle_only.bytes())));
    EXPECT_EQ(thrown.in.u32(), static_cast<std::uint32_t>(Status::serverfault));
    EXPECT_FALSE(thrown.in.boolean());  // an empty post_op_attr
    EXPECT_EQ(thrown.in.left(), 0u);
}

TEST_F(DispatchTest, HandlesOfAnotherShapeOrFileSystemAreRefused) {
    MemoryFileSystem other;
    XdrWriter foreign;
    foreign.variable(other.id_to_handle(MemoryFileSystem::root_id, MemoryFileSystem::root_id));
    std::string versioned = fs.id_to_handle(MemoryFileSystem::root_id, MemoryFileSystem::root_id);
    versioned[0] = 1;
    // A signed handle with another file id written into it: its tag no longer matches.
    const FileId many = fs.lookup(MemoryFileSystem::root_id, "many").value();
    std::string forged = fs.id_to_handle(MemoryFileSystem::root_id, many);
    forged[16] = static_cast<char>(MemoryFileSystem::root_id);
    // badhandle is for bytes that lack a handle's form; stale is for a well-formed handle that is
    // not valid here: one from another file system, one whose tag does not match, or one for a
    // file id that does not exist.
    const struct {
        std::string handle;
        Status status;
    } cases[] = {
        {name("12345"), Status::badhandle}, {name(versioned), Status::badhandle},
        {foreign.take(), Status::stale},    {name(forged), Status::stale},
        {handle(999999), Status::stale},
    };
    for (const auto& c : cases) {
        for (std::uint32_t procedure : {1u, 4u, 19u}) {
            // The extra word is the access mask that ACCESS (4) needs; GETATTR (1) and FSINFO (19)
            // must still succeed at the RPC level with it left over.
            Reply reply = nfs(procedure, c.handle + words({0}));
            EXPECT_EQ(reply.in.u32(), static_cast<std::uint32_t>(c.status)) << procedure;
        }
    }
}

// A file system whose mounts of "many" reach "many" and its files only.
class ConfinedMounts final : public MemoryFileSystem {
  public:
    ConfinedMounts() {
        with_many_files();
        many = lookup(root_id, "many").value();
    }
    // A mount of the root contains everything. Another mount contains its own root and f0000;
    // f0001 exists but is refused, which ties that refusal to this method rather than to a missing
    // file.
    Status contains(FileId root, FileId id) override {
        if (root == root_id || id == root) return Status::ok;
        auto inside = lookup(root, "f0000");
        return inside.ok() && inside.value() == id ? Status::ok : Status::stale;
    }
    FileId many = 0;
};

TEST(DispatchMounts, HandlesNameTheMountTheyWereIssuedUnder) {
    ConfinedMounts fs;
    Dispatcher dispatcher(fs, test_port);
    // The raw reply to an NFS call.
    const auto reply_to = [&](std::uint32_t procedure, const std::string& args) {
        return *dispatcher.answer(call(nfs_program, 3, procedure, args));
    };
    const auto status = [&](std::uint32_t procedure, const std::string& args) {
        Reply reply(reply_to(procedure, args));
        EXPECT_EQ(reply.stat, 0u);
        return reply.in.u32();
    };
    const auto opaque = [](std::string_view bytes) {
        XdrWriter out;
        out.variable(bytes);
        return out.take();
    };
    // Both handles name the same directory and differ in the mount root they were issued under.
    const std::string under_many = fs.id_to_handle(fs.many, fs.many);
    const std::string under_root = fs.id_to_handle(MemoryFileSystem::root_id, fs.many);
    // LOOKUP under the mount of "many" answers a handle of that mount.
    Reply looked(reply_to(3, opaque(under_many) + opaque("f0000")));
    ASSERT_EQ(looked.in.u32(), 0u);
    const std::string file(looked.in.variable());
    EXPECT_EQ(file, fs.id_to_handle(fs.many, fs.lookup(fs.many, "f0000").value()));
    EXPECT_EQ(status(1, opaque(file)), 0u);
    // The refusals of `contains` and of handles of two mounts in one call.
    const struct {
        const char* what;
        std::uint32_t procedure;
        std::string args;
        Status status;
    } cases[] = {
        {"the root through the mount of many", 1,
         opaque(fs.id_to_handle(fs.many, MemoryFileSystem::root_id)), Status::stale},
        {"a file of many it does not contain", 1,
         opaque(fs.id_to_handle(fs.many, fs.lookup(fs.many, "f0001").value())), Status::stale},
        {"a rename across two mounts", 14,
         opaque(under_many) + opaque("f0000") + opaque(under_root) + opaque("g"), Status::xdev},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status(c.procedure, c.args), static_cast<std::uint32_t>(c.status)) << c.what;
    }
    EXPECT_TRUE(fs.lookup(fs.many, "f0000").ok());
}

TEST_F(DispatchTest, ReaddirPagesByFileIdUntilTheWholeDirectoryIsListed) {
    const FileId many = fs.lookup(MemoryFileSystem::root_id, "many").value();
    // READDIR is 16 and READDIRPLUS 17; both page by cookie, but the second can add attributes and
    // a handle to each entry.
    for (std::uint32_t procedure : {16u, 17u}) {
        std::set<std::string> names;
        std::uint64_t cookie = 0;
        bool eof = false;
        int calls = 0;
        // The bound ends the loop if the cookie stops advancing, which would otherwise repeat one
        // page for ever.
        while (!eof && ++calls < 200) {
            XdrWriter args;
            args.bytes() = handle(many);
            args.u64(cookie);
            args.fixed(std::string(8, '\0'));
            // For READDIR this limits the whole reply. For READDIRPLUS it limits the directory
            // information alone, and the next word limits the reply.
            args.u32(8192);
            if (procedure == 17) args.u32(32768);
            Reply reply = nfs(procedure, args.bytes());
            ASSERT_EQ(reply.in.u32(), 0u);
            // Attributes are optional: a flag, then 84 bytes of fattr3 when it is true. The 8
            // bytes after them are the cookie verifier.
            if (reply.in.boolean()) reply.in.fixed(84);
            reply.in.fixed(8);
            while (reply.in.boolean()) {
                reply.in.u64();
                names.insert(std::string(reply.in.variable()));
                // The last entry's cookie is what the next call resumes after.
                cookie = reply.in.u64();
                if (procedure == 17) {
                    if (reply.in.boolean()) reply.in.fixed(84);
                    if (reply.in.boolean()) reply.in.variable();
                }
            }
            eof = reply.in.boolean();
        }
        EXPECT_TRUE(eof);
        EXPECT_EQ(names.size(), 1500u) << procedure;
        // A name of five letters such as f0000 takes 4 + 8 + 4 + 8 + 8 = 32 bytes in READDIR
        // (flag, id, length, padded name, cookie); 1,500 of that size are 48,000 bytes, about six
        // replies of 8,192.
        EXPECT_GT(calls, 2) << "a listing of 1,500 names fits no 8 KiB reply";
    }
    XdrWriter tiny;
    tiny.bytes() = handle(many);
    tiny.u64(0);
    tiny.fixed(std::string(8, '\0'));
    // Status, directory attributes and cookie verifier already take 4 + 88 + 8 = 100 bytes, so no
    // entry can fit in 64.
    tiny.u32(64);
    tiny.u32(64);
    EXPECT_EQ(nfs(17, tiny.bytes()).in.u32(), static_cast<std::uint32_t>(Status::toosmall));
}

TEST_F(DispatchTest, AnswersWhatTheFileSystemHasNoSlotFor) {
    const FileId file = fs.create(MemoryFileSystem::root_id, "f", {}).value().fileid;
    SetAttributes read_only;
    read_only.mode = 0400;
    fs.setattr(file, read_only);
    // 0x3f asks for all six ACCESS rights; mode 0400 leaves only READ, 0x01.
    Reply access = nfs(4, handle(file) + words({0x3f}));
    ASSERT_EQ(access.in.u32(), 0u);
    access.in.boolean();
    access.in.fixed(84);
    EXPECT_EQ(access.in.u32(), 0x01u) << "the owner may read, nothing else";

    XdrWriter write;
    write.bytes() = handle(file);
    write.u64(0);
    write.u32(3);
    write.u32(0);  // UNSTABLE asked
    write.variable("abc");
    Reply written = nfs(7, write.bytes());
    ASSERT_EQ(written.in.u32(), 0u);
    // The flag of the attributes from before the write. Nothing is skipped after it, so the reply
    // has to leave them out.
    written.in.boolean();
    if (written.in.boolean()) written.in.fixed(84);
    EXPECT_EQ(written.in.u32(), 3u);
    EXPECT_EQ(written.in.u32(), 2u);  // FILE_SYNC
    const std::string verifier(written.in.fixed(8));
    Reply committed = nfs(21, handle(file) + words({0, 0, 0}));
    ASSERT_EQ(committed.in.u32(), 0u);
    committed.in.boolean();
    if (committed.in.boolean()) committed.in.fixed(84);
    // A client resends its unstable writes when the verifier changes, so WRITE and COMMIT must
    // agree on it.
    EXPECT_EQ(committed.in.fixed(8), verifier);

    Reply pathconf = nfs(20, handle(file));
    ASSERT_EQ(pathconf.in.u32(), 0u);
    pathconf.in.boolean();
    pathconf.in.fixed(84);
    pathconf.in.u32();
    EXPECT_EQ(pathconf.in.u32(), 255u);

    Reply fsstat = nfs(18, handle(file));
    ASSERT_EQ(fsstat.in.u32(), 0u);
    fsstat.in.boolean();
    fsstat.in.fixed(84);
    EXPECT_EQ(fsstat.in.u64(), MemoryFileSystem::max_file_size);

    // MKNOD (11) and LINK (15) get only a handle here, so notsupp has to come without decoding the
    // rest of the arguments, which would end in garbage_args.
    for (std::uint32_t procedure : {11u, 15u}) {
        EXPECT_EQ(nfs(procedure, handle(file)).in.u32(),
                  static_cast<std::uint32_t>(Status::notsupp));
    }
}

TEST_F(DispatchTest, UncheckedCreateKeepsAnExistingFileAndGuardedRefusesIt) {
    fs.write(fs.create(MemoryFileSystem::root_id, "kept", {}).value().fileid, 0, "data");
    // The flags for mode, uid and gid are 0, the size flag is 1 with a 64-bit 0 in two words, and
    // both times are left alone.
    const std::string unset_attributes = words({0, 0, 0, 1, 0, 0, 0, 0});  // size 0 asked
    Reply unchecked =
        nfs(8, handle(MemoryFileSystem::root_id) + name("kept") + words({0}) + unset_attributes);
    EXPECT_EQ(unchecked.in.u32(), 0u);
    const FileId kept = fs.lookup(MemoryFileSystem::root_id, "kept").value();
    // The existing file was kept but the requested size applied, cutting its 4 bytes to 0.
    EXPECT_EQ(fs.getattr(kept).value().size, 0u);
    Reply guarded =
        nfs(8, handle(MemoryFileSystem::root_id) + name("kept") + words({1}) + unset_attributes);
    EXPECT_EQ(guarded.in.u32(), static_cast<std::uint32_t>(Status::exist));
    // One byte over the 255 that PATHCONF reports.
    Reply long_name = nfs(3, handle(MemoryFileSystem::root_id) + name(std::string(256, 'n')));
    EXPECT_EQ(long_name.in.u32(), static_cast<std::uint32_t>(Status::nametoolong));
}

}  // namespace
}  // namespace quoravin::clients::nfs3
