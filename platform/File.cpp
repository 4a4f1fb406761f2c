/*
 * Wraps POSIX descriptors for the file layer: opening with an optional non-blocking exclusive
 * flock, reads and writes that retry interrupted and partial transfers, and replacing a file by
 * writing a temporary beside it and renaming it over the name. TFileReplacement creates that
 * temporary under an exclusive lock. Commit must follow the writes, or the destructor deletes the
 * temporary. WriteWholeFile and ReplaceFileStart are built on it. The error helpers turn errno
 * values into text appended to a message.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {
namespace {

int OpenFlags(TFileAccess Access) {
  switch (Access) {
  case TFileAccess::Read:
    return O_RDONLY;
  case TFileAccess::Write:
    return O_WRONLY;
  case TFileAccess::ReadWrite:
    return O_RDWR;
  }
  // An Access value outside the enumerators falls back to read-only.
  return O_RDONLY;
}

// Closes the file when another opener already holds the exclusive lock.
bool LockExclusive(TFileHandle& File) {
  // LOCK_NB makes a held lock fail at once instead of waiting for its holder.
  if (flock(File.Get(), LOCK_EX | LOCK_NB) == 0)
    return true;
  File.Reset();
  return false;
}

// Retries interrupted and partial transfers; stops early only when nothing more moves.
template <typename TTransfer, typename TByte>
int64_t TransferAll(TTransfer Transfer, THandle Handle, TByte* Bytes, size_t Count) {
  size_t Done = 0;
  while (Done < Count) {
    const ssize_t Moved = Transfer(Handle, Bytes + Done, Count - Done);
    if (Moved < 0 && errno == EINTR)
      continue;
    if (Moved < 0)
      return -1;
    // Zero means end of file for a read, or a write that moved nothing; the short count is
    // returned as it stands.
    if (Moved == 0)
      break;
    Done += static_cast<size_t>(Moved);
  }
  return static_cast<int64_t>(Done);
}

} // namespace

TFileHandle& TFileHandle::operator=(TFileHandle&& Other) noexcept {
  // On self-move, Release first marks the handle invalid, so Reset takes it back without closing
  // it.
  Reset(Other.Release());
  return *this;
}

THandle TFileHandle::Release() {
  return std::exchange(FHandle, InvalidHandle);
}

void TFileHandle::Reset(THandle Handle) {
  // Resetting to the handle already held must not close it.
  if (FHandle != InvalidHandle && FHandle != Handle)
    close(FHandle);
  FHandle = Handle;
}

TFileHandle FileCreate(const std::string& Name, TFileShare Share) {
  const bool Exclusive = Share == TFileShare::Exclusive;
  // An exclusive creator truncates only once it holds the lock, so that a file another
  // holder has open is left whole.
  TFileHandle File(
      open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (Exclusive ? 0 : O_TRUNC), 0666));
  if (!File.Valid() || !Exclusive)
    return File;
  // If the lock fails, LockExclusive has already closed the file, so the invalid handle is
  // returned; a failed truncate also closes it.
  if (LockExclusive(File) && ftruncate(File.Get(), 0) != 0)
    File.Reset();
  return File;
}

TFileHandle FileOpen(const std::string& Name, TFileAccess Access, TFileShare Share) {
  TFileHandle File(open(Name.c_str(), OpenFlags(Access) | O_CLOEXEC));
  // A failed lock leaves File invalid, which the caller sees as a failed open.
  if (File.Valid() && Share == TFileShare::Exclusive)
    LockExclusive(File);
  return File;
}

int64_t FileSeek(THandle Handle, int64_t Offset, TSeekOrigin Origin) {
  const int Whence = Origin == TSeekOrigin::Begin     ? SEEK_SET
                     : Origin == TSeekOrigin::Current ? SEEK_CUR
                                                      : SEEK_END;
  return lseek(Handle, Offset, Whence);
}

int64_t FileRead(THandle Handle, void* Buffer, size_t Count) {
  return TransferAll(read, Handle, static_cast<uint8_t*>(Buffer), Count);
}

int64_t FileWrite(THandle Handle, const void* Buffer, size_t Count) {
  const int64_t Written = TransferAll(write, Handle, static_cast<const uint8_t*>(Buffer), Count);
  // A write that moves nothing more has found the disk full, and says so like any failure.
  if (Written >= 0 && static_cast<size_t>(Written) < Count) {
    errno = ENOSPC;
    return -1;
  }
  return Written;
}

int64_t FileSize(THandle Handle) {
  struct stat Status;
  if (fstat(Handle, &Status) != 0)
    return -1;
  return Status.st_size;
}

bool FileSetEnd(THandle Handle) {
  const off_t Position = lseek(Handle, 0, SEEK_CUR);
  return Position >= 0 && ftruncate(Handle, Position) == 0;
}

int64_t FileReadAt(THandle Handle, int64_t Offset, void* Buffer, size_t Count) {
  int64_t At = Offset;
  const auto Read = [&At](THandle File, uint8_t* Bytes, size_t Left) {
    const ssize_t Moved = pread(File, Bytes, Left, At);
    // pread does not move the file position, so the offset advances here, only by bytes actually
    // moved; an EINTR retry leaves it unchanged.
    At += Moved > 0 ? Moved : 0;
    return Moved;
  };
  return TransferAll(Read, Handle, static_cast<uint8_t*>(Buffer), Count);
}

int64_t FileWriteAt(THandle Handle, int64_t Offset, const void* Buffer, size_t Count) {
  int64_t At = Offset;
  const auto Write = [&At](THandle File, const uint8_t* Bytes, size_t Left) {
    const ssize_t Moved = pwrite(File, Bytes, Left, At);
    At += Moved > 0 ? Moved : 0;
    return Moved;
  };
  const int64_t Written = TransferAll(Write, Handle, static_cast<const uint8_t*>(Buffer), Count);
  if (Written >= 0 && static_cast<size_t>(Written) < Count) {
    errno = ENOSPC;
    return -1;
  }
  return Written;
}

bool FileReserve(THandle Handle, int64_t Offset, int64_t Length) {
  // The C library writes zeros itself where the file system cannot allocate.
  const int Error = posix_fallocate(Handle, Offset, Length);
  // posix_fallocate returns its error instead of setting errno; copying it lets callers read errno
  // as with the other functions.
  errno = Error;
  return Error == 0;
}

int WriteWholeFile(const std::string& Name, std::string_view Bytes) {
  TFileReplacement File(Name);
  if (File.Handle() == InvalidHandle)
    return errno;
  if (FileWrite(File.Handle(), Bytes.data(), Bytes.size()) != static_cast<int64_t>(Bytes.size()))
    return errno;
  return File.Commit();
}

TFileReplacement::TFileReplacement(const std::string& Name) : FName(Name) {
  // Other threads and processes may write the same name at once.
  static std::atomic<uint32_t> Writes{0};
  // For example "drives.ini.part1234-0": the process id and the counter keep concurrent writers
  // apart.
  FTemporary =
      Name + ".part" + std::to_string(getpid()) + "-" + std::to_string(Writes.fetch_add(1));
  FFile = FileCreate(FTemporary, TFileShare::Exclusive);
}

TFileReplacement::~TFileReplacement() {
  // Still valid only when Commit did not succeed, so only an uncommitted temporary is removed.
  if (FFile.Valid())
    unlink(FTemporary.c_str());
}

int TFileReplacement::Commit() {
  struct stat Old;
  // Keeps the old file's permission bits; otherwise the replacement has 0666 less the umask.
  if (stat(FName.c_str(), &Old) == 0)
    fchmod(FFile.Get(), Old.st_mode & 07777);
  // fsync before rename, so the data is on disk before the name points at it.
  if (fsync(FFile.Get()) != 0 || std::rename(FTemporary.c_str(), FName.c_str()) != 0)
    return errno;
  FFile.Reset();
  return 0;
}

int ReplaceFileStart(const std::string& Name, int64_t Length, std::string_view Start) {
  // The exclusive lock stays held until return, through the whole copy.
  const TFileHandle Old = FileOpen(Name, TFileAccess::ReadWrite, TFileShare::Exclusive);
  const int64_t Size = Old.Valid() ? FileSize(Old.Get()) : -1;
  if (Size < 0)
    return errno;
  if (Length < 0 || Length > Size)
    return EINVAL;
  // Same length: overwrite in place, with no copy. For example, a 44-byte Start with Length 44.
  if (static_cast<int64_t>(Start.size()) == Length)
    return FileWriteAt(Old.Get(), 0, Start.data(), Start.size()) == Length ? 0 : errno;
  TFileReplacement New(Name);
  if (New.Handle() == InvalidHandle ||
      FileWrite(New.Handle(), Start.data(), Start.size()) != static_cast<int64_t>(Start.size()))
    return errno;
  std::string Block(1 << 20, '\0');
  // Copies the tail from Length to the end in 1 MiB blocks. For example, Size 2 MiB + 10 with
  // Length 44 gives two full blocks, then 54 bytes.
  for (int64_t At = Length; At < Size;) {
    const auto Count = static_cast<size_t>(std::min<int64_t>(Size - At, Block.size()));
    if (FileReadAt(Old.Get(), At, Block.data(), Count) != static_cast<int64_t>(Count) ||
        FileWrite(New.Handle(), Block.data(), Count) != static_cast<int64_t>(Count))
      return errno != 0 ? errno : EIO;
    At += static_cast<int64_t>(Count);
  }
  return New.Commit();
}

std::string SysErrorMessage(int Error) {
  char Buffer[256];
  // glibc's strerror_r returns the text, which need not be in Buffer.
  return strerror_r(Error, Buffer, sizeof Buffer);
}

std::string WithReason(std::string Text, const std::string& Reason) {
  if (!Reason.empty())
    Text += " (" + Reason + ")";
  return Text;
}

std::string WithSystemReason(std::string Text, int Error) {
  return WithReason(std::move(Text), Error != 0 ? SysErrorMessage(Error) : std::string());
}

bool THandleStream::SetSize(int64_t NewSize) {
  // The position is moved to the new end, so the next write appends.
  return ftruncate(FHandle, NewSize) == 0 && Seek(NewSize, TSeekOrigin::Begin) == NewSize;
}

} // namespace platform
