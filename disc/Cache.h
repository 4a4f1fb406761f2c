#pragma once

#include <optional>
#include <string>
#include <string_view>

// Answers of the services kept on disk, so that a disc seen before needs no request: files
// under $XDG_CACHE_HOME/tavrune/ (else ~/.cache/tavrune/). A name is a relative path of
// letters, digits, '.', '-' and '_' between '/'; any other name is refused.
namespace disc {

// The cache's folder, without a trailing '/'; empty when there is no home folder.
std::string CacheFolder();
std::optional<std::string> ReadCache(std::string_view Name);
// Whole or not at all: the bytes go to a temporary file that is then renamed. False when the
// name is refused or the file cannot be written.
bool WriteCache(std::string_view Name, std::string_view Bytes);

} // namespace disc
