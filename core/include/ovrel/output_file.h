// A file written all or nothing.
//
// A regular file or a missing name is written as a new, unnamed file in the
// same folder (O_TMPFILE) and given the target's name by Commit. A new target
// is linked to its name directly; a replacement is linked to a temporary name
// and renamed over the target, two system calls in a row with every signal
// held, so only a SIGKILL (or a crash) can fall between them. Where the file
// system has no unnamed files (or /proc is missing for an ordinary user), the
// file is written under a temporary name from the start, and
// RemoveTemporariesOnSignals removes it when the process is stopped by SIGINT,
// SIGTERM or SIGHUP. Until Commit, and for ever after any failure before the
// file takes the target's name, the target keeps what it held.
//
// Temporary names say which process wrote them:
// ".ovrel-PID-START-HOST-RANDOM.tmp" (PID, its start time in clock ticks after
// boot, a hash of the boot, the PID namespace and the time namespace, 6 random characters; at most
// 59 bytes). What a SIGKILL can leave is such a file: a complete copy when it
// fell between the two calls above, the part written so far on a file system
// without unnamed files. The next Open in that folder by a process of the same
// user on the same system (same boot, same PID and time namespaces) removes it, once
// per folder and process: a regular file of that user whose name has exactly
// this pattern and whose writer has ended (its PID is gone, or is another
// process that started at another time, or has ended and was not collected).
// Files of other users, of other systems sharing the folder (a network file
// system), of an earlier boot, or whose writer /proc does not show are left.
//
// Commit first flushes the file to the disk (fsync), then names it, then
// flushes the folder, so the replacement also survives a crash or power loss
// whole or not at all (OutputOptions::sync turns both off for scratch output).
// A replacement needs room for the old and the new file at once. A failure
// after the file took its name (the folder's flush, or closing an unnamed
// file) leaves the new file in place and says so: kOutputFolderNotSynced,
// kOutputLateCloseFailed (Status::committed()).
//
// An existing target must be writable (it is opened write-only, without
// truncation, first). The new file gets its permission bits, and its owner and
// group where the system allows (set-user/group-ID bits are dropped when the
// owner or group could not be kept). A target with more than one hard link is
// detached from the other names (detachesHardLinks() tells). A symbolic link
// is followed: the file it points to is replaced, the link stays.
// A writable file in a folder that takes no new file is refused: it could only
// be rewritten in place, and a failure part way would then leave a partial file.
//
// A path that names one of the process's open descriptors (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) is written through that descriptor, at its
// offset, whatever it leads to (a regular file opened with >>, a pipe, a
// socket); nothing is replaced then. Any other target that is not a regular
// file (a character device, a FIFO) is written directly.
//
// Every I/O result passes through Check(), which keeps the first failure.
// A program that writes through OutputFile ignores SIGPIPE and SIGXFSZ, so that
// a reader leaving early shows as a failed write (EPIPE) and a file-size limit
// as EFBIG, instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ovrel/status.h"

namespace ovrel {

struct OutputOptions {
  // false: an existing regular file is not replaced; Open refuses it and
  // Commit fails with EEXIST when one appeared meanwhile (of two writers of the
  // same new name exactly one succeeds).
  bool replace = true;
  // Flush the file before naming it and the folder after (fsync).
  bool sync = true;
  // false: always a named temporary file, as on a file system without
  // unnamed files.
  bool unnamedTemporary = true;
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Abandons an uncommitted file: the temporary file is removed.
  ~OutputFile();

  // Opens `path` as above. On failure (nothing is created then):
  // kOutputOpenFailed, kCreateFailed or kChmodFailed with errno, or
  // kOutputExists for an existing file that may not be replaced.
  Status Open(const char* path, const OutputOptions& options = {});
  // Writes to an already open stream (for example stdout), which stays open.
  // `name` is what the caller's messages call it; nothing here shows it.
  void Adopt(std::FILE* stream, const char* name);

