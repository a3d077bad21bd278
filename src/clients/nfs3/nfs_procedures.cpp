// NFS version 3 (RFC 1813): the 22 procedures onto the FileSystem. What the file system has no
// slot for the server answers itself: ACCESS by the owner bits of the mode, FSSTAT and PATHCONF
// from fixed figures, WRITE as FILE_SYNC and COMMIT with the process's write verifier,
// READDIRPLUS from READDIR, LINK and MKNOD refused. Every failure is the nfsstat3 and an empty
// failure body; attributes are only sent with successes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>

#include "clients/nfs3/programs.hpp"

namespace quoravin::clients::nfs3 {

namespace {

constexpr std::size_t handle_max = 64;  // NFS3_FHSIZE
constexpr std::size_t name_max = 255;
constexpr std::size_t path_max = 4096;
constexpr std::uint32_t io_max = 1048576;
constexpr std::uint32_t file_sync = 2;

enum Procedure : std::uint32_t {
    proc_null = 0,
    proc_getattr,
    proc_setattr,
    proc_lookup,
    proc_access,
    proc_readlink,
    proc_read,
    proc_write,
    proc_create,
    proc_mkdir,
    proc_symlink,
    proc_mknod,
    proc_remove,
    proc_rmdir,
    proc_rename,
    proc_link,
    proc_readdir,
    proc_readdirplus,
    proc_fsstat,
    proc_fsinfo,
    proc_pathconf,
    proc_commit,
};

// The empty failure body of each procedure, in words: a post_op_attr is one (FALSE), a wcc_data
// two; GETATTR's failure has none.
constexpr std::uint32_t failure_words[] = {0, 0, 2, 1, 1, 1, 1, 2, 2, 2, 2,
                                           2, 2, 2, 4, 3, 1, 1, 1, 1, 1, 2};

// ACCESS3 bits.
constexpr std::uint32_t access_read = 0x01, access_lookup = 0x02, access_modify = 0x04,
                        access_extend = 0x08, access_delete = 0x10, access_execute = 0x20;

// Sizes of replies, in bytes, for fitting directory listings into what the client asked.
constexpr std::size_t attributes_size = 84;
constexpr std::size_t readdir_overhead = 4 + 4 + attributes_size + 8 + 4 + 4;

// Ends a procedure with its status.
struct Refused {
    Status status;
};

template <class T>
T take(Result<T> result) {
    if (!result.ok()) throw Refused{result.status()};
    return std::move(result.value());
}

// Changes the process's write verifier with each start, so clients resend unstable data they
// could not know reached the file system. Every WRITE is answered FILE_SYNC, so none exists.
const std::string& write_verifier() {
    static const std::string verifier = [] {
        auto now =
            static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        std::string bytes(8, '\0');
        for (int i = 7; i >= 0; --i, now >>= 8) bytes[i] = static_cast<char>(now & 0xff);
        return bytes;
    }();
    return verifier;
}

void put_time(XdrWriter& out, const Time& time) {
    out.u32(time.seconds);
    out.u32(time.nanoseconds);
}

void put_attributes(XdrWriter& out, const Attributes& a) {
    out.u32(static_cast<std::uint32_t>(a.type));
    out.u32(a.mode);
    out.u32(a.nlink);
    out.u32(a.uid);
    out.u32(a.gid);
    out.u64(a.size);
    out.u64(a.used);
    out.u32(a.rdev_major);
    out.u32(a.rdev_minor);
    out.u64(a.fsid);
    out.u64(a.fileid);
    put_time(out, a.atime);
    put_time(out, a.mtime);
    put_time(out, a.ctime);
}

void put_post_op(XdrWriter& out, const Attributes& a) {
    out.boolean(true);
    put_attributes(out, a);
}

class Call {
  public:
    Call(FileSystem& file_system, XdrReader& in, XdrWriter& out)
        : fs_(file_system), in_(in), out_(out) {}

    void run(std::uint32_t procedure);

  private:
    // The file id of the next handle argument. The call's handles all name one mount: the first
    // gives the mount whose root new handles name, another one's is NFS3ERR_XDEV.
    FileId handle() {
        const Handle named = take(fs_.handle_to_id(in_.variable(handle_max)));
        if (!root_) root_ = named.root;
        if (*root_ != named.root) throw Refused{Status::xdev};
        return named.id;
    }
    // The handle of `id` in the call's mount.
    std::string handle_of(FileId id) { return fs_.id_to_handle(*root_, id); }
    std::string_view name() {
        const std::string_view text = in_.variable();
        if (text.size() > name_max) throw Refused{Status::nametoolong};
        return text;
    }
    // diropargs3: a directory's handle, then a name in it.
    struct DirOp {
        FileId dir;
        std::string_view name;
    };
    DirOp diropargs() {
        const FileId dir = handle();
        return {dir, name()};
    }
    Time time() {
        Time t;
        t.seconds = in_.u32();
        t.nanoseconds = in_.u32();
        return t;
    }
    SetTime set_time();
    SetAttributes set_attributes();
    void writable() {
        if (fs_.capabilities() == Capabilities::read_only) throw Refused{Status::rofs};
    }

