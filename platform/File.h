#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Files on POSIX descriptors, in place of the Windows file handle interface.
namespace platform {

using THandle = int;
inline constexpr THandle InvalidHandle = -1;

// Owns a descriptor and closes it.
class TFileHandle {
public:
  TFileHandle() = default;
  explicit TFileHandle(THandle Handle) : FHandle(Handle) {}
  ~TFileHandle() { Reset(); }
  TFileHandle(TFileHandle&& Other) noexcept : FHandle(Other.Release()) {}
  TFileHandle& operator=(TFileHandle&& Other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  THandle Get() const { return FHandle; }
  bool Valid() const { return FHandle != InvalidHandle; }
  THandle Release();
  void Reset(THandle Handle = InvalidHandle);

private:
  THandle FHandle = InvalidHandle;
};

enum class TFileAccess { Read, Write, ReadWrite };
// What other openers may do while we hold the file. Enforced among cooperating openers with
// advisory locks: Exclusive takes an exclusive lock and fails when another holds one.
enum class TFileShare { Exclusive, Read, Write, ReadWrite };

// Creates the file (or truncates an existing one) for reading and writing. Invalid on failure,
// with errno set.
TFileHandle FileCreate(const std::string& Name, TFileShare Share);
// Opens an existing file. Invalid on failure, with errno set.
TFileHandle FileOpen(const std::string& Name, TFileAccess Access, TFileShare Share);

enum class TSeekOrigin { Begin, Current, End };

// The primitives on a handle. Each returns -1 (or false) on failure with errno set. Read and
// Write retry interrupted and partial transfers: a short read means the end of the file, and
// Write either writes everything or fails (ENOSPC when the system stops taking bytes).
int64_t FileSeek(THandle Handle, int64_t Offset, TSeekOrigin Origin);
int64_t FileRead(THandle Handle, void* Buffer, size_t Count);
int64_t FileWrite(THandle Handle, const void* Buffer, size_t Count);
int64_t FileSize(THandle Handle);
// Cuts the file at the current position (or lengthens it with zeros up to it).
bool FileSetEnd(THandle Handle);
// As FileRead and FileWrite, at Offset and without moving the position.
int64_t FileReadAt(THandle Handle, int64_t Offset, void* Buffer, size_t Count);
int64_t FileWriteAt(THandle Handle, int64_t Offset, const void* Buffer, size_t Count);
// Gives the file room on its disk up to Offset + Length, lengthening it with zeros as needed,
// so that writes there cannot fail for want of space (ENOSPC when the disk has none).
bool FileReserve(THandle Handle, int64_t Offset, int64_t Length);

// Writes Bytes as the whole file Name, or leaves Name as it was: the bytes go to a temporary file
// beside it that is then renamed, so a reader never sees a part. 0, or the error number.
int WriteWholeFile(const std::string& Name, std::string_view Bytes);

// A new content for the file Name, written into a temporary file beside it that Commit renames
// over Name (with Name's permissions, when it exists); dropped unless committed, so that Name
// is either as it was or whole.
class TFileReplacement {
public:
  explicit TFileReplacement(const std::string& Name);
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // Invalid when the temporary file could not be made; errno tells why.
  THandle Handle() const { return FFile.Get(); }
  // 0, or the error number.
  int Commit();

private:
  std::string FName;
  std::string FTemporary;
  TFileHandle FFile;
};

// Puts Start in place of the first Length bytes of the file Name, keeping the rest: in place
// when both are as long, else through a TFileReplacement. 0, or the error number, the file
// then as it was (or, in place, with the bytes written so far).
int ReplaceFileStart(const std::string& Name, int64_t Length, std::string_view Start);

// The system's message for an error number ("No such file or directory").
std::string SysErrorMessage(int Error);
// Text followed by Reason in brackets, "Failed to encode data. (File too large)"; Text alone when
// Reason is empty.
std::string WithReason(std::string Text, const std::string& Reason);
// Text followed by the system's reason in brackets, "Cannot create file (Permission denied)";
// Text alone when Error is 0.
std::string WithSystemReason(std::string Text, int Error);

// A stream over a handle it does not own: read, write, seek, size.
class THandleStream {
public:
  explicit THandleStream(THandle Handle) : FHandle(Handle) {}
  virtual ~THandleStream() = default;
  THandleStream(const THandleStream&) = delete;
  THandleStream& operator=(const THandleStream&) = delete;

  THandle Handle() const { return FHandle; }
  int64_t Read(void* Buffer, size_t Count) { return FileRead(FHandle, Buffer, Count); }
  int64_t Write(const void* Buffer, size_t Count) { return FileWrite(FHandle, Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) { return FileSeek(FHandle, Offset, Origin); }
  int64_t Position() { return FileSeek(FHandle, 0, TSeekOrigin::Current); }
  int64_t Size() { return FileSize(FHandle); }
  // Sets the size of the file, leaving the position at the new end.
  bool SetSize(int64_t NewSize);

protected:
  THandle FHandle;
};

} // namespace platform
