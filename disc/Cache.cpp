#include "disc/Cache.h"

#include "platform/File.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace disc {
namespace {

bool SafeName(std::string_view Name) {
  if (Name.empty() || Name.front() == '/' || Name.back() == '/' ||
      Name.find("//") != std::string_view::npos)
    return false;
  const auto Allowed = [](char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' ||
           C == '-' || C == '_' || C == '/';
  };
  if (!std::all_of(Name.begin(), Name.end(), Allowed))
    return false;
  // No part may be "." or "..": a name stays inside the folder.
  for (size_t Start = 0; Start <= Name.size();) {
    const size_t End = std::min(Name.find('/', Start), Name.size());
    const std::string_view Part = Name.substr(Start, End - Start);
    if (Part == "." || Part == "..")
      return false;
    Start = End + 1;
  }
  return true;
}

// An absolute folder from the environment, without a trailing '/'; empty otherwise.
std::string AbsoluteFolder(const char* Variable) {
  const char* Value = std::getenv(Variable);
  std::string Folder = Value && *Value == '/' ? Value : "";
  while (Folder.size() > 1 && Folder.back() == '/')
    Folder.pop_back();
  return Folder;
}

} // namespace

std::string CacheFolder() {
  if (const std::string Cache = AbsoluteFolder("XDG_CACHE_HOME"); !Cache.empty())
    return Cache + "/tavrune";
  if (const std::string Home = AbsoluteFolder("HOME"); !Home.empty())
    return Home + "/.cache/tavrune";
  return {};
}

std::optional<std::string> ReadCache(std::string_view Name) {
  const std::string Folder = CacheFolder();
  if (Folder.empty() || !SafeName(Name))
    return std::nullopt;
  const platform::TFileHandle File = platform::FileOpen(
      Folder + "/" + std::string(Name), platform::TFileAccess::Read, platform::TFileShare::Read);
  const int64_t Size = File.Valid() ? platform::FileSize(File.Get()) : -1;
  if (Size < 0)
    return std::nullopt;
  std::string Bytes(static_cast<size_t>(Size), '\0');
  if (platform::FileRead(File.Get(), Bytes.data(), Bytes.size()) != Size)
    return std::nullopt;
  return Bytes;
}

bool WriteCache(std::string_view Name, std::string_view Bytes) {
  const std::string Folder = CacheFolder();
  if (Folder.empty() || !SafeName(Name))
    return false;
  const std::filesystem::path Path = Folder + "/" + std::string(Name);
  std::error_code Error;
  std::filesystem::create_directories(Path.parent_path(), Error);
  if (Error)
    return false;
  return platform::WriteWholeFile(Path.string(), Bytes) == 0;
}

} // namespace disc
