#include "file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

namespace ovrel::internal {

Status ReadFileInto(const char* path, std::vector<unsigned char>& bytes, std::size_t& used) {
  used = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno(StatusCode::kOpenFailed);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return Status(StatusCode::kOpenFailed, error);
  }
  // Growing the buffer is the one step that may throw (std::bad_alloc); it
  // is a status here, since readers run on worker threads.
  const auto grow = [&bytes](std::size_t size) noexcept {
    try {
      bytes.resize(size);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  if (S_ISREG(info.st_mode) && bytes.size() < static_cast<std::uint64_t>(info.st_size) + 1 &&
      !grow(static_cast<std::size_t>(info.st_size) + 1)) {
    ::close(fd);  // read-only: nothing to lose
    return Status(StatusCode::kOutOfMemory);
  }
  for (;;) {
    if (used == bytes.size() && !grow(std::max<std::size_t>(2 * bytes.size(), 65536))) {
      ::close(fd);
      return Status(StatusCode::kOutOfMemory);
    }
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const Status status = Status::FromErrno(StatusCode::kReadError);
      ::close(fd);
      return status;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return Status();
}

Status ReadWholeFile(const char* path, std::vector<unsigned char>& bytes) {
  std::size_t used = 0;
  const Status status = ReadFileInto(path, bytes, used);
  bytes.resize(used);
  return status;
}

}  // namespace ovrel::internal
