#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Work run in a child process on a file system of its own of Bytes bytes (a tmpfs mounted in
// the child's own user and mount namespaces), so that a write needing more room fails as on a
// full disk. Folder is where the file system is mounted, ending in '/'. The child's wait status
// (as waitpid gives it), or none where the system allows no such namespaces.
std::optional<int> RunOnSmallDisk(size_t Bytes,
                                  const std::function<int(const std::string& Folder)>& Work);
