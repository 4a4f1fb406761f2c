/*
 * Tests the platform file layer through its public calls: creating and opening with access and
 * share modes, the owning handle, raw read, write, seek and size calls, reads and writes at an
 * offset, reserving space, replacing a whole file or its start, and error texts. The helpers
 * Pattern, WriteFile, ReadFile and IsOpen build fixtures and check descriptors. Each test makes
 * its own temporary folder, so no files pass between tests. Full-disk cases run through
 * RunOnSmallDisk, whose result is checked as a wait status; when it is empty the test is skipped.
 */
#include "platform/File.h"

#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

using namespace platform;

namespace {

std::vector<uint8_t> Pattern(size_t Count) {
  std::vector<uint8_t> Bytes(Count);
  for (size_t I = 0; I < Count; ++I)
    Bytes[I] = static_cast<uint8_t>(I * 7 + 3);
  return Bytes;
}

// A fatal ASSERT here ends only this helper, not the calling test, so callers go on even after a
// failed write.
void WriteFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  const TFileHandle File = FileCreate(Name, TFileShare::ReadWrite);
  ASSERT_TRUE(File.Valid()) << SysErrorMessage(errno);
  ASSERT_EQ(FileWrite(File.Get(), Bytes.data(), Bytes.size()), static_cast<int64_t>(Bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& Name) {
  const TFileHandle File = FileOpen(Name, TFileAccess::Read, TFileShare::ReadWrite);
  // FileSize gives -1 on a failed open, and clamping it to 0 makes a missing file read as no bytes
  // instead of a huge buffer.
  std::vector<uint8_t> Bytes(static_cast<size_t>(std::max<int64_t>(FileSize(File.Get()), 0)));
  EXPECT_EQ(FileRead(File.Get(), Bytes.data(), Bytes.size()), static_cast<int64_t>(Bytes.size()));
  return Bytes;
}

// F_GETFD fails on a descriptor that is not open, which lets tests see whether a handle was
// closed.
bool IsOpen(THandle Handle) {
  return fcntl(Handle, F_GETFD) != -1;
}

const TFileShare AllShares[] = {TFileShare::Exclusive, TFileShare::Read, TFileShare::Write,
                                TFileShare::ReadWrite};

TEST(FileCreate, CreatesOrTruncatesWithEveryShare) {
  const TTempDir Dir;
  for (const TFileShare Share : AllShares) {
    SCOPED_TRACE(static_cast<int>(Share));
    // Every pass uses the same name, so later passes create over the file the previous pass left.
    const std::string Name = Dir.File("created");
    {
      const TFileHandle File = FileCreate(Name, Share);
      ASSERT_TRUE(File.Valid()) << SysErrorMessage(errno);
      EXPECT_EQ(FileSize(File.Get()), 0);
      EXPECT_EQ(FileWrite(File.Get(), "abc", 3), 3);
      // Descriptors must not leak into programs we start.
      EXPECT_TRUE(fcntl(File.Get(), F_GETFD) & FD_CLOEXEC);
    }
    // The block above closed the handle, so the three written bytes must now be visible through a
    // fresh open.
    ASSERT_EQ(ReadFile(Name), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // A second create over a file that holds data must succeed and empty it.
    const TFileHandle Again = FileCreate(Name, Share);
    ASSERT_TRUE(Again.Valid()) << SysErrorMessage(errno);
    EXPECT_EQ(FileSize(Again.Get()), 0);
  }
}

TEST(FileOpen, HonoursTheAccess) {
  struct TCase {
    TFileAccess Access;
    bool CanRead;
    bool CanWrite;
  };
  const TCase Cases[] = {{TFileAccess::Read, true, false},
                         {TFileAccess::Write, false, true},
                         {TFileAccess::ReadWrite, true, true}};
  const TTempDir Dir;
  const std::string Name = Dir.File("data");
  WriteFile(Name, Pattern(16));
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(static_cast<int>(Case.Access));
    const TFileHandle File = FileOpen(Name, Case.Access, TFileShare::ReadWrite);
    ASSERT_TRUE(File.Valid()) << SysErrorMessage(errno);
    EXPECT_TRUE(fcntl(File.Get(), F_GETFD) & FD_CLOEXEC);
    uint8_t Byte = 0;
    // Comparing with 1 turns both -1 and 0 into false, so a handle without read access fails this
    // check.
    EXPECT_EQ(FileRead(File.Get(), &Byte, 1) == 1, Case.CanRead);
    EXPECT_EQ(FileWrite(File.Get(), &Byte, 1) == 1, Case.CanWrite);
  }
  // Opening never changes the contents.
  EXPECT_EQ(ReadFile(Name).size(), 16u);
}

TEST(FileOpen, MissingFileFailsWithTheSystemsReason) {
  const TTempDir Dir;
  for (const TFileAccess Access : {TFileAccess::Read, TFileAccess::Write, TFileAccess::ReadWrite}) {
    for (const TFileShare Share : AllShares) {
      // Clearing errno first keeps a stale ENOENT from an earlier pass from satisfying the check.
      errno = 0;
      EXPECT_FALSE(FileOpen(Dir.File("missing"), Access, Share).Valid());
      EXPECT_EQ(errno, ENOENT);
    }
  }
  errno = 0;
  // Create makes no missing parent folders, so a path through a missing folder fails with ENOENT.
  EXPECT_FALSE(FileCreate(Dir.File("no/such/folder"), TFileShare::Exclusive).Valid());
  EXPECT_EQ(errno, ENOENT);
  // Failed opens create nothing.
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

// At most Limit bytes from the start of the file.
std::string Content(const std::string& Name, size_t Limit) {
  std::string Text(Limit, '\0');
  const TFileHandle File = FileOpen(Name, TFileAccess::Read, TFileShare::ReadWrite);
  // A failed read returns a negative count, and clamping it to 0 gives an empty string instead of
  // a resize to a huge length.
  Text.resize(static_cast<size_t>(std::max<int64_t>(0, FileRead(File.Get(), Text.data(), Limit))));
  return Text;
}

TEST(WriteWholeFile, ReplacesTheFileWholeOrLeavesItAsItWas) {
  const TTempDir Dir;
  const std::string Name = Dir.File("rip.log");
  // The second text is shorter, so reading back exactly "second" shows the old longer text was not
  // partly kept.
  EXPECT_EQ(WriteWholeFile(Name, "a longer first text"), 0);
  EXPECT_EQ(WriteWholeFile(Name, "second"), 0);
  EXPECT_EQ(Content(Name, 100), "second");
  EXPECT_EQ(WriteWholeFile(Dir.File("no-folder/rip.log"), "x"), ENOENT);
  // A name that is a folder cannot be replaced: the temporary file goes, the folder stays.
  std::filesystem::create_directory(Dir.File("rip.cue"));
  EXPECT_NE(WriteWholeFile(Dir.File("rip.cue"), "x"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Dir.File("rip.cue")));
  // The two entries are rip.log and the rip.cue folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 2);
}

// The start of a file replaced, the rest kept: in place when the lengths agree, else in a copy
// that takes the file's place with its permissions; on a full disk the file stays as it was.
TEST(ReplaceFileStart, PutsTheNewStartBeforeTheRestOrLeavesTheFileAsItWas) {
  const TTempDir Dir;
  const std::string Name = Dir.File("track.flac");
  ASSERT_EQ(WriteWholeFile(Name, "HEADaudio"), 0);
  std::filesystem::permissions(Name, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  // The inode taken here shows later whether the file was rewritten in place or swapped for a
  // copy.
  struct stat Before {};
  stat(Name.c_str(), &Before);
  EXPECT_EQ(ReplaceFileStart(Name, 4, "head"), 0);
  EXPECT_EQ(Content(Name, 100), "headaudio");
  struct stat Same {};
  stat(Name.c_str(), &Same);
  // Four bytes replaced by four keeps the inode, so the equal-length case wrote into the existing
  // file.
  EXPECT_EQ(Same.st_ino, Before.st_ino);
  // Four bytes become fourteen, so "headaudio" turns into "a longer head audio", written through a
  // copy.
  EXPECT_EQ(ReplaceFileStart(Name, 4, "a longer head "), 0);
  EXPECT_EQ(Content(Name, 100), "a longer head audio");
  // "a longer head " is 14 bytes, so dropping it with an empty start leaves "audio".
  EXPECT_EQ(ReplaceFileStart(Name, 14, ""), 0);
  EXPECT_EQ(Content(Name, 100), "audio");
  EXPECT_EQ(std::filesystem::status(Name).permissions(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read);
  // The file is now "audio", 5 bytes, so an old start of 6 bytes is larger than the file and gives
  // EINVAL.
  EXPECT_EQ(ReplaceFileStart(Name, 6, "x"), EINVAL);
  EXPECT_EQ(ReplaceFileStart(Dir.File("missing"), 0, "x"), ENOENT);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);

  // A 1 MiB file system holds one file of two thirds of it, but not a second copy of that file.
  constexpr size_t Disk = 1 << 20;
  const std::optional<int> Status = RunOnSmallDisk(Disk, [](const std::string& Folder) {
    const std::string Big = Folder + "big";
    // Each failing step returns its own code from 2 to 5, so the exit status shows which check
    // failed.
    if (WriteWholeFile(Big, std::string(Disk * 2 / 3, 'a')) != 0)
      return 2;
    // A copy does not fit beside it.
    if (ReplaceFileStart(Big, 1, "bb") != ENOSPC)
      return 3;
    if (Content(Big, Disk) != std::string(Disk * 2 / 3, 'a'))
      return 4;
    // Exactly one entry shows the failed copy was removed.
    return std::distance(std::filesystem::directory_iterator(Folder), {}) == 1 ? 0 : 5;
  });
  // An empty result means no small file system could be made.
  if (!Status)
    GTEST_SKIP() << "this system allows no file system of a test's own";
  // The raw status is printed so a failing exit code can be matched to its step.
  EXPECT_TRUE(WIFEXITED(*Status) && WEXITSTATUS(*Status) == 0) << *Status;
}

TEST(SysErrorMessage, GivesTheSystemsText) {
  struct TCase {
    int Error;
    const char* Text;
  };
  // The expected texts are the system's own messages, including its form for a number with no
  // meaning.
  const TCase Cases[] = {{ENOENT, "No such file or directory"},
                         {EACCES, "Permission denied"},
                         {EWOULDBLOCK, "Resource temporarily unavailable"},
                         {123456, "Unknown error 123456"}};
  for (const TCase& Case : Cases)
    EXPECT_EQ(SysErrorMessage(Case.Error), Case.Text);
}

TEST(FileShare, ExclusiveHolderKeepsOtherExclusiveOpenersOut) {
  const TTempDir Dir;
  const std::string Name = Dir.File("held");
  const std::vector<uint8_t> Contents = Pattern(100);
  WriteFile(Name, Contents);
  {
    const TFileHandle Holder = FileOpen(Name, TFileAccess::ReadWrite, TFileShare::Exclusive);
    ASSERT_TRUE(Holder.Valid()) << SysErrorMessage(errno);

    errno = 0;
    // While the holder keeps its exclusive lock, another exclusive opener is refused with
    // EWOULDBLOCK.
    EXPECT_FALSE(FileOpen(Name, TFileAccess::Read, TFileShare::Exclusive).Valid());
    EXPECT_EQ(errno, EWOULDBLOCK);
    errno = 0;
    // An exclusive create is refused too, and must not have truncated the held file before the
    // refusal.
    EXPECT_FALSE(FileCreate(Name, TFileShare::Exclusive).Valid());
    EXPECT_EQ(errno, EWOULDBLOCK);
    // The refused creator left the held file whole.
    EXPECT_EQ(FileSize(Holder.Get()), 100);
    EXPECT_EQ(ReadFile(Name), Contents);

    // Sharing openers take no lock.
    EXPECT_TRUE(FileOpen(Name, TFileAccess::Read, TFileShare::ReadWrite).Valid());
  }
  // After the holder's handle closed at the block's end, the lock is gone and an exclusive open
  // succeeds.
  EXPECT_TRUE(FileOpen(Name, TFileAccess::Read, TFileShare::Exclusive).Valid());
}

TEST(FileHandle, ClosesWhatItOwns) {
  const TTempDir Dir;
  TFileHandle First = FileCreate(Dir.File("a"), TFileShare::ReadWrite);
  const THandle FirstHandle = First.Get();
  TFileHandle Second = FileCreate(Dir.File("b"), TFileShare::ReadWrite);
  const THandle SecondHandle = Second.Get();
  ASSERT_TRUE(IsOpen(FirstHandle) && IsOpen(SecondHandle));

  // Move assignment closes the descriptor Second owned and takes over First's, leaving First
  // empty.
  Second = std::move(First);
  EXPECT_FALSE(First.Valid());
  EXPECT_EQ(Second.Get(), FirstHandle);
  EXPECT_FALSE(IsOpen(SecondHandle));

  // Release gives up ownership without closing, so the descriptor stays open until another owner
  // takes it.
  const THandle Released = Second.Release();
  EXPECT_FALSE(Second.Valid());
  EXPECT_TRUE(IsOpen(Released));
  { const TFileHandle Owner(Released); }
  EXPECT_FALSE(IsOpen(Released));
}

TEST(FilePrimitives, ReadWriteSeekAndSetEndRoundTrip) {
  const TTempDir Dir;
  const TFileHandle File = FileCreate(Dir.File("data"), TFileShare::Exclusive);
  ASSERT_TRUE(File.Valid()) << SysErrorMessage(errno);
  const THandle Handle = File.Get();
  const std::vector<uint8_t> Bytes = Pattern(1000);
  ASSERT_EQ(FileWrite(Handle, Bytes.data(), Bytes.size()), 1000);
  EXPECT_EQ(FileSize(Handle), 1000);

  std::vector<uint8_t> Read(200);
  // The position moves from 10 past the 5 bytes read to 15, then 5 more from there gives 20; End
  // less 100 gives 900.
  EXPECT_EQ(FileSeek(Handle, 10, TSeekOrigin::Begin), 10);
  ASSERT_EQ(FileRead(Handle, Read.data(), 5), 5);
  EXPECT_TRUE(std::equal(Read.begin(), Read.begin() + 5, Bytes.begin() + 10));
  EXPECT_EQ(FileSeek(Handle, 5, TSeekOrigin::Current), 20);
  EXPECT_EQ(FileSeek(Handle, -100, TSeekOrigin::End), 900);
  // A short read is the end of the file.
  ASSERT_EQ(FileRead(Handle, Read.data(), 200), 100);
  EXPECT_TRUE(std::equal(Read.begin(), Read.begin() + 100, Bytes.begin() + 900));
  EXPECT_EQ(FileRead(Handle, Read.data(), 200), 0);

  // The file shrinks to 500 and then grows to 800, so bytes 500 to 799 are new.
  EXPECT_EQ(FileSeek(Handle, 500, TSeekOrigin::Begin), 500);
  ASSERT_TRUE(FileSetEnd(Handle));
  EXPECT_EQ(FileSize(Handle), 500);
  EXPECT_EQ(FileSeek(Handle, 800, TSeekOrigin::Begin), 800);
  ASSERT_TRUE(FileSetEnd(Handle));
  EXPECT_EQ(FileSize(Handle), 800);
  EXPECT_EQ(FileSeek(Handle, 400, TSeekOrigin::Begin), 400);
  // Reading 400 to 599 gives original bytes for 400 to 499 and zeros after, as the shrink
  // discarded the rest.
  ASSERT_EQ(FileRead(Handle, Read.data(), 200), 200);
  EXPECT_TRUE(std::equal(Read.begin(), Read.begin() + 100, Bytes.begin() + 400));
  EXPECT_TRUE(std::all_of(Read.begin() + 100, Read.end(), [](uint8_t B) { return B == 0; }));

  errno = 0;
  // A negative absolute position fails with EINVAL instead of moving.
  EXPECT_EQ(FileSeek(Handle, -1, TSeekOrigin::Begin), -1);
  EXPECT_EQ(errno, EINVAL);
  // The invalid handle makes each call report failure, -1 or false, rather than act on some
  // descriptor.
  EXPECT_EQ(FileRead(InvalidHandle, Read.data(), 1), -1);
  EXPECT_EQ(FileWrite(InvalidHandle, Read.data(), 1), -1);
  EXPECT_EQ(FileSize(InvalidHandle), -1);
  EXPECT_FALSE(FileSetEnd(InvalidHandle));
}

TEST(FilePrimitives, ReadGathersPartialTransfersUntilTheEnd) {
  int Ends[2];
  ASSERT_EQ(pipe2(Ends, O_CLOEXEC), 0);
  const TFileHandle Reader(Ends[0]);
  // Not const, so the feeder thread can close it with Reset.
  TFileHandle Writer(Ends[1]);
  // Pieces that arrive one by one, each a partial transfer for a pipe's reader; together they
  // fit in the pipe, so the feeder never waits on a reader that stopped early.
  const std::vector<uint8_t> Bytes = Pattern(8 * 1024);
  std::thread Feeder([&] {
    for (size_t Done = 0; Done < Bytes.size(); Done += 1024) {
      // The pause makes each piece arrive on its own, so FileRead must loop over partial reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      FileWrite(Writer.Get(), Bytes.data() + Done, 1024);
    }
    // Closing the write end gives the reader end of file; without it the read would wait forever
    // for the extra byte.
    Writer.Reset();
  });
  // One byte more than is sent, so the read ends only at end of file and the count proves nothing
  // extra arrived.
  std::vector<uint8_t> Read(Bytes.size() + 1);
  const int64_t Count = FileRead(Reader.Get(), Read.data(), Read.size());
  Feeder.join();
  EXPECT_EQ(Count, static_cast<int64_t>(Bytes.size()));
  Read.pop_back();
  EXPECT_EQ(Read, Bytes);
}

TEST(HandleStream, SetSizeMovesThePositionToTheNewEnd) {
  const TTempDir Dir;
  const TFileHandle File = FileCreate(Dir.File("stream"), TFileShare::Exclusive);
  THandleStream Stream(File.Get());
  const std::vector<uint8_t> Bytes = Pattern(100);
  ASSERT_EQ(Stream.Write(Bytes.data(), Bytes.size()), 100);

  // 40 shrinks, 300 grows past the data and 0 empties the file; the position follows each new end.
  for (const int64_t Size : {40, 300, 0}) {
    SCOPED_TRACE(Size);
    ASSERT_TRUE(Stream.SetSize(Size));
    EXPECT_EQ(Stream.Size(), Size);
    EXPECT_EQ(Stream.Position(), Size);
  }
  // Writing at position 0 after the size was set to 0 gives a file of just these two bytes.
  EXPECT_EQ(Stream.Write("xy", 2), 2);
  EXPECT_EQ(Stream.Size(), 2);
  EXPECT_FALSE(Stream.SetSize(-1));
}

TEST(FilePrimitives, ReadAndWriteAtAnOffsetLeaveThePosition) {
  const TTempDir Dir;
  const std::string Name = Dir.File("at");
  WriteFile(Name, Pattern(100));
  const TFileHandle File = FileOpen(Name, TFileAccess::ReadWrite, TFileShare::ReadWrite);
  // The position is set to 7 so the check below can show that the offset calls left it alone.
  ASSERT_EQ(FileSeek(File.Get(), 7, TSeekOrigin::Begin), 7);
  std::vector<uint8_t> Read(10);
  EXPECT_EQ(FileReadAt(File.Get(), 50, Read.data(), Read.size()), 10);
  const std::vector<uint8_t> Bytes = Pattern(100);
  EXPECT_TRUE(std::equal(Read.begin(), Read.end(), Bytes.begin() + 50));
  // Beyond the end a read is short, and a write lengthens the file.
  EXPECT_EQ(FileReadAt(File.Get(), 95, Read.data(), Read.size()), 5);
  const uint8_t Tail[] = {1, 2, 3};
  // Writing three bytes at 110 in a 100-byte file leaves a gap and makes the size 113.
  EXPECT_EQ(FileWriteAt(File.Get(), 110, Tail, sizeof Tail), 3);
  EXPECT_EQ(FileSize(File.Get()), 113);
  EXPECT_EQ(FileSeek(File.Get(), 0, TSeekOrigin::Current), 7);
  const TFileHandle ReadOnly = FileOpen(Name, TFileAccess::Read, TFileShare::ReadWrite);
  EXPECT_EQ(FileWriteAt(ReadOnly.Get(), 0, Tail, sizeof Tail), -1);
  // A write on a handle opened only for reading fails with EBADF.
  EXPECT_EQ(errno, EBADF);
}

TEST(FilePrimitives, ReserveLengthensTheFileWithRoomOnTheDisk) {
  const TTempDir Dir;
  const std::string Name = Dir.File("room");
  WriteFile(Name, Pattern(10));
  const TFileHandle File = FileOpen(Name, TFileAccess::ReadWrite, TFileShare::ReadWrite);
  // Offset 10 and length 4096 reach byte 4106, which becomes the new size.
  ASSERT_TRUE(FileReserve(File.Get(), 10, 4096)) << SysErrorMessage(errno);
  EXPECT_EQ(FileSize(File.Get()), 4106);
  // Room within the file changes nothing.
  ASSERT_TRUE(FileReserve(File.Get(), 0, 10));
  EXPECT_EQ(FileSize(File.Get()), 4106);
  const TFileHandle ReadOnly = FileOpen(Name, TFileAccess::Read, TFileShare::ReadWrite);
  // Reserving needs write access, so the read-only handle fails even for room on the disk.
  EXPECT_FALSE(FileReserve(ReadOnly.Get(), 0, 1 << 20));

  constexpr size_t Disk = 64 * 1024;
  const std::optional<int> Status = RunOnSmallDisk(Disk, [](const std::string& Folder) {
    const TFileHandle Full = FileCreate(Folder + "full", TFileShare::ReadWrite);
    // Half of the 64 KiB file system fits.
    if (FileReserve(Full.Get(), 0, Disk / 2) != true)
      return 2;
    // A range from half the disk to one and a half times it cannot fit, so the call fails with
    // ENOSPC.
    if (FileReserve(Full.Get(), Disk / 2, Disk) || errno != ENOSPC)
      return 3;
    return 0;
  });
  if (!Status)
    GTEST_SKIP() << "this system allows no file system of a test's own";
  EXPECT_TRUE(WIFEXITED(*Status) && WEXITSTATUS(*Status) == 0) << *Status;
}

} // namespace
