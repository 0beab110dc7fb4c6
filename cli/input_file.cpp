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
  const std::size_t unread = std::min(size, unreadEnd_ - unreadBegin_);
  std::memcpy(bytes, unread_ + unreadBegin_, unread);
  unreadBegin_ += unread;
  const std::ptrdiff_t got = Fill(bytes + unread, size - unread, [this](void* into, std::size_t n) {
    return ::read(fd_, into, n);
  });
  return got < 0 ? got : got + static_cast<std::ptrdiff_t>(unread);
}

std::ptrdiff_t InputFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  std::uint64_t at = offset;
  return Fill(static_cast<unsigned char*>(data), size, [this, &at](void* into, std::size_t n) {
    const ssize_t got = ::pread(fd_, into, n, static_cast<off_t>(at));
    if (got > 0) at += static_cast<std::uint64_t>(got);
    return got;
  });
}

template <typename ReadSome>
std::ptrdiff_t InputFile::Fill(unsigned char* bytes, std::size_t size, ReadSome readSome) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = readSome(bytes + done, size - done);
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
