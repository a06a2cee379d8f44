// AtomicFile: a file that appears under its final name only when it is complete. The data goes
// to a temporary file beside the final one; commit() flushes it to disk and renames it over the
// final name (never over anything but a regular file), commit_new() gives it a name that no
// file has yet; without a commit (a failure, an exception, any early return) the destructor
// removes the temporary file, so a file that had the final name is left as it was. What has been
// written can be read back (ByteSource) while the file is open. Not thread-safe, but for one thing:
// size() and read_at() may be called on one thread while another writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>

#include "base/byte_source.h"
#include "base/status.h"

namespace harkopix {

class AtomicFile : public ByteSource {
 public:
  AtomicFile() = default;
  ~AtomicFile() override;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file in the directory of `final_path`, readable as a new file of
  // the user would be (umask applies).
  Status create(const std::filesystem::path& final_path);
  // As create(), for a file that replaces whatever regular file has the name `name`: a
  // symbolic link there is followed (base/store_target.h), so that commit() replaces the file
  // it names, or creates the one a dangling link names, and the link stays. Anything else at
  // the end (a FIFO, a device, a socket, a directory) is refused (kInvalid, naming its kind)
  // and nothing is created.
  Status create_replacing(const std::filesystem::path& name);
  Status write(const void* data, std::size_t size);
  // fsync, close, rename over the final name, fsync of the directory. Only a regular file is
  // replaced: when anything else has the final name by now (a FIFO, a device, a socket, a
  // symbolic link, a directory), it is left as it was and the commit fails with kIoError
  // naming its kind. The name is looked at (lstat) just before the rename; when nothing has it,
  // the rename takes it only while it is free (as commit_if_free does), so that nothing that
  // appears there meanwhile is replaced either.
  Status commit();
  // As commit(), but never over a file: the final name when no file has it, else the first
  // free one of NAME-2.EXT, NAME-3.EXT, ... up to kMaxNumber (EXT is the final name's
  // extension, ".tif"; none when it has none). *stored gets the name taken. The rename that
  // takes a name fails when a file got it in the meantime (renameat2 RENAME_NOREPLACE; a link
  // and an unlink where the file system does not have it). A failure leaves the temporary
  // file to discard() or the destructor, as a failed commit() does.
  Status commit_new(std::filesystem::path* stored);
  static constexpr int kMaxNumber = 9999;
  // As commit(), but only when no file has the final name; one that has it is left as it was
  // and the commit fails with kIoError, saying so.
  Status commit_if_free();
  // Removes the temporary file; nothing else is touched. Safe to call twice.
  void discard();

  // The bytes written so far, until commit() or discard().
  std::uint64_t size() const override { return size_.load(); }
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  // fsync and close; the temporary file stays until it is renamed or discarded.
  Status finish_writing(const std::string& what);
  // The temporary file has taken `name`: the last-resort list forgets it, the directory is
  // flushed.
  void taken(const std::filesystem::path& name);
  // Renames the temporary file to `name` unless a file has that name; false with errno set
  // (EEXIST for a name that is taken).
  bool take_free_name(const std::filesystem::path& name);

  int fd_ = -1;
  std::filesystem::path final_path_;
  std::filesystem::path temp_path_;
  std::atomic<std::uint64_t> size_ = 0;  // set after each write, when its bytes are there
};

}  // namespace harkopix
