// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Staged writes: a file is written completely and only then appears under its final name.
//
// A StagedFile is made in a folder and written through its stream or its descriptor. Where the
// file system allows it the file has no name at all until it is committed (O_TMPFILE), so that
// nothing is left behind whatever ends the process. Elsewhere (NFS) it is a hidden named
// temporary, ".quorvane-<host>-<pid>-<16 hex digits>.tmp", listed in a process-wide registry from
// which RemoveStagedTemporaries deletes it, even from a signal handler. One left by a process
// that was killed outright is removed by a later RemoveStaleTemporaries on the same host.
//
// Commit gives the complete file its final name in one step, replacing a file of that name. When
// any step fails the temporary is gone, the final name is as it was and Error() keeps the errno of
// the step that failed. An uncommitted StagedFile is discarded when it is destroyed.

#include <cstdio>
#include <filesystem>
#include <string>

namespace quorvane {

struct StagedFileOptions {
  // False skips O_TMPFILE and makes a named temporary at once, as on a file system without it.
  bool allowUnnamed = true;
};

struct CommitOptions {
  bool syncData = false;   // the data reaches the disk before the file gets its final name
  bool syncFolder = false; // the folder is synced after the rename, so that the name lasts too
};

// Owns the open file and, for a named temporary, that name, until Commit or Discard.
class StagedFile {
public:
  StagedFile() = default; // holds no file
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // A new empty file in folder, open for writing and reading back, with mode 0666 less the umask.
  // When it cannot be made the result is not open and Error() says why.
  static StagedFile Create(const std::filesystem::path& folder, StagedFileOptions options = {});

  bool IsOpen() const { return fd_ >= 0; }
  // Whether the file can be seen in its folder before it is committed (the named temporary).
  bool IsVisible() const { return !temporaryPath_.empty(); }
  // Absolute path of the named temporary; empty for an unnamed file.
  const std::string& TemporaryPath() const { return temporaryPath_; }
  // The errno of the last failure, 0 when nothing failed.
  int Error() const { return error_; }

  // The file's descriptor, -1 when none. Write through it or through Stream(), not both.
  int Descriptor() const { return fd_; }
  // A buffered stream on the file, made on the first call and owned by this object: never
  // fclose it. Null, with Error() set, when no stream can be made.
  std::FILE* Stream();

  // Flushes the file and gives it the name finalPath, replacing what had that name. finalPath
  // should be in the folder the file was made in: a link across file systems fails (EXDEV).
  // Afterwards the object holds no file, whatever the result.
  bool Commit(const std::filesystem::path& finalPath, CommitOptions options = {});
  // Closes and removes the file. The object then holds no file; Error() is kept.
  void Discard() noexcept;

private:
  bool Fail(int error);
  bool CloseFile();
  bool CommitNamed(const std::string& finalPath);
  bool CommitUnnamed(const std::string& finalPath);

  int fd_ = -1;
  std::FILE* stream_ = nullptr; // owns fd_ once made
  std::string folder_;          // absolute
  std::string temporaryPath_;   // named temporary only
  int registrySlot_ = -1;       // the named temporary's place in the registry
  int error_ = 0;
};

// Deletes every named temporary of this process that has not been committed or discarded yet,
// waiting (a short while at most) for those that other threads are making at that moment.
// Async-signal-safe: it only reads lock-free atomics and memory that is never freed, and calls
// unlink() and nanosleep(), so that a signal handler (the command-line tool's, for SIGINT, SIGTERM
// and SIGHUP) can call it before the process ends. Unnamed files need no such help. Files staged
// afterwards are staged as usual.
void RemoveStagedTemporaries() noexcept;

// RemoveStagedTemporaries for a handler that then ends the process: every temporary asked for
// from the moment it starts is refused (EINTR), so that none is made between the sweep and the
// end of the process.
void RemoveStagedTemporariesForGood() noexcept;

// Deletes the named temporaries in folder that a process of this host made and that process is
// gone (killed before it could remove them). Never one of another host, whose processes cannot
// be seen from here, nor of a process still running. Returns how many it deleted; a folder that
// cannot be read, or no memory, leaves them for a later run.
int RemoveStaleTemporaries(const std::filesystem::path& folder) noexcept;

} // namespace quorvane
