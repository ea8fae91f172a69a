// The desktop routes on Linux: xdg-email and xdg-open (mail.h).
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crashreport/mail.h"
#include "mail_p.h"

extern char** environ;

namespace crashreport {
namespace {

constexpr const char* kFolderPrefix = "quorvik-mail-";
// How long the attachments of an earlier send are kept for its mail client.
constexpr std::time_t kKeepSeconds = 24 * 60 * 60;
// How long a desktop program gets to say whether it worked.
constexpr auto kProgramWait = std::chrono::seconds(20);

std::string ErrorText(int error) {
  char buffer[128];
  return ::strerror_r(error, buffer, sizeof buffer);  // the GNU strerror_r, which returns the text
}

// A thread that waits for pid to end, so that it leaves no zombie, and then
// runs afterEnd.
void ReapLater(pid_t pid, std::function<void()> afterEnd) {
  std::thread([pid, afterEnd = std::move(afterEnd)] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (afterEnd) afterEnd();
  }).detach();
}

// Runs argv[0] (looked up in PATH) and waits for its exit status. A program
// still running after kProgramWait counts as having worked (it is the mail
// client itself, open with the mail), and a thread reaps it when it ends.
// When cancel is set, the wait ends at once, false, the program left to run.
// afterLateEnd runs once a program that was left to run has ended (on that
// thread, maybe never: when this process ends first).
bool RunProgram(const std::vector<std::string>& args, std::string* error, const std::atomic<bool>* cancel,
                std::function<void()> afterLateEnd = {}) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    *error = spawned == ENOENT ? args[0] + " is not installed (it is part of xdg-utils)."
                               : "Cannot start " + args[0] + ": " + ErrorText(spawned);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + kProgramWait;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      // xdg-utils' exit statuses (xdg-email(1))
      if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        const char* why = code == 1   ? "wrong arguments"
                          : code == 2 ? "an attachment is missing"
                          : code == 3 ? "no mail program or browser found"
                          : code == 4 ? "the mail program failed"
                                      : "failed";
        *error = args[0] + ": " + why + " (exit status " + std::to_string(code) + ").";
      } else {
        *error = args[0] + " ended by signal " + std::to_string(WTERMSIG(status)) + ".";
      }
      return false;
    }
    if (done < 0 && errno != EINTR) {
      *error = "Cannot wait for " + args[0] + ": " + ErrorText(errno);
      return false;
    }
    if (cancel && cancel->load()) {
      ReapLater(pid, std::move(afterLateEnd));
      *error = mail_detail::kCancelled;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ReapLater(pid, std::move(afterLateEnd));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The folders attachment folders may go to, best first: the session's
// private runtime folder, the temporary folder the user chose, /tmp. The
// system's own variables for them, not settings of ours.
std::vector<std::string> TempBases() {
  std::vector<std::string> bases;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* dir = std::getenv(name);
    struct stat st {};
    if (dir && *dir == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) bases.emplace_back(dir);
  }
  bases.emplace_back("/tmp");
  return bases;
}

// Where attachment folders go: private to the user where possible.
std::string TempBase() { return TempBases().front(); }

// Removes the attachment folder name in the folder parent (its files, then
// itself), when it is a folder of this user's, not a link to one.
void RemoveFolderAt(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  if (DIR* folder = ::fdopendir(fd)) {
    while (dirent* file = ::readdir(folder))
      if (std::strcmp(file->d_name, ".") != 0 && std::strcmp(file->d_name, "..") != 0)
        ::unlinkat(fd, file->d_name, 0);
    ::closedir(folder);  // closes fd
  } else {
    ::close(fd);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

void RemoveFolder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  int parent = ::open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  RemoveFolderAt(parent, path.c_str() + slash + 1);
  ::close(parent);
}

// Removes this user's attachment folders in base older than kKeepSeconds.
void RemoveOldFolders(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return;
  std::time_t now = std::time(nullptr);
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, kFolderPrefix, std::strlen(kFolderPrefix)) != 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && now - st.st_mtime >= kKeepSeconds)
      RemoveFolderAt(::dirfd(dir), entry->d_name);
  }
  ::closedir(dir);
}

// A file name of its own: no folders, nothing hidden, no controls.
std::string SafeFileName(const std::string& name, std::size_t index) {
  std::string safe = mail_detail::WithoutControls(name);
  for (char& c : safe)
    if (c == '/') c = '_';
  if (safe.empty() || safe[0] == '.') safe = "attachment" + std::to_string(index + 1) + safe;
  return safe;
}

bool WriteAll(const std::string& path, const std::string& data, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "Cannot write the attachment " + path + ": " + ErrorText(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "Cannot write the attachment " + path + ": " + ErrorText(n < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    *error = "Cannot write the attachment " + path + ": " + ErrorText(errno);
    return false;
  }
  return true;
}

}  // namespace

bool SendByMailClient(const TMail& mail, std::string* error, const std::atomic<bool>* cancel) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!mail_detail::HasPlainRecipient(mail, error)) return false;
  std::vector<std::string> args = {"xdg-email", "--utf8", "--subject", mail.Subject, "--body", mail.Body};
  std::string folder;
  if (!mail.Attachments.empty()) {
    RemoveOldMailFolders();
    std::string base = TempBase();
    folder = base + "/" + kFolderPrefix + "XXXXXX";
    if (!::mkdtemp(folder.data())) {  // mode 0700, a name no one can guess
      *error = "Cannot make a folder for the attachments in " + base + ": " + ErrorText(errno);
      return false;
    }
    for (std::size_t i = 0; i < mail.Attachments.size(); ++i) {
      std::string path = folder + "/" + SafeFileName(mail.Attachments[i].Name, i);
      if (!WriteAll(path, mail.Attachments[i].Data, error)) {
        RemoveFolder(folder);
        return false;
      }
      args.push_back("--attach");
      args.push_back(path);
    }
  }
  args.push_back(mail.To);
  // A client still running when the wait ends has read the files by the
  // time it ends; one that failed never will. A client that took the mail
  // and returned may read them when the user sends: those wait for
  // RemoveOldMailFolders.
  auto remove = [folder] {
    if (!folder.empty()) RemoveFolder(folder);
  };
  if (RunProgram(args, error, cancel, remove)) return true;
  if (*error != mail_detail::kCancelled) remove();
  return false;
}

void RemoveOldMailFolders() {
  std::vector<std::string> bases = TempBases();
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  for (const std::string& base : bases) RemoveOldFolders(base);
}

bool SendByMailLink(const TMail& mail, std::string* error, const std::atomic<bool>* cancel) {
  std::string ignored;
  if (!error) error = &ignored;
  const std::string link = mail_detail::LinkToOpen(mail, error);
  if (link.empty()) return false;
  return RunProgram({"xdg-open", link}, error, cancel);
}

}  // namespace crashreport
