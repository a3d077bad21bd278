#include "clients/sqlite/database.hpp"

#include <gtest/gtest.h>

#include "test_support/temp_directory.hpp"

namespace quoravin::clients::sqlite {
namespace {

TEST(SqliteDatabase, BoundTextStaysDataAndTypesAreChecked) {
    test_support::TempDirectory dir;
    Database db = Database::open(dir.path() / "t.sqlite", 1000);
    db.execute("CREATE TABLE t (k TEXT PRIMARY KEY, v)");
    const std::string hostile = "x'); DROP TABLE t; --";
    db.prepare("INSERT INTO t VALUES(?1,?2)").bind(1, hostile).bind(2, std::int64_t{7}).run();
    Statement read = db.prepare("SELECT k, v FROM t WHERE k=?1");
    read.bind(1, hostile);
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.text(0), hostile);
    EXPECT_EQ(read.integer(1), 7);
    EXPECT_THROW(read.text(1), Error);
    EXPECT_FALSE(read.step());
}

TEST(SqliteDatabase, AnEmptyViewBindsTheEmptyTextNotNull) {
    Database db = Database::open(":memory:", 1000);
    db.execute("CREATE TABLE t (v TEXT NOT NULL)");
    db.prepare("INSERT INTO t VALUES(?1)").bind(1, std::string_view{}).run();
    Statement read = db.prepare("SELECT count(*) FROM t WHERE v=''");
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.integer(0), 1);
}

TEST(SqliteDatabase, TransactionRollsBackUnlessCommitted) {
    test_support::TempDirectory dir;
    Database db = Database::open(dir.path() / "t.sqlite", 1000);
    db.execute("CREATE TABLE t (k TEXT)");
    {
        Transaction transaction(db);
        db.prepare("INSERT INTO t VALUES('a')").run();
    }
    {
        Transaction transaction(db);
        db.prepare("INSERT INTO t VALUES('b')").run();
        transaction.commit();
    }
    Statement all = db.prepare("SELECT k FROM t");
    ASSERT_TRUE(all.step());
    EXPECT_EQ(all.text(0), "b");
    EXPECT_FALSE(all.step());
}

TEST(SqliteDatabase, RefusingLinksLeavesTheLinkedFileAlone) {
    test_support::TempDirectory dir;
    Database::open(dir.path() / "real.sqlite", 1000).execute("CREATE TABLE t (k TEXT)");
    std::filesystem::create_symlink(dir.path() / "real.sqlite", dir.path() / "link.sqlite");
    EXPECT_THROW(Database::open(dir.path() / "link.sqlite", 1000, Database::Links::Refuse), Error);
    Database::open(dir.path() / "link.sqlite", 1000).prepare("SELECT k FROM t");
}

}  // namespace
}  // namespace quoravin::clients::sqlite
