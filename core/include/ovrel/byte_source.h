// Where the format readers take their bytes from: a file, a pipe, or memory.
//
// Readers ask for bytes by offset. A regular file and memory answer any
// offset; a pipe only the next bytes in order, plus its first kHeadBytes again
// (so that a format can be told from them and the header then be read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ovrel/status.h"

namespace ovrel {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to into.size() bytes starting at `offset` into `into`; `got`
  // receives how many, fewer only where the data ends. kReadError (with errno)
  // on a failure of the system, kNotSeekable for an offset a pipe cannot serve.
  virtual Status ReadAt(std::uint64_t offset, std::span<unsigned char> into, std::size_t& got) = 0;
  // The total size when it is known before reading (a regular file, memory).
  virtual std::optional<std::uint64_t> size() const noexcept = 0;
  // True when ReadAt may be called from several threads at once, each for its
  // own range, and answers any offset (a regular file read with pread,
  // memory); it must not throw then. Readers fetch a long run from such a
  // source in several shares in parallel. False (the default: a pipe, or a
  // source that keeps state between reads): one thread reads, in order.
  virtual bool readsInParallel() const noexcept { return false; }
};

// Bytes in memory, borrowed for the source's lifetime.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const unsigned char> bytes) noexcept : bytes_(bytes) {}
  Status ReadAt(std::uint64_t offset, std::span<unsigned char> into, std::size_t& got) override;
  std::optional<std::uint64_t> size() const noexcept override { return bytes_.size(); }
  bool readsInParallel() const noexcept override { return true; }

 private:
  std::span<const unsigned char> bytes_;
};

// A file opened for reading with plain read(2)/pread(2) into the caller's
// buffer: no buffering of its own beyond the first kHeadBytes of a pipe.
class FileSource final : public ByteSource {
 public:
  static constexpr std::size_t kHeadBytes = 32;

  FileSource() = default;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  // kOpenFailed (errno set) when `path` cannot be opened or names a folder.
  // "-" is standard input (which stays open after this source is gone); a
  // regular file there is read from the position it was left at.
  Status Open(const char* path);
  Status ReadAt(std::uint64_t offset, std::span<unsigned char> into, std::size_t& got) override;
  std::optional<std::uint64_t> size() const noexcept override;
  // A regular file, read with pread(2): true; a pipe: false.
  bool readsInParallel() const noexcept override;

  // A regular file's size is known before reading; a pipe's is not.
  bool isRegular() const noexcept { return regular_; }
  // Device and inode, for telling whether an output is this very file.
  std::uint64_t device() const noexcept { return device_; }
  std::uint64_t inode() const noexcept { return inode_; }
  // The open descriptor, -1 before Open.
  int descriptor() const noexcept { return fd_; }

 private:
  // Reads exactly what is there into bytes[0, size) from the stream position
  // (pipe) or `offset` (regular file); EINTR is retried.
  Status Fill(std::uint64_t offset, unsigned char* bytes, std::size_t size, std::size_t& got);

  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  // Where the input starts in a regular file: 0 but for a standard input
  // that a script has already read in part (`{ head -c 8; ovrel-convert -; } < f`).
  std::uint64_t base_ = 0;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  // A pipe: the offset of the next byte, and its first bytes kept for re-reading.
  std::uint64_t next_ = 0;
  unsigned char head_[kHeadBytes] = {};
  std::size_t headSize_ = 0;
};

}  // namespace ovrel
