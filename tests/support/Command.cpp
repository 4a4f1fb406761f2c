/*
 * Runs shell commands for the tests and starts the program under test. RunCommand reads a
 * command's standard output through popen and keeps its wait status, and CheckedOutput turns a
 * nonzero status into a googletest failure. ShellQuoted makes the words the other helpers splice
 * into command lines. RunSelfAsNobody reruns this binary under setpriv, and StartProgram spawns a
 * program through env.
 */
#include "tests/support/Command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// Deleter that closes the pipe on any early return.
struct TPipeCloser {
  void operator()(FILE* Pipe) const { pclose(Pipe); }
};

} // namespace

TCommandResult RunCommand(const std::string& Command) {
  TCommandResult Result;
  std::unique_ptr<FILE, TPipeCloser> Pipe(popen(Command.c_str(), "r"));
  if (!Pipe)
    return Result;
  char Buffer[65536];
  while (const size_t Count = std::fread(Buffer, 1, sizeof Buffer, Pipe.get()))
    Result.Output.append(Buffer, Count);
  // Releases the pointer first so pclose runs once, here, and its wait status is kept; if popen
  // failed, Status stays -1.
  Result.Status = pclose(Pipe.release());
  return Result;
}

// Uses EXPECT, not ASSERT, so the test goes on and still gets the output when the command failed.
std::string CheckedOutput(const std::string& Command) {
  const TCommandResult Result = RunCommand(Command);
  EXPECT_EQ(Result.Status, 0) << Command << "\n" << Result.Output;
  return Result.Output;
}

// Wraps the text in single quotes and turns each quote into '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& Text) {
  std::string Quoted = "'";
  for (const char C : Text)
    Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

std::string FlacToRawCommand(const std::string& File) {
  return "flac -s -d -c --force-raw-format --endian=little --sign=signed " + ShellQuoted(File);
}

std::optional<TCommandResult> RunSelfAsNobody(const std::string& Filter) {
  const std::string AsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string Program = std::filesystem::read_symlink("/proc/self/exe");
  // Switching users needs root, and nobody must be able to execute the binary, which test -x
  // checks as nobody.
  if (geteuid() != 0 || RunCommand(AsNobody + "test -x " + ShellQuoted(Program)).Status != 0)
    return std::nullopt;
  return RunCommand(AsNobody + ShellQuoted(Program) +
                    " --gtest_also_run_disabled_tests --gtest_filter=" + ShellQuoted(Filter) +
                    " 2>&1");
}

pid_t StartProgram(const std::string& Program, const std::string& Display, const std::string& Home,
                   const std::string& Log, const std::vector<std::string>& Environment) {
  const std::string Folder = Home.ends_with('/') ? Home : Home + "/";
  std::vector<std::string> Arguments = {
      "env", "-u", "QT_QPA_PLATFORM", "-u", "TAVRUNE_LIBRARY_PATH", "-u", "TAVRUNE_DEMO_DISC",
      "DISPLAY=" + Display, "HOME=" + Folder, "XDG_CONFIG_HOME=" + Folder + "config",
      "SDL_AUDIODRIVER=dummy",
      // In a sanitised tree: libxkbcommon-x11 hands strndup a buffer without a terminator,
      // which is allowed but not under the strict string checks of our own tests.
      "ASAN_OPTIONS=" +
          std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
          ":strict_string_checks=0",
      // In a sanitised tree: libdbus, which Qt's platform layer loads, leaves a buffer behind
      // when the program ends without a session bus.
      "LSAN_OPTIONS=print_suppressions=0:suppressions=" + Folder + "lsan.supp"};
  Arguments.insert(Arguments.end(), Environment.begin(), Environment.end());
  Arguments.push_back(Program);
  // Written before the spawn, so the file named in LSAN_OPTIONS exists when the child starts.
  std::ofstream(Folder + "lsan.supp") << "leak:libdbus-1.so\n";
  std::vector<char*> Argv;
  // Argv points into the strings of Arguments, which must stay alive until posix_spawnp returns.
  for (std::string& Argument : Arguments)
    Argv.push_back(Argument.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The child's descriptor 2 is opened on Log, truncated, with mode 0600.
  posix_spawn_file_actions_addopen(&Actions, 2, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t Pid = 0;
  const int Spawned = posix_spawnp(&Pid, "env", &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  return Spawned == 0 ? Pid : -1;
}
