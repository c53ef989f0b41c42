// The tools' system services over POSIX.
#include "platform/tool_services.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Names and arguments are bytes here, UTF-8 by convention.
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void UseUtf8Output() {}

std::string ProgramPath(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(argv0) : self.string();
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

struct ReadOnlyFile::State {
  int fd = -1;
  void* base = MAP_FAILED;
  std::size_t size = 0;
};

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) : state_(new State) {
  state_->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

ReadOnlyFile::~ReadOnlyFile() {
  Close();
  delete state_;
}

bool ReadOnlyFile::IsOpen() const { return state_->fd >= 0; }

std::span<const std::uint8_t> ReadOnlyFile::Map() {
  Unmap();
  struct stat info {};
  if (state_->fd < 0 || fstat(state_->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
    return {};
  const auto size = static_cast<std::size_t>(info.st_size);
  void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, state_->fd, 0);
  if (base == MAP_FAILED) return {};
  state_->base = base;
  state_->size = size;
  return {static_cast<const std::uint8_t*>(base), size};
}

void ReadOnlyFile::Unmap() {
  if (state_->base != MAP_FAILED) munmap(state_->base, state_->size);
  state_->base = MAP_FAILED;
  state_->size = 0;
}

std::size_t ReadOnlyFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = pread(state_->fd, buffer + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void ReadOnlyFile::Close() {
  Unmap();
  if (state_->fd >= 0) close(state_->fd);
  state_->fd = -1;
}

}  // namespace platform
