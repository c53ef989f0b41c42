// The tools' system services over POSIX.
#include "platform/tool_services.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <new>

// Gives the tools files, child programs, scratch folders and large memory blocks through direct
// POSIX calls. A failed system call comes back as a value: an errno number, null, false or an
// empty result. Large blocks depend on one size rule that allocation and release both apply. A
// written file is opened by its constructor, filled in order or at offsets, then closed, while a
// read-only file is mapped whole or read piece by piece, its mapping lasting until it is unmapped,
// mapped again or closed.
extern char** environ;

namespace platform {

// stat follows symbolic links, so a link and its target, or two hard links, give the same device
// and inode pair.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Names and arguments are bytes here, UTF-8 by convention.
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void UseUtf8Output() {}

// The kernel's link names the running program whatever the caller put in argv0, which is used as
// it stands only when the link cannot be read.
std::string ProgramPath(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(argv0) : self.string();
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// A name without a slash is searched for in PATH. Blocks until the child ends; an exit status
// other than 0 and death by a signal both give false.
bool RunProgram(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  // The spawn call wants char* but leaves the strings unchanged; args must stay alive until it
  // returns.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// mkdtemp creates the folder and writes its unique name over the six X's, so pattern afterwards
// holds the real path. An empty path means failure; removing the folder is left to the caller.
std::filesystem::path MakeScratchFolder(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::string pattern = (temp / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

namespace {
constexpr std::size_t kHugePage = 2u << 20;

// The length mapped for a block of size bytes; 0 for one from the heap.
std::size_t MappedLength(std::size_t size) {
  // Rounds up to whole huge pages: 3 MiB gives 4 MiB, while one byte under 2 MiB gives 0. The mask
  // works because kHugePage is a power of two.
  return size >= kHugePage ? (size + kHugePage - 1) & ~(kHugePage - 1) : 0;
}
}  // namespace

// The block must go back through FreeLargeBlock with the same size, since nothing in it records
// which way it was obtained.
void* AllocateLargeBlock(std::size_t size) {
  const std::size_t length = MappedLength(size);
  if (length == 0) return ::operator new(size, std::nothrow);
  // Mapped with a huge page's worth to spare, then cut to start on a huge
  // page boundary, where the kernel can place huge pages.
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* const first = static_cast<std::uint8_t*>(raw);
  // For a length of 0x400000 and first at 0x300000, start becomes 0x400000. The 0x100000 bytes in
  // front and the 0x100000 left behind start + length are unmapped, leaving exactly length bytes.
  auto* const start = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(first) + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1});
  if (start != first) ::munmap(first, static_cast<std::size_t>(start - first));
  const std::size_t after = static_cast<std::size_t>(first + length + kHugePage - (start + length));
  if (after > 0) ::munmap(start + length, after);
  ::madvise(start, length, MADV_HUGEPAGE);  // a hint: without it, small pages
  return start;
}

// Rounds inwards, start up and end down, so the hint touches only huge pages wholly inside the
// range; a range containing none is left alone.
void PreferHugePages(void* data, std::size_t size) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t last = (begin + size) & ~std::uintptr_t{kHugePage - 1};
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Drops the contents of the pages wholly inside the range; private anonymous memory reads as zeros
// afterwards. With 4096-byte pages, 0x1800 to 0x3800 discards only 0x2000 to 0x3000, and the
// partial pages at both ends keep their bytes.
void DiscardPages(void* data, std::size_t size) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + size) & ~(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void FreeLargeBlock(void* block, std::size_t size) {
  if (block == nullptr) return;
  // Works out again from size whether the block was mapped and how long it is; a different size
  // could pick the wrong release call.
  if (const std::size_t length = MappedLength(size); length > 0)
    ::munmap(block, length);
  else
    ::operator delete(block);
}

WrittenFile::WrittenFile(const std::filesystem::path& path)
    : handle_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
  // Saved at once, because later calls may overwrite errno.
  if (handle_ < 0) openError_ = errno;
}

WrittenFile::~WrittenFile() {
  // An error from this close is lost; call Close first to learn of it.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// One write may take only part of the data, so the loop goes on with the rest. Returns 0 or an
// errno number.
int WrittenFile::Write(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error becomes EIO, otherwise the loop might never end.
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// pwrite leaves the file position alone, so a following Write continues where the last Write
// stopped.
int WrittenFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

// Replaces an existing file at to in one step; both paths must be on the same file system.
int RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int WrittenFile::Close() {
  const int fd = static_cast<int>(handle_);
  // Cleared before closing, so the destructor cannot close a descriptor number that may since have
  // been reused. A second Close gives EBADF.
  handle_ = -1;
  if (fd < 0) return EBADF;
  return ::close(fd) == 0 ? 0 : errno != 0 ? errno : EIO;
}

struct ReadOnlyFile::State {
  int fd = -1;
  // MAP_FAILED, not null, marks that nothing is mapped.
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
  // Spans from an earlier Map become invalid here.
  Unmap();
  struct stat info {};
  // mmap refuses a length of 0, so an empty file gives an empty span, just as a failure does.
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

// Returns the bytes read, fewer than count at the file's end or on an error: 20 bytes asked for at
// offset 90 of a 100-byte file give 10.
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

// Can be called repeatedly, as the destructor does after an explicit Close; spans from Map end
// with it.
void ReadOnlyFile::Close() {
  Unmap();
  if (state_->fd >= 0) close(state_->fd);
  state_->fd = -1;
}

}  // namespace platform
