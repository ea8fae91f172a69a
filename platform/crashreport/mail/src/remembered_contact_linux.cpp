/*
 * Keeps the crash-report contact on Linux in a file under the user's configuration folder, using
 * the shared text format of ParseContactFile and ContactFileText. ContactFilePath finds the file,
 * and LoadContact reads it back only when it is a regular file owned by the effective user and no
 * larger than kMaxContactFileSize. SaveContact first makes the folders and requires the parent to
 * be a real folder of that user with mode 0700. It then writes a temporary file, syncs it and
 * renames it over the target. An empty path, which ContactFilePath returns when no home is known,
 * makes LoadContact find nothing, SaveContact fail and ForgetContact succeed.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "contact_file_p.h"
#include "crashreport/mail.h"

namespace crashreport::detail {
namespace {

// Returns false in every case so that callers can return its result directly.
bool Fail(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
  return false;
}

std::string Parent(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  // For example "/a/b" gives "/a", "/f" gives "/" and "f" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p with 0700 for every folder it makes (the base directory rules
// want the config home itself 0700 when it has to be created).
bool MakeFolders(const std::string& dir, std::string* error) {
  // Calls mkdir on each prefix that ends before a slash, and on the whole path. For
  // "/h/u/.config/Quorvik" these are "/h", "/h/u" and so on. EEXIST is ignored, and folders that
  // already exist keep their mode.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    std::string prefix = dir.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return Fail(error, "cannot create " + prefix, errno);
  }
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure so that the loop cannot spin.
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

}  // namespace

// The user's configuration folder as the desktop's base-directory rules
// name it: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string ContactFilePath() {
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored and ~/.config is used instead.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      // The password database is used when HOME is unset or relative.
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.config";
  }
  return base + "/Quorvik/crash-contact";
}

std::optional<TContact> LoadContact(const std::string& path) {
  if (path.empty()) return {};
  // O_NOFOLLOW refuses a symlink in the last component. O_NONBLOCK keeps the open from waiting on
  // a FIFO, which the S_ISREG check then rejects.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      std::size_t(st.st_size) <= kMaxContactFileSize) {
    // The buffer is one byte over the limit, so a file that grew after fstat still shows as too
    // large.
    char buffer[kMaxContactFileSize + 1];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) text.append(buffer, std::size_t(n));
    // A failed read or oversized text leaves the text empty, which ParseContactFile rejects.
    if (n < 0 || text.size() > kMaxContactFileSize) text.clear();
  }
  ::close(fd);
  return ParseContactFile(text);
}

bool SaveContact(const std::string& path, const TContact& contact, std::string* error) {
  if (path.empty()) return Fail(error, "no folder for the contact (no home)", ENOENT);
  if (!IsPlainAddress(contact.Email)) return Fail(error, "not a plain mail address", EINVAL);
  const std::string dir = Parent(path);
  if (!MakeFolders(dir, error)) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Fail(error, "cannot read " + dir, errno);
  // Not through a link, not into someone else's folder.
  auto refuse = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (S_ISLNK(st.st_mode)) return refuse(dir + " is a link; the contact is written only into a real folder");
  if (!S_ISDIR(st.st_mode)) return refuse(dir + " is not a folder");
  if (st.st_uid != ::geteuid()) return refuse(dir + " belongs to another user");
  // An existing folder that gives group or others any permission bit is tightened to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return Fail(error, "cannot restrict " + dir, errno);

  const std::string text = ContactFileText(contact);
  std::string temp = dir + "/.crash-contact.XXXXXX";
  // The temporary file sits in the same folder as the target, so the rename below replaces the
  // contact in one step on the same filesystem.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return Fail(error, "cannot create a file in " + dir, errno);
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  // errno is saved before close can overwrite it.
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    return Fail(error, "cannot write " + path, err);
  }
  return true;
}

bool ForgetContact(const std::string& path, std::string* error) {
  // A file that is already missing counts as forgotten.
  if (path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  return Fail(error, "cannot remove " + path, errno);
}

}  // namespace crashreport::detail
