// Finding a help file on Linux. Paths are bytes here from end to end: a
// folder's name need not be valid UTF-8 (a name made on another system, a
// copy from an old archive), and a round trip through QString would turn its
// odd bytes into replacement characters and name a folder that does not
// exist. The working folder comes from getcwd(3), the program's folder from
// /proc/self/exe (see proc(5)), and files are looked at with stat(2).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "viewer_registry_p.h"

namespace htmlhelp {
namespace {

// The real path of a regular file (symbolic links, "." and ".." resolved),
// or empty when `path` names none.
std::string realFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

std::string workingFolder() {
  // glibc allocates a buffer of the size needed (no PATH_MAX cap).
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

std::string programFolder() {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    if (target.size() >= (1u << 16)) return {};
    target.resize(target.size() * 2);  // may have been cut: try again with room to spare
  }
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash == 0 ? 1 : slash);
}

bool validUtf8(std::string_view s, QString* text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  *text = decoder.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
  return !decoder.hasError();
}

// Help files named on another system often differ in case only. Names in
// ASCII compare byte by byte; others as text when both are valid UTF-8, and
// not at all otherwise (two different odd byte sequences are not one name).
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() == b.size() &&
      std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); }))
    return true;
  QString ta, tb;
  return validUtf8(a, &ta) && validUtf8(b, &tb) && ta.compare(tb, Qt::CaseInsensitive) == 0;
}

std::string fileInFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return {};
  if (std::string exact = realFile(folder + "/" + name); !exact.empty()) return exact;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  // The first match in byte order, so that the choice does not depend on
  // the order the file system lists names in.
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(dir))
    if (sameNameIgnoringCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  ::closedir(dir);
  std::sort(matches.begin(), matches.end());
  for (const std::string& match : matches)
    if (std::string found = realFile(folder + "/" + match); !found.empty()) return found;
  return {};
}

}  // namespace

std::string findHelpFile(const std::string& file, const std::string& installed_dir) {
  if (file.empty()) return {};
  if (file.find('/') != std::string::npos) return realFile(file);  // relative to the working folder
  for (const std::string& folder : {workingFolder(), programFolder(), installed_dir})
    if (std::string path = fileInFolder(folder, file); !path.empty()) return path;
  return {};
}

}  // namespace htmlhelp