  // Appends `size` bytes. kWriteFailed, or the first earlier failure. May be
  // called from another thread than Open and Commit, never at the same time.
  Status Write(const void* data, std::size_t size);
  // Overwrites `size` bytes at `offset` of what was written so far (a file
  // whose format puts an index before the data it indexes, such as an EXR's
  // line offsets). Only for a file that Commit names (a regular target or a
  // new one); anything written directly (a device, a FIFO, an adopted
  // stream) is kWriteFailed with ESPIPE. kWriteFailed, or the first earlier
  // failure; the same threading as Write.
  Status WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Flushes (to the disk unless OutputOptions::sync is off) and closes, then
  // gives the new file the target's name and flushes the folder. The first
  // failure of the whole file, if any (kOutputExists when a file of that name
  // appeared and may not be replaced); the temporary file is then removed and
  // the target keeps what it held. Only kOutputFolderNotSynced and
  // kOutputLateCloseFailed come after the target took the new file.
  Status Commit();
  // Closes and removes the temporary file. Safe to call at any time.
  void Abort();

  // The first half of Commit, for files that take their names together:
  // flushes (to the disk unless OutputOptions::sync is off) and closes the
  // new file under a temporary name beside the target (removed on SIGINT,
  // SIGTERM and SIGHUP as above); the target keeps what it held. Holds no
  // descriptor afterwards, so thousands of files may wait. The first failure
  // of the file, which is then removed. A target written directly (a device,
  // a descriptor's name) is only closed here. Commit or CommitTogether
  // names a staged file; Abort or the destructor removes it.
  Status Stage();
  // Gives staged files their targets' names, in order, with every signal
  // held, then flushes their folders. A target that is replaced is kept
  // under a temporary name (a hard link) until every file has its name:
  // when naming file i fails (kOutputExists, kRenameFailed), files 0..i-1
  // give their names back (a replaced target gets its old file again, a new
  // name goes), so the targets hold what they held before; `failed` is then
  // i. On success `failed` is files.size() and `replaced` counts the files
  // that replaced one of the same name (the rest took a free name). Where a
  // replaced file cannot be kept (a file system without hard links) it
  // cannot come back either. Only kOutputFolderNotSynced comes after every
  // file has its name.
  static Status CommitTogether(OutputFile* const* files, std::size_t count, std::size_t& failed,
                               std::size_t& replaced);

  // True after Open when the replaced file has other hard links: they keep
  // the old content, the target's name gets the new file.
  bool detachesHardLinks() const noexcept { return detachesLinks_; }
  // The named temporary file's path while one exists, else "" (also while an
  // unnamed file is written).
  const std::string& temporaryPath() const noexcept { return tempPath_; }

 private:
  // Keep the first failure (errno, or `error`, as its reason); false once
  // anything failed.
  bool Check(bool ok, StatusCode code);
  bool Fail(int error, StatusCode code);
  // Keeps kOutputExists; false.
  bool Exists();
  bool OpenTarget(const char* path, const OutputOptions& options);
  bool OpenReplaceable(const std::string& target, bool exists);
  bool CreateNamed(int mode);
  bool Name(StatusCode code);
  bool LinkTemporary(StatusCode code);
  bool ReopenFolder();
  Status Finish();
  void ForgetTemporary();

  int fd_ = -1;                 // owned descriptor, or -1
  std::FILE* stream_ = nullptr;  // adopted stream, or null
  int folder_ = -1;             // the target's folder while a new file is made
  bool unnamed_ = false;        // fd_ is an O_TMPFILE file
  bool replaceable_ = false;    // fd_ is a new file that Commit names
  bool staged_ = false;         // closed under tempName_, folder_ closed
  OutputOptions options_;
  std::string targetName_;      // name inside folder_
  std::string folderPath_;      // absolute path of folder_, for signal-time removal
  std::string tempName_;        // named temporary file inside folder_
  std::string tempPath_;
  int slot_ = -1;               // registration for signal-time removal
  bool detachesLinks_ = false;
  Status status_;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP (once; a signal ignored at
// start stays ignored) that remove every named temporary file of this process
// and then end it by the signal, as it would have ended without the handler.
void RemoveTemporariesOnSignals();

// Removes every named temporary file of this process now; for a program that
// ends at once while another thread is still writing. Async-signal-safe.
void RemoveTemporariesNow() noexcept;

}  // namespace ovrel
