// Programs started on the host, as the stub starts its set-up program on
// Windows: detached, in the folder given, reaped in the background.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/host_dialogs.h"

extern char** environ;

namespace platform::host {
namespace {

// Splits a command line into words: blanks separate them, double quotes
// group blanks into a word and are dropped, backslashes are plain characters.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < line.size() && (quoted || !blank(line[i])); ++i) {
      if (line[i] == '"')
        quoted = !quoted;
      else
        word += line[i];
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string HostPath(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

// Waits for the child on a thread of its own, so it leaves no zombie and
// nothing of the process's signal handling changes.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: the child stays a zombie until we exit.
  }
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
#define TAVO_HAVE_SPAWN_CHDIR 1
#endif

// Waits for the child; its exit status as Windows would report an exit code.
std::uint32_t WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status)) : 0xC000013Au;
}

bool Spawn(const std::string& program, std::vector<std::string>& words,
           const std::optional<std::string>& directory, std::uint32_t* exitCode) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
#ifdef TAVO_HAVE_SPAWN_CHDIR
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  if (directory && ::posix_spawn_file_actions_addchdir_np(&actions, directory->c_str()) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // The child starts with no signal blocked, whatever this thread blocks.
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
#else
  // The child reports a failed chdir or exec through a pipe that closes
  // itself on a successful exec.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (pid == 0) {
    ::close(report[0]);
    if (!directory || ::chdir(directory->c_str()) == 0)
      ::execve(program.c_str(), argv.data(), environ);
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int childError = 0;
  ssize_t n;
  while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
#endif
  if (exitCode != nullptr)
    *exitCode = WaitFor(pid);
  else
    ReapLater(pid);
  return true;
}

}  // namespace

bool SpawnProgram(const char* commandLine, const char* folder, std::uint32_t* exitCode) {
  if (commandLine == nullptr) return false;
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty() || words[0].empty()) return false;
  std::string program = HostPath(words[0]);
  // A relative program name is found from our folder, not the child's.
  if (program.front() != '/') {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return false;
    program = std::string(cwd.data()) + "/" + program;
  }
  words[0] = program;
  // Windows runs any program file it is given; files written here carry no
  // execute permission, so the named program gets it for its owner.
  struct stat info;
  if (::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) == 0)
    ::chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR);
  std::optional<std::string> directory;
  if (folder != nullptr) directory = HostPath(folder);
  return Spawn(program, words, directory, exitCode);
}

}  // namespace platform::host
