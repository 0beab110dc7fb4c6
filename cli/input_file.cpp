#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ovrel::cli {

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const char* path) {
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = {"open", errno};
    return false;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error_ = {"open", errno};
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error_ = {"open", EISDIR};
    return false;
  }
  regular_ = S_ISREG(info.st_mode);
  size_ = regular_ ? static_cast<std::uint64_t>(info.st_size) : 0;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  if (regular_) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

void InputFile::Unread(const void* data, std::size_t size) {
  std::memcpy(unread_, data, std::min(size, kMaxUnread));
  unreadBegin_ = 0;
  unreadEnd_ = std::min(size, kMaxUnread);
}

std::ptrdiff_t InputFile::Read(void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  std::size_t done = std::min(size, unreadEnd_ - unreadBegin_);
  std::memcpy(bytes, unread_ + unreadBegin_, done);
  unreadBegin_ += done;
  while (done < size) {
    const ssize_t got = ::read(fd_, bytes + done, size - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = {"read", errno};
      return -1;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t InputFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = {"read", errno};
      return -1;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(done);
}

}  // namespace ovrel::cli