    void ok() { out_.u32(static_cast<std::uint32_t>(Status::ok)); }
    // The success reply's status, or the procedure ended with `status` when it is a failure.
    void ok(Status status) {
        if (status != Status::ok) throw Refused{status};
        ok();
    }
    // Attributes when the file system gives them, else none.
    void post_op(FileId id);
    void wcc(FileId id) {
        out_.boolean(false);
        post_op(id);
    }
    void wcc(const Attributes& after) {
        out_.boolean(false);
        put_post_op(out_, after);
    }
    void post_op_handle(FileId id) {
        out_.boolean(true);
        out_.variable(handle_of(id));
    }
    void created(FileId dir, const Created& made) {
        ok();
        post_op_handle(made.fileid);
        put_post_op(out_, made.attributes);
        wcc(dir);
    }

    void getattr();
    void setattr();
    void lookup();
    void access();
    void readlink();
    void read();
    void write();
    void create();
    void mkdir();
    void symlink();
    void remove();
    void rename();
    // The reply of READDIR (READDIRPLUS with `plus`): the first `fitting` entries of `page`;
    // NFS3ERR_TOOSMALL when none of a page that has entries fits.
    void listing(FileId dir, const DirectoryPage& page, std::size_t fitting, bool plus);
    void readdir();
    void readdirplus();
    void fsstat();
    void fsinfo();
    void pathconf();
    void commit();

