/*
 * Exercises the catalog book on in-memory states: which documents it refuses to load, how it
 * counts the catalog's length, how change records replay and how much one principal may hold.
 * stored_state() builds a JSON state that loads, and the load tests edit fresh copies of it. The
 * other tests mostly edit a FilesState through a Change. apply() commits such an edit and checks
 * the book's length and the record's replay on the way, while the share tests ask past_share() and
 * then roll the change back. The tests reset a book to its state before refreshing it, since its
 * counts go on from there.
 */
#include "services/s3files/book.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "models/error.hpp"
#include "services/s3files/sync/staging.hpp"
#include "test_support/failure_text.hpp"

namespace quoravin::services::s3files {
namespace {

using nlohmann::json;
using test_support::failure_text;

// The account each Book here is built for. The document and the file system's "ownerId" must name
// the same one, or the load is refused.
constexpr const char* files_account = "123456789012";

// A clean, cached node as the catalog stores it. Mode 511 is octal 0777, the largest the load
// takes (512 is refused), and the uid is nonzero because a uid of 0 is refused.
json stored_node(std::uint64_t inode, bool directory) {
    return {{"inode", inode},  {"directory", directory}, {"bytes", ""},
            {"size", 0},       {"cached", true},         {"mode", 511},
            {"uid", 65534},    {"gid", 65534},           {"modified", 5},
            {"accessed", 5},   {"base", nullptr},        {"dirty", false},
            {"deleted", false}};
}

// The smallest state these tests need that still links its parts: one file system, with one access
// point, one mount target and one token that name it. The nodes use inodes 1 and 2, so a
// next_inode of 3 is the first free one.
json stored_state() {
    json fs{{"description",
             {{"fileSystemId", "fs-1"},
              {"ownerId", files_account},
              {"fileSystemArn",
               std::string("arn:aws:s3files:us-east-1:") + files_account + ":file-system/fs-1"},
              {"roleArn", "arn:aws:iam::123456789012:role/r"},
              {"tags", json::array()}}},
            {"region", "us-east-1"},
            {"bucket", "b"},
            {"prefix", "data/"},
            {"policy", nullptr},
            {"synchronization", json::object()},
            {"nodes", {{"", stored_node(1, true)}, {"a", stored_node(2, true)}}},
            {"error", nullptr},
            {"generation", 0}};
    // The point and the target refer to "fs-1" by id, and the load checks both links. The point's
    // path "/a" is the directory stored under "a". A token is stored as an array of exactly two:
    // its text and the id it made.
    return {
        {"files", {{"fs-1", fs}}},
        {"points", {{"fsap-1", {{"fileSystemId", "fs-1"}, {"rootDirectory", {{"path", "/a"}}}}}}},
        {"targets", {{"fsmt-1", {{"fileSystemId", "fs-1"}, {"localPort", 2049}}}}},
        {"tokens", {{"fs:us-east-1:t", json::array({"{}", "fs-1"})}}},
        {"next_inode", 3}};
}

// Wraps a state in the envelope whose account and schema the load checks for identity.
json document(json state) {
    return {{"account", files_account}, {"schema", 1}, {"state", std::move(state)}};
}

// Gives the failure as "Code: message", or an empty text when the document loads, so one
// comparison covers both outcomes.
std::string load_error(const json& doc) {
    return failure_text<AwsError>([&] { Book(files_account).load(doc); });
}

TEST(FilesBook, LoadRefusals) {
    // A wrong envelope (account, schema or the document's own type) is an identity mismatch; a
    // right envelope around a state that cannot be read is a corrupt catalog.
    const std::string mismatch = "InternalFailure: S3 Files catalog identity mismatch";
    const std::string corrupt = "InternalFailure: Corrupt S3 Files catalog";
    // Builds a new document for each case, so an edit made for one row cannot leak into another.
    const auto with = [](std::function<void(json&)> edit) {
        auto doc = document(stored_state());
        edit(doc);
        return doc;
    };
    // The schema must be the integer 1: nlohmann's == holds 1.0 equal to 1, so the "schema 1.0"
    // row needs a check of the type as well. The uid 4294967296 is 2^32, the first value past 32
    // bits; a read that cut it to 32 bits would turn it into 0.
    const struct {
        const char* name;
        json doc;
        std::string error;
    } cases[] = {
        {"good", document(stored_state()), ""},
        {"schema 1.0", with([](json& d) { d["schema"] = 1.0; }), mismatch},
        {"schema 2", with([](json& d) { d["schema"] = 2; }), mismatch},
        {"no schema", with([](json& d) { d.erase("schema"); }), mismatch},
        {"other account", with([](json& d) { d["account"] = "999999999999"; }), mismatch},
        {"not an object", json::array(), mismatch},
        {"no next_inode", with([](json& d) { d["state"].erase("next_inode"); }), corrupt},
        {"no tokens", with([](json& d) { d["state"].erase("tokens"); }), corrupt},
        {"fractional mode",
         with([](json& d) { d["state"]["files"]["fs-1"]["nodes"]["a"]["mode"] = 1.5; }), corrupt},
        {"uid past 32 bits",
         with([](json& d) { d["state"]["files"]["fs-1"]["nodes"]["a"]["uid"] = 4294967296ULL; }),
         corrupt},
        {"token of three", with([](json& d) {
             // One element more than the pair a token is stored as; the surplus is refused, not
             // dropped.
             d["state"]["tokens"]["x"] = json::array({"a", "b", "c"});
         }),
         corrupt},
    };
    for (const auto& c : cases) EXPECT_EQ(load_error(c.doc), c.error) << c.name;
}

// These documents have a sound envelope and readable members, so what is tested is the check of
// the values and of the links between them.
TEST(FilesBook, ValidateStateMessages) {
    // The return type must be spelled as a reference: a plain auto would return a copy of the
    // node, and the edits below would change that copy and be lost.
    const auto node = [](json& s) -> json& { return s["files"]["fs-1"]["nodes"]["a"]; };
    // Each row breaks one rule, or sits just inside it when its error is empty. Inode 1 is a
    // duplicate because the root has it. Inode 9 in the escaping path is unused, so the path is
    // the only fault there. Ports 0 and 65536 lie just outside 1 to 65535, while a target with no
    // port at all loads.
    const struct {
        const char* name;
        std::function<void(json&)> edit;
        std::string error;
    } cases[] = {
        {"other id", [](json& s) { s["files"]["fs-1"]["description"]["fileSystemId"] = "fs-2"; },
         "Invalid filesystem identity"},
        {"other owner", [](json& s) { s["files"]["fs-1"]["description"]["ownerId"] = "1"; },
         "Invalid filesystem identity"},
        {"other region", [](json& s) { s["files"]["fs-1"]["region"] = "us-west-2"; },
         "Invalid filesystem catalog"},
        {"no role", [](json& s) { s["files"]["fs-1"]["description"].erase("roleArn"); },
         "Invalid filesystem catalog"},
        {"root a file", [](json& s) { s["files"]["fs-1"]["nodes"][""]["directory"] = false; },
         "Invalid filesystem catalog"},
        {"prefix slash only", [](json& s) { s["files"]["fs-1"]["prefix"] = "/"; }, ""},
        {"prefix escapes", [](json& s) { s["files"]["fs-1"]["prefix"] = "/x/"; },
         "Unsafe filesystem path"},
        {"node path escapes",
         [](json& s) { s["files"]["fs-1"]["nodes"]["a/../b"] = stored_node(9, true); },
         "Unsafe filesystem path"},
        {"inode 0", [&](json& s) { node(s)["inode"] = 0; }, "Invalid filesystem node catalog"},
        {"inode twice", [&](json& s) { node(s)["inode"] = 1; }, "Invalid filesystem node catalog"},
        {"mode 512", [&](json& s) { node(s)["mode"] = 512; }, "Invalid filesystem node catalog"},
        {"uid 0", [&](json& s) { node(s)["uid"] = 0; }, "Invalid filesystem node catalog"},
        {"sized directory", [&](json& s) { node(s)["size"] = 1; },
         "Invalid filesystem node catalog"},
        {"uncached bytes",
         [&](json& s) {
             // The node is made a file first, so the refusal comes from holding bytes while not
             // cached and not from the rules for directories.
             node(s)["directory"] = false;
             node(s)["cached"] = false;
             node(s)["bytes"] = "YQ==";
         },
         "Invalid filesystem node catalog"},
        {"padded bytes",
         [&](json& s) {
             node(s)["directory"] = false;
             node(s)["bytes"] = "YQ==";
             node(s)["size"] = 7;  // not compared with the content
         },
         ""},
        {"unpadded bytes",
         [&](json& s) {
             // The padding is required: the same text with its two pad characters is accepted in
             // the row above.
             node(s)["directory"] = false;
             node(s)["bytes"] = "YQ";
         },
         "Corrupt filesystem bytes"},
        {"loose bits",
         [&](json& s) {
             // With two pad characters, the low four bits of the second character carry no data
             // and must be zero. Q is 16 (010000) and passes; R is 17 (010001) and sets a bit that
             // would be dropped, giving a second spelling of the same content.
             node(s)["directory"] = false;
             node(s)["bytes"] = "YR==";
         },
         "Corrupt filesystem bytes"},
        {"point without file system", [](json& s) { s["points"]["fsap-1"].erase("fileSystemId"); },
         "Invalid access point"},
        {"dangling point", [](json& s) { s["points"]["fsap-1"]["fileSystemId"] = "fs-9"; },
         "Dangling access point"},
        {"point without root", [](json& s) { s["points"]["fsap-1"].erase("rootDirectory"); },
         "Invalid point path"},
        {"point path escapes",
         [](json& s) { s["points"]["fsap-1"]["rootDirectory"]["path"] = "/a/../b"; },
         "Unsafe filesystem path"},
        {"point at root", [](json& s) { s["points"]["fsap-1"]["rootDirectory"]["path"] = "/"; },
         ""},
        {"target port 0", [](json& s) { s["targets"]["fsmt-1"]["localPort"] = 0; },
         "Invalid mount target catalog"},
        {"target port 65536", [](json& s) { s["targets"]["fsmt-1"]["localPort"] = 65536; },
         "Invalid mount target catalog"},
        {"target without port", [](json& s) { s["targets"]["fsmt-1"].erase("localPort"); }, ""},
        {"dangling target", [](json& s) { s["targets"]["fsmt-1"]["fileSystemId"] = "fs-9"; },
         "Invalid mount target catalog"},
    };
    for (const auto& c : cases) {
        // A fresh state for each row, as the edits work in place.
        auto state = stored_state();
        c.edit(state);
        const auto error = load_error(document(state));
        // An empty expectation needs its own equality test: find("") succeeds at 0 in any text, so
        // the search below would pass for a state that failed to load.
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.name;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
            // An unsafe path is reported as a validation failure even when it comes from the
            // stored catalog; the other refusals are internal failures.
            const auto code =
                c.error == "Unsafe filesystem path" ? "ValidationException" : "InternalFailure";
            // rfind with start 0 can only match at the front, so this asks whether the error
            // begins with the code.
            EXPECT_EQ(error.rfind(code, 0), 0u) << c.name << ": " << error;
        }
    }
}

// The counter must end above the inodes in use, or the next node made would share one, which the
// load itself refuses. Inode 2 is taken, so a stored 2 becomes 3; a stored 40 is already past them
// and stays.
TEST(FilesBook, LoadRaisesTheInodeCounter) {
    auto state = stored_state();
    state["next_inode"] = 2;  // inode 2 is in use
    const auto loaded = Book(files_account).load(document(state));
    EXPECT_EQ(loaded.next_inode, 3u);
    state["next_inode"] = 40;
    EXPECT_EQ(Book(files_account).load(document(state)).next_inode, 40u);
}

// Applies `edit` through a change, refreshes the book and checks that its length is the compact
// text's and that the record replays onto the state before it.
// Answers the record.
std::string apply(Book& book, FilesState& state, const std::function<void(Change&)>& edit) {
    // The edits reach `state` through the change, so the starting point is copied first for the
    // replay below.
    const auto before = state;
    Change change(state);
    edit(change);
    // The length and the record are read while the change still holds its edits; take() then hands
    // them over to the book.
    const auto predicted = book.length_with(state, change);
    const auto record = change.record_text();
    book.refresh(state, change.take(), nullptr);
    EXPECT_EQ(book.length(), predicted);
    EXPECT_EQ(book.length(), models::s3files::state_text(state).size());
    auto replayed = before;
    // Replaying the record's parsed text, not the change itself, shows that the written form alone
    // is enough to rebuild the state.
    book.replay(replayed, json::parse(record));
    EXPECT_EQ(models::s3files::state_text(replayed), models::s3files::state_text(state));
    return record;
}

// Walks one state through additions, a node and target, a replacement and removals, with the
// checks in apply() after each step, so an error in the running length shows at the step that
// makes it.
TEST(FilesBook, LengthAndRecordsFollowEveryChange) {
    Book book(files_account);
    FilesState state;
    // The book counts on from here; even an empty state has a length, that of its empty maps and
    // its counter.
    book.reset(state, nullptr);
    EXPECT_EQ(book.length(), models::s3files::state_text(state).size());
    const auto loaded = Book(files_account).load(document(stored_state()));
    apply(book, state, [&](Change& change) {
        change.put_file_system("fs-1", *loaded.files.find("fs-1"));
        change.put_point("fsap-1", *loaded.points.find("fsap-1"));
        // The quotes in the key and the text must be counted as escaped: k"ey is 4 bytes but takes
        // 7 in JSON, with a backslash and the two enclosing quotes. Counting raw sizes would make
        // the length fall short.
        change.put_token("k\"ey", Token{"{\"a\":1}", "fs-1"});
        // The counter goes from one digit to five, so its width has to be counted too.
        change.set_next_inode(12345);
    });
    apply(book, state, [&](Change& change) {
        Node file;
        file.inode = 12345;
        file.bytes = std::make_shared<const models::s3files::Blocks>("abc");
        file.size = 3;
        file.base = "v1";
        change.put_node("fs-1", "a/f", std::make_shared<const Node>(file));
        change.put_target("fsmt-1", std::make_shared<const json>(json{{"fileSystemId", "fs-1"}}));
    });
    apply(book, state, [&](Change& change) {
        // Edits a copy and puts that: `before` in apply() holds the same pointer, so changing the
        // shared object would alter the starting point as well.
        auto fs = std::make_shared<FileSystem>(**state.files.find("fs-1"));
        fs->policy = "{}";
        // The file system is put again with one node fewer, so the replay has to drop the node and
        // not merely add or overwrite.
        fs->nodes.erase("a");
        change.put_file_system("fs-1", std::move(fs));
        change.put_point("fsap-1", nullptr);
    });
    // A null pointer removes a record and nullopt removes a token; the commas between entries must
    // leave the length with them.
    apply(book, state, [&](Change& change) {
        change.put_file_system("fs-1", nullptr);
        change.put_target("fsmt-1", nullptr);
        change.put_token("k\"ey", std::nullopt);
    });
    // The counter keeps its value with no file system left.
    EXPECT_EQ(models::s3files::state_text(state),
              R"({"files":{},"points":{},"targets":{},"tokens":{},"next_inode":12345})");
}

// File systems are charged to their owner, and past_share() tells whether a pending change takes
// that owner over owner_share.
TEST(FilesBook, OneOwnersFileSystemsHoldAtMostHalfTheCatalog) {
    Book book(files_account);
    FilesState state;
    book.reset(state, nullptr);
    const auto loaded = Book(files_account).load(document(stored_state()));
    const std::string narrow = "arn:aws:iam::123456789012:user/narrow";
    // A file system of `owner` whose policy is `bytes` long, made with its token.
    const auto made = [&](const std::string& id, const std::string& owner, std::size_t bytes) {
        auto fs = std::make_shared<FileSystem>(**loaded.files.find("fs-1"));
        // The description has to name the id that the file system is stored under, since this is a
        // copy of "fs-1".
        fs->description["fileSystemId"] = id;
        fs->owner = owner;
        fs->policy = std::string(bytes, 'p');
        // Captures by value because the edit runs after made() has returned, when its parameters
        // and the local `fs` are gone.
        return [=](Change& change) {
            change.put_file_system(id, fs);
            change.put_token("fs:us-east-1:" + id, Token{std::string(1000, 'f'), id});
        };
    };
    // Asks about an edit without keeping it: the question comes while the change holds the edit,
    // and the rollback leaves `state` ready for the next one.
    const auto past = [&](const std::function<void(Change&)>& edit) {
        Change change(state);
        edit(change);
        const bool over = book.past_share(state, change);
        change.rollback();
        return over;
    };
    // The two policies add up to owner_share exactly (owner_share - 4096, then 4096), so the
    // tokens and the other members carry the sum past the limit. The same second file system under
    // another owner stays within it.
    apply(book, state, made("fs-a", narrow, owner_share - 4096));
    EXPECT_TRUE(past(made("fs-b", narrow, 4096)));
    EXPECT_FALSE(past(made("fs-b", "arn:aws:iam::123456789012:user/other", 4096)));
    EXPECT_FALSE(past(made("fs-b", "", 4096)));
    // Counted again from the state, as at a start, it is the same; her removed file system (with
    // its token) is hers no longer.
    Book loaded_book(files_account);
    loaded_book.reset(state, nullptr);
    {
        Change change(state);
        made("fs-b", narrow, 4096)(change);
        EXPECT_TRUE(loaded_book.past_share(state, change));
        change.rollback();
    }
    // The edit names the file system alone and not its token.
    apply(book, state, [](Change& change) { change.put_file_system("fs-a", nullptr); });
    EXPECT_FALSE(past(made("fs-b", narrow, 4096)));
}

// An access point or a mount target counts to the principal whose call made it (its record's
// "creator"), and so do the tokens that made an access point while it stands.
TEST(FilesBook, AccessPointsAndMountTargetsCountToTheirCreator) {
    const std::string narrow = "arn:aws:iam::123456789012:user/narrow";
    const std::string other = "arn:aws:iam::123456789012:user/other";
    const auto loaded = Book(files_account).load(document(stored_state()));
    // A record of `creator` ("" names none) whose tags are `bytes` long.
    const auto record = [](const std::string& creator, std::size_t bytes) {
        // The tags are a plain string here only to give the record a chosen size; neither a change
        // nor the load minds their type.
        json made{{"fileSystemId", "fs-1"}, {"tags", std::string(bytes, 't')}};
        // Leaves the member out altogether when there is no creator, the form that older records
        // have.
        if (!creator.empty()) made[models::s3files::creator_member] = creator;
        return std::make_shared<const json>(std::move(made));
    };
    using Put = std::function<void(Change&, const std::string& id, JsonPtr record)>;
    // Both kinds run through the same steps; they differ in how a record is put and in which
    // refusal over_share() must give.
    const struct {
        const char* name;
        Put put;
        const char* refusal;
    } kinds[] = {
        {"access point",
         [](Change& change, const std::string& id, JsonPtr made) {
             // Given a null record, this removes the point but puts its token again. That token
             // then names a point that no longer stands, so it must count to nobody.
             change.put_point(id, std::move(made));
             change.put_token("ap:us-east-1:" + id, Token{"{}", id});
         },
         "ServiceQuotaExceededException: The access points of this principal hold their share of "
         "the file catalog"},
        {"mount target",
         [](Change& change, const std::string& id, JsonPtr made) {
             change.put_target(id, std::move(made));
         },
         "ServiceQuotaExceededException: The mount targets of this principal hold their share of "
         "the file catalog"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Book book(files_account);
        FilesState state;
        book.reset(state, nullptr);
        apply(book, state,
              [&](Change& change) { change.put_file_system("fs-1", *loaded.files.find("fs-1")); });
        const auto put = [&](const std::string& id, const std::string& creator, std::size_t bytes) {
            // The parameters of put() are captured by value because they end when it returns;
            // `kind` and `record` outlive the edit and can be held by reference.
            return [&, id, creator, bytes](Change& change) {
                kind.put(change, id, record(creator, bytes));
            };
        };
        const auto past = [&](const Book& counting, const std::function<void(Change&)>& edit) {
            Change change(state);
            edit(change);
            const bool over = counting.past_share(state, change);
            // The refusal is built from the change, to name the kind of record that went over, so
            // it must be asked for before the rollback.
            if (over) {
                EXPECT_EQ(std::string(counting.over_share(change).what()), kind.refusal);
            }
            change.rollback();
            return over;
        };
        // Leaves 4096 bytes of the share, less the record's other members. Another 4096 bytes of
        // tags go over; 1024 leave about 3072 for the remaining members of both records and fit.
        apply(book, state, put("a", narrow, owner_share - 4096));
        EXPECT_TRUE(past(book, put("b", narrow, 4096)));
        EXPECT_FALSE(past(book, put("b", other, 4096)));
        EXPECT_FALSE(past(book, put("b", "", 4096)));
        EXPECT_FALSE(past(book, put("b", narrow, 1024)));
        // Counted again from the state, as at a start, it is the same.
        Book counted(files_account);
        counted.reset(state, nullptr);
        EXPECT_TRUE(past(counted, put("b", narrow, 4096)));
        // Her removed record (with the token that made it) is hers no longer.
        apply(book, state, [&](Change& change) { kind.put(change, "a", nullptr); });
        EXPECT_FALSE(past(book, put("b", narrow, 4096)));
        // Only `book` was refreshed with the removal, so the second book must count the state anew
        // before it is asked.
        counted.reset(state, nullptr);
        EXPECT_FALSE(past(counted, put("b", narrow, 4096)));
    }
}

// A token that made an access point counts to the point's creator while the point stands.
TEST(FilesBook, TheTokenOfAnAccessPointCountsToItsCreator) {
    const std::string narrow = "arn:aws:iam::123456789012:user/narrow";
    const auto loaded = Book(files_account).load(document(stored_state()));
    Book book(files_account);
    FilesState state;
    book.reset(state, nullptr);
    // Her point stops 4096 bytes short of the share with its tags alone, so a token of 4096 bytes
    // goes over exactly when it is charged to her.
    apply(book, state, [&](Change& change) {
        change.put_file_system("fs-1", *loaded.files.find("fs-1"));
        change.put_point("hers", std::make_shared<const json>(
                                     json{{"fileSystemId", "fs-1"},
                                          {"tags", std::string(owner_share - 4096, 't')},
                                          {models::s3files::creator_member, narrow}}));
        change.put_point("nobodys", std::make_shared<const json>(json{{"fileSystemId", "fs-1"}}));
    });
    // The token is tied to a point by the id it holds, so its creator is found through that point.
    const auto past = [&](const std::string& made) {
        Change change(state);
        change.put_token("ap:us-east-1:" + made, Token{std::string(4096, 'f'), made});
        const bool over = book.past_share(state, change);
        change.rollback();
        return over;
    };
    EXPECT_TRUE(past("hers"));
    // A point without a creator, or an id with no point behind it, leaves the token charged to
    // nobody.
    EXPECT_FALSE(past("nobodys"));
    EXPECT_FALSE(past("fsap-none"));
}

// A record written before records named their creator loads and counts to nobody; one that
// names it loads with it.
TEST(FilesBook, ARecordWithoutItsCreatorLoadsAndCountsToNobody) {
    const std::string narrow = "arn:aws:iam::123456789012:user/narrow";
    auto stored = stored_state();
    // These tags alone fill a whole share. Were they charged to the one creator named in this
    // state, the small target she adds below would be refused.
    stored["points"]["fsap-1"]["tags"] = std::string(owner_share, 't');
    stored["targets"]["fsmt-2"] = {{"fileSystemId", "fs-1"},
                                   {models::s3files::creator_member, narrow}};
    const Book book(files_account);
    auto state = book.load(document(stored));
    EXPECT_EQ(models::s3files::creator_of(**state.points.find("fsap-1")), "");
    EXPECT_EQ(models::s3files::creator_of(**state.targets.find("fsmt-1")), "");
    EXPECT_EQ(models::s3files::creator_of(**state.targets.find("fsmt-2")), narrow);
    Book counted(files_account);
    counted.reset(state, nullptr);
    Change change(state);
    change.put_target(
        "fsmt-3", std::make_shared<const json>(
                      json{{"fileSystemId", "fs-1"}, {models::s3files::creator_member, narrow}}));
    EXPECT_FALSE(counted.past_share(state, change));
    change.rollback();
}

// A WRITE is logged as its range, new size and times, and replay assigns them again; any other
// change of the node in the same transaction logs the node whole.
TEST(FilesBook, AWriteIsLoggedAsItsRange) {
    using Edit = std::function<void(Change&, const std::string& path)>;
    // Copies the offset and data into the edit, as it runs later inside apply(); 77 is the time
    // that the test looks for afterwards.
    const auto write = [](std::uint64_t offset, std::string data) -> Edit {
        return [=](Change& change, const std::string& path) {
            sync::write_range(change, "fs-1", path, offset, data, 77);
        };
    };
    // A single write is logged as a range, even an empty one. A second write or a mode change in
    // the same transaction needs the whole node. Writing "!" at 8 into the 5 bytes of "hello"
    // fills 5 to 7 with zeros and gives 9 bytes; the expected string states its length because it
    // holds those zeros.
    const struct {
        const char* name;
        std::vector<Edit> edits;
        bool as_range;
        std::string content;
    } rows[] = {
        {"inside", {write(1, "EL")}, true, "hELlo"},
        {"appended", {write(5, " world")}, true, "hello world"},
        {"past the end", {write(8, "!")}, true, std::string("hello\0\0\0!", 9)},
        {"nothing written", {write(2, "")}, true, "hello"},
        {"written twice", {write(0, "J"), write(4, "y")}, false, "Jelly"},
        {"written, then its mode",
         {write(0, "c"),
          [](Change& change, const std::string& path) {
              sync::set_attributes(change, "fs-1", path, {0600, std::nullopt, std::nullopt}, 77);
          }},
         false,
         "cello"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Book book(files_account);
        FilesState state;
        book.reset(state, nullptr);
        const auto loaded = Book(files_account).load(document(stored_state()));
        apply(book, state, [&](Change& change) {
            change.put_file_system("fs-1", *loaded.files.find("fs-1"));
            Node file;
            // Inodes 1 and 2 belong to the loaded directories, so the file takes another.
            file.inode = 7;
            file.bytes = std::make_shared<const models::s3files::Blocks>("hello");
            file.size = 5;
            change.put_node("fs-1", "a/f", std::make_shared<const Node>(file));
        });
        const auto record = json::parse(apply(book, state, [&](Change& change) {
            for (const auto& edit : row.edits) edit(change, "a/f");
        }));
        // A write must appear in one form only: both together would log the same content twice.
        EXPECT_EQ(record.contains("ranges"), row.as_range);
        EXPECT_EQ(record.contains("nodes"), !row.as_range);
        const auto& file = **(*state.files.find("fs-1"))->nodes.find("a/f");
        EXPECT_EQ(file.content(), row.content);
        EXPECT_EQ(file.size, row.content.size());
        // Dirty and the times are set in each row, including the one that writes no bytes.
        EXPECT_TRUE(file.dirty);
        EXPECT_EQ(file.modified, 77);
        EXPECT_EQ(file.changed, 77);
    }
}

// The range's record does not grow with the file.
TEST(FilesBook, AWriteRecordHoldsTheRangeAlone) {
    Book book(files_account);
    FilesState state;
    book.reset(state, nullptr);
    const auto loaded = Book(files_account).load(document(stored_state()));
    apply(book, state, [&](Change& change) {
        change.put_file_system("fs-1", *loaded.files.find("fs-1"));
        Node file;
        file.inode = 7;
        // A file of 1 MiB (2^20 bytes), far above the 1024 byte bound set on the records below.
        file.bytes = std::make_shared<const models::s3files::Blocks>(std::size_t{1} << 20, 'z');
        file.size = std::size_t{1} << 20;
        change.put_node("fs-1", "f", std::make_shared<const Node>(file));
    });
    const auto record = apply(book, state, [&](Change& change) {
        sync::write_range(change, "fs-1", "f", 1000, "four", 5);
    });
    EXPECT_LT(record.size(), 1024u);
    // A change that leaves the content as it was (a new access time, a write-back's flags) is
    // logged without it, and replay keeps the content there.
    const auto attributes = apply(book, state, [&](Change& change) {
        // The copied node shares the block pointer of the stored one, so the content is the same
        // object and need not be logged.
        Node read = **(*state.files.find("fs-1"))->nodes.find("f");
        read.accessed = 99;
        read.dirty = false;
        change.put_node("fs-1", "f", std::make_shared<const Node>(std::move(read)));
    });
    EXPECT_LT(attributes.size(), 1024u);
    EXPECT_TRUE(json::parse(attributes).contains("kept"));
    {
        auto edited = json::parse(attributes);
        // A "kept" entry relies on content that is already there, so the inode must match: 8 in
        // place of 7 would attach the content to another file.
        edited["kept"]["fs-1"]["f"]["inode"] = 8;
        auto replayed = state;
        EXPECT_EQ(failure_text<AwsError>([&] { book.replay(replayed, edited); }),
                  "InternalFailure: Corrupt S3 Files catalog");
    }
    // A record whose range names another inode or passes its size does not replay.
    const struct {
        const char* name;
        std::function<void(json&)> edit;
    } corrupt[] = {
        {"other inode", [](json& r) { r["ranges"][0]["inode"] = 8; }},
        {"no such path", [](json& r) { r["ranges"][0]["path"] = "g"; }},
        {"past its size", [](json& r) { r["ranges"][0]["size"] = 1002; }},
        {"bytes not base64", [](json& r) { r["ranges"][0]["bytes"] = "!!"; }},
    };
    for (const auto& c : corrupt) {
        auto edited = json::parse(record);
        c.edit(edited);
        // Each refused replay gets its own copy, so whatever it changed before failing does not
        // reach the next case.
        auto replayed = state;
        EXPECT_EQ(failure_text<AwsError>([&] { book.replay(replayed, edited); }),
                  "InternalFailure: Corrupt S3 Files catalog")
            << c.name;
    }
}

// Values are compared by content and not by pointer: the file system and the point are put as new
// but equal objects. Removing what is absent is nothing either, and 2 is the counter's value in a
// new state.
TEST(FilesBook, WritingWhatIsThereWritesNothing) {
    FilesState state;
    const auto point = std::make_shared<const json>(json{{"a", 1}});
    state.points.insert_or_assign("p", point);
    auto fs = std::make_shared<FileSystem>();
    fs->description = {{"fileSystemId", "fs-1"}};
    state.files.insert_or_assign("fs-1", fs);
    Change change(state);
    change.put_file_system("fs-1", std::make_shared<const FileSystem>(*fs));
    change.put_point("p", std::make_shared<const json>(json{{"a", 1}}));
    change.put_point("q", nullptr);
    change.set_next_inode(2);
    change.put_token("t", std::nullopt);
    EXPECT_TRUE(change.empty());
}

// Covers a removal, an addition and a new counter in one change, so the rollback has to undo each
// sort of edit.
TEST(FilesBook, RollbackPutsEverythingBack) {
    auto state = Book(files_account).load(document(stored_state()));
    const auto text = models::s3files::state_text(state);
    Change change(state);
    change.put_file_system("fs-1", nullptr);
    change.put_point("fsap-2", std::make_shared<const json>(json::object()));
    change.put_token("fs:us-east-1:t", std::nullopt);
    change.set_next_inode(99);
    change.rollback();
    EXPECT_EQ(models::s3files::state_text(state), text);
}

}  // namespace
}  // namespace quoravin::services::s3files
