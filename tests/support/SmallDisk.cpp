#include "tests/support/SmallDisk.h"

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace {

// The child's status when it could not make its file system.
constexpr int NoNamespace = 125;

bool WriteProcFile(const char* Name, const std::string& Text) {
  const int File = open((std::string("/proc/self/") + Name).c_str(), O_WRONLY | O_CLOEXEC);
  const bool Written =
      File >= 0 && write(File, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  if (File >= 0)
    close(File);
  return Written;
}

} // namespace

std::optional<int> RunOnSmallDisk(size_t Bytes,
                                  const std::function<int(const std::string& Folder)>& Work) {
  const TTempDir Mount;
  const pid_t Child = fork();
  if (Child < 0)
    return std::nullopt;
  if (Child == 0) {
    // A user namespace needs a process of one thread, which the forked child is. Our user is
    // its root, so that files can be made there.
    const std::string Options = "size=" + std::to_string(Bytes);
    const std::string UserMap = "0 " + std::to_string(getuid()) + " 1";
    const std::string GroupMap = "0 " + std::to_string(getgid()) + " 1";
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteProcFile("setgroups", "deny") ||
        !WriteProcFile("uid_map", UserMap) || !WriteProcFile("gid_map", GroupMap) ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tavrune-small-disk", Mount.Path().c_str(), "tmpfs", 0, Options.c_str()) != 0)
      _exit(NoNamespace);
    int Status = 1;
    try {
      Status = Work(Mount.Path());
    } catch (const std::exception&) {
      Status = 1;
    }
    // The parent's handlers (and its temporary folders' clean-up) are not the child's.
    _exit(Status);
  }
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == NoNamespace)
    return std::nullopt;
  return Status;
}