    FileSystem& fs_;
    XdrReader& in_;
    XdrWriter& out_;
    std::optional<FileId> root_;  // the mount of the call's handles, once one is read
};

SetTime Call::set_time() {
    SetTime set;
    const std::uint32_t how = in_.u32();
    if (how > 2) throw XdrError("time_how out of range");
    set.how = static_cast<SetTime::How>(how);
    if (set.how == SetTime::How::client_time) set.time = time();
    return set;
}

SetAttributes Call::set_attributes() {
    SetAttributes set;
    if (in_.boolean()) set.mode = in_.u32();
    if (in_.boolean()) set.uid = in_.u32();
    if (in_.boolean()) set.gid = in_.u32();
    if (in_.boolean()) set.size = in_.u64();
    set.atime = set_time();
    set.mtime = set_time();
    return set;
}

void Call::post_op(FileId id) {
    Result<Attributes> attributes = Status::serverfault;
    try {
        attributes = fs_.getattr(id);
    } catch (const std::exception&) {
    }
    if (attributes.ok()) {
        put_post_op(out_, attributes.value());
    } else {
        out_.boolean(false);
    }
}

void Call::getattr() {
    const Attributes attributes = take(fs_.getattr(handle()));
    ok();
    put_attributes(out_, attributes);
}

void Call::setattr() {
    writable();
    const FileId id = handle();
    const SetAttributes changes = set_attributes();
    if (in_.boolean()) {
        const Time guard = time();
        if (take(fs_.getattr(id)).ctime != guard) throw Refused{Status::not_sync};
    }
    const Attributes after = take(fs_.setattr(id, changes));
    ok();
    wcc(after);
}

void Call::lookup() {
    const auto [dir, file] = diropargs();
    const FileId id = take(fs_.lookup(dir, file));
    ok();
    out_.variable(handle_of(id));
    post_op(id);
    post_op(dir);
}

void Call::access() {
    const FileId id = handle();
    const std::uint32_t asked = in_.u32();
    const Attributes attributes = take(fs_.getattr(id));
    const std::uint32_t mode = attributes.mode;
    const bool directory = attributes.type == FileType::directory;
    std::uint32_t granted = 0;
    if (mode & 0400) granted |= access_read;
    if (mode & 0100) granted |= directory ? access_lookup : access_execute;
    if ((mode & 0200) && fs_.capabilities() == Capabilities::read_write) {
        granted |= access_modify | access_extend | (directory ? access_delete : 0);
    }
    ok();
    put_post_op(out_, attributes);
    out_.u32(asked & granted);
}

void Call::readlink() {
    const FileId id = handle();
    const std::string target = take(fs_.readlink(id));
    ok();
    post_op(id);
    out_.variable(target);
}

void Call::read() {
    const FileId id = handle();
    const std::uint64_t offset = in_.u64();
    const std::uint32_t count = std::min(in_.u32(), io_max);
    ReadData data = take(fs_.read(id, offset, count));
    if (data.data.size() > count) {
        data.data.resize(count);
        data.eof = false;
    }
    ok();
    post_op(id);
    out_.u32(static_cast<std::uint32_t>(data.data.size()));
    out_.boolean(data.eof);
    out_.variable(data.data);
}

void Call::write() {
    writable();
    const FileId id = handle();
    const std::uint64_t offset = in_.u64();
    const std::uint32_t count = in_.u32();
    if (in_.u32() > file_sync) throw XdrError("stable_how out of range");
    std::string_view data = in_.variable();
    data = data.substr(0, std::min<std::size_t>(count, data.size()));
    const Attributes after = take(fs_.write(id, offset, data));
    ok();
    wcc(after);
    out_.u32(static_cast<std::uint32_t>(data.size()));
    out_.u32(file_sync);
    out_.fixed(write_verifier());
}

void Call::create() {
    writable();
    const auto [dir, file] = diropargs();
    const std::uint32_t how = in_.u32();
    if (how > 2) throw XdrError("createmode3 out of range");
    if (how == 2) {
        in_.fixed(8);  // createverf3: not kept, so a repeated exclusive CREATE finds the file
        const FileId id = take(fs_.create_exclusive(dir, file));
        ok();
        post_op_handle(id);
        post_op(id);
        wcc(dir);
        return;
    }
    const SetAttributes attributes = set_attributes();
    Result<Created> made = fs_.create(dir, file, attributes);
    // UNCHECKED creates over an existing file: it stays, with the attributes asked for.
    if (how == 0 && made.status() == Status::exist) {
        const FileId id = take(fs_.lookup(dir, file));
        if (take(fs_.getattr(id)).type != FileType::regular) throw Refused{Status::exist};
        made = Created{id, take(fs_.setattr(id, attributes))};
    }
    created(dir, take(std::move(made)));
}

void Call::mkdir() {
    writable();
    const auto [dir, file] = diropargs();
    set_attributes();  // a new directory's attributes are the file system's
    created(dir, take(fs_.mkdir(dir, file)));
}

void Call::symlink() {
    writable();
    const auto [dir, file] = diropargs();
    const SetAttributes attributes = set_attributes();
    const std::string_view target = in_.variable(path_max);
    created(dir, take(fs_.symlink(dir, file, target, attributes)));
}

void Call::remove() {
    writable();
    const auto [dir, file] = diropargs();
    ok(fs_.remove(dir, file));
    wcc(dir);
}

void Call::rename() {
    writable();
    const DirOp from = diropargs();
    const DirOp to = diropargs();
    ok(fs_.rename(from.dir, from.name, to.dir, to.name));
    wcc(from.dir);
    wcc(to.dir);
}

// Entries go into the reply while they fit in `count` bytes; cookies are file ids, and the
// cookie verifier stays zero (the listing needs no state to continue).
void Call::listing(FileId dir, const DirectoryPage& page, std::size_t fitting, bool plus) {
    if (fitting == 0 && !page.entries.empty()) throw Refused{Status::toosmall};
    ok();
    post_op(dir);
    out_.fixed(std::string(8, '\0'));
    for (std::size_t i = 0; i < fitting; ++i) {
        const auto& entry = page.entries[i];
        out_.boolean(true);
        out_.u64(entry.fileid);
        out_.variable(entry.name);
        out_.u64(entry.fileid);
        if (plus) {
            put_post_op(out_, entry.attributes);
            post_op_handle(entry.fileid);
        }
    }
    out_.boolean(false);
    out_.boolean(page.end && fitting == page.entries.size());
}

void Call::readdir() {
    const FileId dir = handle();
    const std::uint64_t cookie = in_.u64();
    in_.fixed(8);
    const std::uint32_t count = in_.u32();
    const DirectoryPage page = take(fs_.readdir(dir, cookie, count / 24 + 1));
    std::size_t used = readdir_overhead;
    std::size_t fitting = 0;
    for (const auto& entry : page.entries) {
        const std::size_t size = 4 + 8 + 4 + xdr_padded(entry.name.size()) + 8;
        if (used + size > count) break;
        used += size;
        ++fitting;
    }
    listing(dir, page, fitting, false);
}

void Call::readdirplus() {
    const FileId dir = handle();
    const std::uint64_t cookie = in_.u64();
    in_.fixed(8);
    const std::uint32_t dircount = in_.u32();
    const std::uint32_t maxcount = in_.u32();
    const std::size_t plus_size = 4 + attributes_size + 4 + 4 + xdr_padded(handle_size);
    const DirectoryPage page = take(fs_.readdir(dir, cookie, maxcount / (24 + plus_size) + 1));
    std::size_t used = readdir_overhead;
    std::size_t names = 0;
    std::size_t fitting = 0;
    for (const auto& entry : page.entries) {
        const std::size_t name_part = 8 + 4 + xdr_padded(entry.name.size()) + 8;
        if (used + 4 + name_part + plus_size > maxcount || names + name_part > dircount) break;
        used += 4 + name_part + plus_size;
        names += name_part;
        ++fitting;
    }
    listing(dir, page, fitting, true);
}

// The file system's size is its largest file's; how much of it is used is not known here.
void Call::fsstat() {
    const FsInfo info = take(fs_.fsinfo(handle()));
    constexpr std::uint64_t files = 0xffffffffu;
    ok();
    put_post_op(out_, info.attributes);
    for (int i = 0; i < 3; ++i) out_.u64(info.maxfilesize);
    for (int i = 0; i < 3; ++i) out_.u64(files);
    out_.u32(0);  // invarsec: the figures may change at any time
}

void Call::fsinfo() {
    const FsInfo info = take(fs_.fsinfo(handle()));
    ok();
    put_post_op(out_, info.attributes);
    out_.u32(info.rtmax);
    out_.u32(info.rtpref);
    out_.u32(info.rtmult);
    out_.u32(info.wtmax);
    out_.u32(info.wtpref);
    out_.u32(info.wtmult);
    out_.u32(info.dtpref);
    out_.u64(info.maxfilesize);
    put_time(out_, info.time_delta);
    out_.u32(info.properties);
}

void Call::pathconf() {
    const Attributes attributes = take(fs_.getattr(handle()));
    ok();
    put_post_op(out_, attributes);
    out_.u32(1);          // linkmax: no hard links
    out_.u32(name_max);   // name_max
    out_.boolean(true);   // no_trunc
    out_.boolean(true);   // chown_restricted
    out_.boolean(false);  // case_insensitive
    out_.boolean(true);   // case_preserving
}

void Call::commit() {
    const FileId id = handle();
    in_.u64();
    in_.u32();
    const Attributes attributes = take(fs_.getattr(id));
    ok();
    wcc(attributes);
    out_.fixed(write_verifier());
}

void Call::run(std::uint32_t procedure) {
    switch (procedure) {
        case proc_getattr:
            return getattr();
        case proc_setattr:
            return setattr();
        case proc_lookup:
            return lookup();
        case proc_access:
            return access();
        case proc_readlink:
            return readlink();
        case proc_read:
            return read();
        case proc_write:
            return write();
        case proc_create:
            return create();
        case proc_mkdir:
            return mkdir();
        case proc_symlink:
            return symlink();
        case proc_remove:
        case proc_rmdir:
            return remove();
        case proc_rename:
            return rename();
        case proc_readdir:
            return readdir();
        case proc_readdirplus:
            return readdirplus();
        case proc_fsstat:
            return fsstat();
        case proc_fsinfo:
            return fsinfo();
        case proc_pathconf:
            return pathconf();
        case proc_commit:
            return commit();
        default:
            throw Refused{Status::notsupp};  // MKNOD and LINK
    }
}

}  // namespace

void write_handle(XdrWriter& out, FileSystem& file_system, FileId root) {
    out.variable(file_system.id_to_handle(root, root));
}

bool nfs_procedure(std::uint32_t procedure, FileSystem& file_system, XdrReader& in,
                   XdrWriter& out) {
    if (procedure > proc_commit) return false;
    if (procedure == proc_null) return true;
    XdrWriter results;
    Status status = Status::ok;
    try {
        Call(file_system, in, results).run(procedure);
    } catch (const XdrError&) {
        throw;
    } catch (const Refused& refused) {
        status = refused.status;
    } catch (const std::exception&) {
        status = Status::serverfault;
    }
    if (status == Status::ok) {
        out.bytes().append(results.bytes());
        return true;
    }
    out.u32(static_cast<std::uint32_t>(status));
    for (std::uint32_t i = 0; i < failure_words[procedure]; ++i) out.boolean(false);
    return true;
}

}  // namespace quoravin::clients::nfs3
