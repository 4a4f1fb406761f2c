#include "disc/Cache.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(CacheTest, WhatIsWrittenIsReadBackFromTheUsersCacheFolder) {
  const TTempDir Folder;
  const TScopedEnv Cache("XDG_CACHE_HOME", Folder.Path().c_str());
  EXPECT_EQ(disc::CacheFolder(), Folder.File("tavrune"));
  EXPECT_EQ(disc::ReadCache("accuraterip/a/dBAR-1.bin"), std::nullopt);
  const std::string Bytes("\0\1binary\xff", 9);
  ASSERT_TRUE(disc::WriteCache("accuraterip/a/dBAR-1.bin", Bytes));
  EXPECT_EQ(disc::ReadCache("accuraterip/a/dBAR-1.bin"), Bytes);
  ASSERT_TRUE(disc::WriteCache("accuraterip/a/dBAR-1.bin", "newer"));
  EXPECT_EQ(disc::ReadCache("accuraterip/a/dBAR-1.bin"), "newer");
  // No temporary file stays behind.
  size_t Files = 0;
  for (const auto& Entry :
       std::filesystem::directory_iterator(Folder.File("tavrune/accuraterip/a")))
    Files += Entry.is_regular_file();
  EXPECT_EQ(Files, 1u);
}

TEST(CacheTest, WithoutXdgCacheHomeTheFolderIsInTheHomeFolder) {
  const TTempDir Home;
  const TScopedEnv Cache("XDG_CACHE_HOME", nullptr);
  const TScopedEnv HomeEnv("HOME", Home.Path().c_str());
  EXPECT_EQ(disc::CacheFolder(), Home.File(".cache/tavrune"));
  EXPECT_TRUE(disc::WriteCache("x", "y"));
  EXPECT_TRUE(std::filesystem::exists(Home.File(".cache/tavrune/x")));
}

TEST(CacheTest, ANameThatCouldLeaveTheFolderIsRefused) {
  const TTempDir Folder;
  const TScopedEnv Cache("XDG_CACHE_HOME", Folder.File("inner").c_str());
  for (const char* Name :
       {"", "/etc/x", "../x", "a/../../x", "a/./b", "a//b", "a/", "..", "a b", "a\\b", "name\n"}) {
    SCOPED_TRACE(Name);
    EXPECT_FALSE(disc::WriteCache(Name, "bytes"));
    EXPECT_EQ(disc::ReadCache(Name), std::nullopt);
  }
  EXPECT_FALSE(std::filesystem::exists(Folder.File("x")));
}

TEST(CacheTest, AFolderThatCannotBeMadeIsAFailureNotACrash) {
  const TTempDir Folder;
  ASSERT_TRUE(disc::WriteCache("plain", "x")); // in the program's own cache folder
  const TScopedEnv Cache("XDG_CACHE_HOME", Folder.File("file").c_str());
  { std::ofstream(Folder.File("file")) << "not a folder"; }
  EXPECT_FALSE(disc::WriteCache("a/b", "x"));
  EXPECT_EQ(disc::ReadCache("a/b"), std::nullopt);
}

} // namespace
