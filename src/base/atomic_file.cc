/*
 * Data is written under a hidden temporary name beside the target and gets its final name only
 * after it has been flushed to disk. A store runs create() or create_replacing(), then write(),
 * then one of the three commits, which each close the descriptor through finish_writing() before
 * trying a name. fd_ tells whether the file is open and temp_path_ whether a temporary file
 * remains; the path outlives the descriptor, so a failed commit can still be cleaned up. On
 * success taken() clears the path, which leaves discard() nothing to unlink.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/file_kind.h"
#include "base/last_resort.h"
#include "base/posix_error.h"
#include "base/store_target.h"
#include "base/write_all.h"

namespace harkopix {

AtomicFile::~AtomicFile() { discard(); }

Status AtomicFile::create(const std::filesystem::path& final_path) {
  discard();
  final_path_ = final_path;
  std::filesystem::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";
  std::string pattern = (dir / ("." + final_path.filename().string() + ".part-XXXXXX")).string();
  // mkostemp replaces the six X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return posix_error("creating a file in " + dir.string());
  // mkostemp makes the file 0600; give it the mode a plain creation would have.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  fd_ = fd;
  temp_path_ = name.data();
  size_ = 0;
  remember_temporary_file(temp_path_.c_str());
  return Status::ok();
}

Status AtomicFile::write(const void* data, std::size_t size) {
  if (fd_ < 0) return Status::internal("writing " + final_path_.string(), "the file is not open");
  Status s = write_all(fd_, data, size, "writing " + final_path_.string());
  if (s.is_ok()) size_ += size;
  return s;
}

bool AtomicFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  const std::uint64_t size = size_.load();
  // Subtracting instead of adding keeps a huge offset from wrapping round: with 100 bytes written
  // and offset 90, a span of 10 passes and one of 11 is refused.
  if (fd_ < 0 || offset > size || out.size() > size - offset) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    // pread leaves the file position alone, so write() goes on appending where it was; it may
    // return fewer bytes than asked, hence the loop.
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Status AtomicFile::finish_writing(const std::string& what) {
  if (fd_ < 0) return Status::internal(what, "the file is not open");
  if (::fsync(fd_) != 0) return posix_error(what);
  int fd = fd_;
  // Cleared before close, because Linux releases the descriptor even when close reports an error,
  // and discard() must not close that number again.
  fd_ = -1;
  if (::close(fd) != 0) return posix_error(what);
  return Status::ok();
}

void AtomicFile::taken(const std::filesystem::path& name) {
  forget_temporary_file(temp_path_.c_str());
  temp_path_.clear();
  std::filesystem::path dir = name.parent_path();
  if (dir.empty()) dir = ".";
  // Flushing the directory makes the new name itself survive a crash; the file is already in
  // place, so failing to open the directory does not fail the commit.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

Status AtomicFile::create_replacing(const std::filesystem::path& name) {
  StoreTarget target;
  Status s = find_store_target(name, &target);
  if (!s.is_ok()) return s;
  if (target.kind != StoreTarget::Kind::kFree && target.kind != StoreTarget::Kind::kRegular)
    return Status::invalid("saving " + name.string(),
                           "that is " + target_kind(target) +
                               ", not a regular file, and only a regular file is replaced; give "
                               "another name");
  // The resolved path becomes final_path_, so the lstat in commit() meets the file and not the
  // link.
  return create(target.path);
}

Status AtomicFile::commit() {
  const std::string what = "saving " + final_path_.string();
  Status s = finish_writing(what);
  if (!s.is_ok()) return s;
  // A few rounds, for a name that comes and goes between the look and the rename.
  for (int round = 0; round < 3; ++round) {
    struct stat st {};
    if (::lstat(final_path_.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode))
        return Status::io_error(what, std::string(file_kind(st.st_mode)) +
                                          " has that name and was left as it was; move it away "
                                          "or give another name");
      if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return posix_error(what);
      taken(final_path_);
      return Status::ok();
    }
    if (errno != ENOENT) return posix_error(what);
    if (take_free_name(final_path_)) return Status::ok();
    // EEXIST means the name appeared after the lstat, so the next round looks at what it is now.
    if (errno != EEXIST) return posix_error(what);
  }
  return Status::io_error(what, "the name kept changing while the file was being saved; try again");
}

Status AtomicFile::commit_new(std::filesystem::path* stored) {
  const std::string what = "saving " + final_path_.string();
  Status s = finish_writing(what);
  if (!s.is_ok()) return s;
  // For scans/a.tif the stem is "scans/a-" and the extension ".tif", so n = 2 tries scans/a-2.tif;
  // n = 1 tries the plain name.
  const std::string stem = (final_path_.parent_path() / final_path_.stem()).string() + "-";
  const std::string extension = final_path_.extension().string();
  for (int n = 1; n <= kMaxNumber; ++n) {
    std::filesystem::path name = final_path_;
    if (n > 1) name = (stem + std::to_string(n)).append(extension);
    if (take_free_name(name)) {
      *stored = name;
      return Status::ok();
    }
    if (errno != EEXIST) return posix_error("saving " + name.string());
  }
  return Status::with_code(Status::Code::kIoError, what,
                           "every name up to " + final_path_.stem().string() + "-" +
                               std::to_string(kMaxNumber) + extension +
                               " is taken; store it elsewhere or move some files away");
}

Status AtomicFile::commit_if_free() {
  const std::string what = "saving " + final_path_.string();
  Status s = finish_writing(what);
  if (!s.is_ok()) return s;
  if (take_free_name(final_path_)) return Status::ok();
  if (errno != EEXIST) return posix_error(what);
  return Status::with_code(Status::Code::kIoError, what,
                           "a file of that name is there already and was left as it was; move "
                           "it away to have this one stored");
}

bool AtomicFile::take_free_name(const std::filesystem::path& name) {
  int r = ::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: a link fails just as well on a name that is taken.
    r = ::link(temp_path_.c_str(), name.c_str());
    if (r == 0) ::unlink(temp_path_.c_str());
  }
  // Callers tell a taken name from a real failure by errno, so nothing may change it before this
  // return.
  if (r != 0) return false;
  taken(name);
  return true;
}

void AtomicFile::discard() {
  size_ = 0;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Tested apart from fd_, since after a failed commit the descriptor may be closed while the
  // temporary file is still there.
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    forget_temporary_file(temp_path_.c_str());
    temp_path_.clear();
  }
}

}  // namespace harkopix
