// What the packer and tavopack need of the system beyond the stub's calls:
// which file a path leads to, the command line and the program's own path
// in UTF-8, the terminal, large buffers, a payload file read in place and an
// output file written in large pieces. Texts are UTF-8 on every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// A file or folder by identity: two paths that lead to one file (through
// links, say) give equal identities.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of what path leads to, links followed; nullopt when it cannot
// be looked at.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// The program's arguments in UTF-8, its own name first, from what main was
// given; where the system keeps the command line in another form (Windows'
// wide command line), from there, so that no character is lost.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Lets standard output and error show UTF-8 texts as they are written.
void UseUtf8Output();

// This program's own file; argv0 when the system does not say.
std::string ProgramPath(const char* argv0);

bool StderrIsTerminal();

// Runs a program looked up on the PATH with its arguments, no shell in
// between, its output going to ours; true when it exits with 0.
bool RunProgram(const std::vector<std::string>& args);
// A new folder of this user's only, below the temporary folder, its name
// starting with prefix; an empty path when none can be made.
std::filesystem::path MakeScratchFolder(const std::string& prefix);

// A block of size bytes, not cleared, or null when the system cannot give
// that much. A large one is placed where the system can back it with huge
// pages, where it offers them: the first touch of each small page is what a
// fresh buffer costs most. FreeLargeBlock takes the size it was made with.
void* AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(void* block, std::size_t size);

// Asks the system to back the huge-page-aligned parts of [data, data + size)
// with huge pages when they are first touched, where it offers them; a hint
// only, for a big buffer that is about to be filled.
void PreferHugePages(void* data, std::size_t size);

// Hands the whole pages inside [data, data + size) of a writable block back
// to the system: the program reads them no more, and a later touch would
// find zeros. Where the system has no such call for heap blocks, nothing
// happens.
void DiscardPages(void* data, std::size_t size);

// Puts the file from in the place of to, replacing any file there, in one
// step; the error number of a failure, 0 when it went.
int RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// A file created (or truncated) for writing, the bytes going to the system
// in the pieces given, without a buffer of its own. Failures are the C
// library's error numbers, for std::strerror.
class WrittenFile {
 public:
  explicit WrittenFile(const std::filesystem::path& path);
  ~WrittenFile();
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;

  // 0 when open, else why it could not be opened.
  int OpenError() const { return openError_; }
  // Writes every byte; the error number of a failure, 0 when all went.
  int Write(const std::uint8_t* data, std::size_t size);
  // Writes every byte at offset, over what is there, and leaves the next
  // Write where it would have gone.
  int WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  // Closes the file; the error number of a failure, 0 when it closed well.
  int Close();

 private:
  std::intptr_t handle_;
  int openError_ = 0;
};

// A file opened for reading in place: mapped into memory whole, or read at
// any offset.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool IsOpen() const;
  // The whole file, mapped read-only; empty when it cannot be mapped (not a
  // regular file, an empty one, a pipe). Valid until Unmap.
  std::span<const std::uint8_t> Map();
  void Unmap();
  // Reads up to count bytes from offset; fewer only at the file's end or on
  // a failure.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count);
  void Close();

 private:
  struct State;
  State* state_;
};

}  // namespace platform
