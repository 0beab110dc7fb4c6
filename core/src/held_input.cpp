/*
 * Spools a source's chunks to a temporary file and plays them back in order. Arrived pulls chunks
 * into the store and advances held_; Next then reads from given_ up to held_ and afterwards passes
 * the source's own chunks through. Arrived calls must precede the first Next that delivers held
 * bytes, since only that one flushes the store.
 */
#include "held_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ovrel::internal {

HeldInput::~HeldInput() {
  if (fd_ >= 0) ::close(fd_);
}

Status HeldInput::Write(std::span<const unsigned char> data) {
  if (fd_ < 0) {
    if (Status status = Open(); !status.ok()) return status;
  }
  while (!data.empty()) {
    // A full buffer is written only once more data comes, so the tail stays in memory until Flush.
    if (fill_ == kStreamChunkBytes) {
      if (Status status = Flush(); !status.ok()) return status;
    }
    const std::size_t count = std::min(data.size(), kStreamChunkBytes - fill_);
    std::memcpy(pending_.get() + fill_, data.data(), count);
    fill_ += count;
    data = data.subspan(count);
  }
  return Status();
}

Status HeldInput::Flush() {
  const unsigned char* data = pending_.get();
  std::size_t size = fill_;
  fill_ = 0;
  while (size != 0) {
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so ENOSPC is reported instead.
    if (done <= 0) return Status(StatusCode::kHoldFailed, done == 0 ? ENOSPC : errno);
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return Status();
}

Status HeldInput::ReadAt(std::uint64_t offset, unsigned char* data, std::size_t size) {
  while (size != 0) {
    const ssize_t got = ::pread(fd_, data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Status(StatusCode::kHoldFailed, got == 0 ? EIO : errno);
    data += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return Status();
}

Status HeldInput::Open() {
  const char* env = std::getenv("TMPDIR");
  const std::string folder = env != nullptr && *env != '\0' ? env : "/tmp";
  // Where the file system lacks O_TMPFILE, a named file is made and unlinked at once; the open
  // descriptor keeps its data.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::string path = folder + "/ovrel-held-XXXXXX";
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(path.c_str());
  }
  if (fd_ < 0) return Status::FromErrno(StatusCode::kHoldFailed);
  pending_.reset(new unsigned char[kStreamChunkBytes]);
  return Status();
}

Status HeldBackPositions::Arrived(std::uint64_t bytes) {
  // With full chunks of size C and bytes = 3C, this stops at 2C held; bytes <= C takes nothing.
  while (!drained_ && held_ + kStreamChunkBytes < bytes) {
    std::span<const unsigned char> chunk;
    if (Status status = source_.Next(chunk); !status.ok()) return status;
    if (chunk.empty()) {
      drained_ = true;
      break;
    }
    if (Status status = store_.Write(chunk); !status.ok()) return status;
    held_ += chunk.size();
  }
  return Status();
}

Status HeldBackPositions::Next(std::span<const unsigned char>& chunk) {
  chunk = {};
  if (given_ == 0 && held_ != 0) {
    if (Status status = store_.Flush(); !status.ok()) return status;
  }
  if (given_ < held_) {
    // Pieces are cut anew at kStreamChunkBytes, whatever the source's chunk sizes were; the last
    // may be shorter.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamChunkBytes, held_ - given_));
    if (!back_) back_.reset(new unsigned char[kStreamChunkBytes]);
    if (Status status = store_.ReadAt(given_, back_.get(), size); !status.ok()) return status;
    given_ += size;
    // The span points into back_, which the next read overwrites.
    chunk = {back_.get(), size};
    return Status();
  }
  // Once drained, an empty chunk marks the end without asking the source again.
  return drained_ ? Status() : source_.Next(chunk);
}

}  // namespace ovrel::internal
