// An input read front to back with plain read(2) calls into the caller's
// buffer: no buffering of its own, so memory use is the caller's buffer alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io_error.h"

namespace ovrel::cli {

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // False when `path` cannot be opened or is a directory; error() says why.
  bool Open(const char* path);

  // Reads `size` bytes into `data`, fewer only at the end of the file.
  // Returns the number read, or -1 on a read error (error() says why).
  std::ptrdiff_t Read(void* data, std::size_t size);
  // Hands `size` bytes (at most kMaxUnread) back: the next Read returns them
  // first. For bytes read ahead while telling the format.
  void Unread(const void* data, std::size_t size);
  static constexpr std::size_t kMaxUnread = 32;
  // Reads up to `size` bytes at `offset` without moving the read position
  // (regular files only). Returns the number read or -1.
  std::ptrdiff_t ReadAt(std::uint64_t offset, void* data, std::size_t size);

  // A regular file's size is known before reading; a pipe's is not.
  bool isRegular() const noexcept { return regular_; }
  // Size in bytes of a regular file, else 0.
  std::uint64_t size() const noexcept { return size_; }
  // Device and inode, for telling whether an output is this very file.
  std::uint64_t device() const noexcept { return device_; }
  std::uint64_t inode() const noexcept { return inode_; }
  const IoError& error() const noexcept { return error_; }

 private:
  // Calls readSome(into, n) (a read(2)-like call) until `size` bytes are in,
  // the file ends or it fails; EINTR is retried. -1 on failure (error() says why).
  template <typename ReadSome>
  std::ptrdiff_t Fill(unsigned char* bytes, std::size_t size, ReadSome readSome);

  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  IoError error_;
  unsigned char unread_[kMaxUnread];
  std::size_t unreadBegin_ = 0;
  std::size_t unreadEnd_ = 0;
};

}  // namespace ovrel::cli
