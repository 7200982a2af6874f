// The dialog text of a start whose data directory cannot be set up: what failed, the
// path, and what to do, told from what the directory holds.
#include "lib/startup_failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "storage/storage.h"

namespace lq {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  void (*make)(const fs::path& dir);  // spoils the data directory `dir`
  const char* says;                   // the part of the text that tells what to do
  const char* names;                  // the path it names, relative to the temporary folder
  const char* error = "the store's own text";
  const char* never = nullptr;  // what the text must not say
};

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(StartupFailure, TellsWhatFailedWhereAndWhatToDo) {
  const Case cases[] = {
      {"a file in the directory's place", [](const fs::path& d) { write(d, "x"); }, "请移走或重命名这个文件", "app"},
      {"a file above it",
       [](const fs::path& d) {
         fs::remove_all(d.parent_path());
         write(d.parent_path(), "x");
       },
       "请移走或重命名这个文件", ""},
      {"exports is a file",
       [](const fs::path& d) {
         fs::create_directories(d);
         write(d / "exports", "x");
       },
       "应是文件夹", "app/exports"},
      {"not a database",
       [](const fs::path& d) {
         fs::create_directories(d);
         write(d / "lanternquill.db", "plain text, not a database at all");
       },
       "请把它移到别处保存后重新启动", "app/lanternquill.db"},
      {"a database it could not open",
       [](const fs::path& d) {
         fs::create_directories(d);
         ASSERT_TRUE(open_store(d).ok());
       },
       "可能正被另一个程序锁定", "app/lanternquill.db"},
      // The real cause, where the store's text gives it: no guess at a lock.
      {"a full disk",
       [](const fs::path& d) {
         fs::create_directories(d);
         ASSERT_TRUE(open_store(d).ok());
       },
       "所在的磁盘空间已满，无法写入数据库。请清理这块磁盘上的空间后重新启动。", "app",
       "磁盘空间已满，数据库无法写入。请清理磁盘空间后重试。（SQLite：database or disk is full）", "锁定"},
      {"a lock another program holds",
       [](const fs::path& d) {
         fs::create_directories(d);
         ASSERT_TRUE(open_store(d).ok());
       },
       "正被另一个程序锁定。请关闭正在使用它的程序后重新启动", "app/lanternquill.db", "database is locked", "可能"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string templ = (fs::temp_directory_path() / "lq-startup-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    const fs::path top = templ;
    const fs::path dir = top / "home" / "app";
    fs::create_directories(dir.parent_path());
    c.make(dir);
    const std::string text = startup_failure_text(dir, c.error);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    const fs::path named = *c.names ? top / "home" / c.names : top / "home";
    EXPECT_NE(text.find(named.string()), std::string::npos) << text;
    EXPECT_NE(text.find("（详细信息：" + std::string(c.error) + "）"), std::string::npos) << text;
    if (c.never) {
      EXPECT_EQ(text.find(c.never), std::string::npos) << text;
    }
    fs::remove_all(top);
  }
}

TEST(StartupFailure, ADirectoryThatCannotBeWrittenSaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  std::string templ = (fs::temp_directory_path() / "lq-startup-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(templ.data()));
  const fs::path top = templ;
  fs::permissions(top, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string text = startup_failure_text(top / "app", "Permission denied");
  EXPECT_NE(text.find("请给当前用户这个文件夹及其中文件的写入权限"), std::string::npos) << text;
  fs::permissions(top, fs::perms::owner_all);
  fs::remove_all(top);
}

TEST(StartupFailure, WithoutADataDirectoryItPointsAtTheEnvironment) {
  EXPECT_EQ(startup_failure_text(std::nullopt, "unknown path"),
            "无法确定 Lanternquill 的数据目录。请检查环境变量 HOME 与 XDG_DATA_HOME "
            "后重新启动。\n\n（详细信息：unknown path）");
}

}  // namespace
}  // namespace lq
