// The SMTP route (mail.h): the message (MessageText), handed to libcurl,
// which loads on the first send.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "crashreport/lazy_library_p.h"
#include "crashreport/mail.h"
#include "mail_p.h"

namespace crashreport {
namespace {

using mail_detail::TStepper;

// libcurl through dlopen: linked, it would bring some thirty libraries (TLS,
// HTTP/2, LDAP, Kerberos) and 9,000 relocations into every start of every
// program that links the crash reporter, for a send that rarely happens.
struct TCurl {
  decltype(&curl_global_init) GlobalInit = nullptr;
  decltype(&curl_easy_init) EasyInit = nullptr;
  decltype(&curl_easy_setopt) SetOpt = nullptr;
  decltype(&curl_easy_perform) Perform = nullptr;
  decltype(&curl_easy_cleanup) Cleanup = nullptr;
  decltype(&curl_easy_strerror) StrError = nullptr;
  decltype(&curl_slist_append) SlistAppend = nullptr;
  decltype(&curl_slist_free_all) SlistFree = nullptr;
  std::string Error;  // why it could not be loaded

  static const TCurl& Get() {
    static const TCurl library = Load();
    return library;
  }

 private:
  static TCurl Load() {
    TCurl c;
    detail::TLazyLibrary library("libcurl.so.4");
    if (!library.Ok()) {
      c.Error = "The mail library libcurl cannot be loaded: " + library.Error();
      return c;
    }
    bool all =
        library.Find("curl_global_init", c.GlobalInit) && library.Find("curl_easy_init", c.EasyInit) &&
        library.Find("curl_easy_setopt", c.SetOpt) && library.Find("curl_easy_perform", c.Perform) &&
        library.Find("curl_easy_cleanup", c.Cleanup) && library.Find("curl_easy_strerror", c.StrError) &&
        library.Find("curl_slist_append", c.SlistAppend) && library.Find("curl_slist_free_all", c.SlistFree);
    if (!all) {
      c = TCurl{};
      c.Error = "The mail library libcurl.so.4 lacks a function the mail needs.";
      return c;
    }
    // Once, here, before any handle: curl_global_init is not thread-safe
    // in every libcurl, and this runs once under the static's guard.
    if (c.GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      c = TCurl{};
      c.Error = "The mail library libcurl could not be set up.";
    }
    return c;
  }
};

// The SMTP commands libcurl sends tell where the send is.
int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  std::string_view command(data, size);
  auto& stepper = *static_cast<TStepper*>(user);
  if (command.starts_with("STARTTLS"))
    stepper.To(TSendStep::Authenticate);
  else if (command.starts_with("MAIL FROM"))
    stepper.To(TSendStep::SendMail);
  else if (command.starts_with("RCPT TO"))
    stepper.To(TSendStep::SetFields);
  else if (command.starts_with("DATA"))
    stepper.To(TSendStep::SendAttachments);
  else if (command.starts_with("QUIT"))
    stepper.To(TSendStep::Finish);
  return 0;
}

struct TTransfer {
  TStepper& Stepper;
  const std::atomic<bool>* Cancel;
};

// The message libcurl uploads, read from front to end.
struct TUpload {
  std::string_view Left;
};

std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& upload = *static_cast<TUpload*>(user);
  std::size_t n = std::min(size * count, upload.Left.size());
  std::copy_n(upload.Left.data(), n, buffer);
  upload.Left.remove_prefix(n);
  return n;
}

// libcurl calls this during the transfer and its name look-up; a non-zero
// return ends the send. Everything uploaded: what remains is the server's
// acceptance.
int OnTransfer(void* user, curl_off_t, curl_off_t, curl_off_t upTotal, curl_off_t upNow) {
  auto& transfer = *static_cast<TTransfer*>(user);
  if (transfer.Cancel && transfer.Cancel->load()) return 1;
  if (upTotal > 0 && upNow >= upTotal) transfer.Stepper.To(TSendStep::Finish);
  return 0;
}

// Ends a send from outside once the flag is set: a watcher thread shuts the
// send's sockets down, which ends every wait of libcurl at once, also those
// in which it calls no progress callback (the server's reply to the end of
// the data, libcurl 7.88). libcurl opens and closes its sockets through
// Open and Close, so that a socket is never shut after libcurl closed it
// and its number went to another file.
class TCanceller {
 public:
  explicit TCanceller(const std::atomic<bool>* flag) : FFlag(flag) {
    if (FFlag) FWatcher = std::thread([this] { Watch(); });
  }
  ~TCanceller() {
    if (!FWatcher.joinable()) return;
    {
      std::lock_guard lock(FMutex);
      FDone = true;
    }
    FWake.notify_all();
    FWatcher.join();
  }
  TCanceller(const TCanceller&) = delete;
  TCanceller& operator=(const TCanceller&) = delete;

  bool Cancelled() const { return FFlag && FFlag->load(); }

  // Shuts the send's sockets down now: after a failed send, so that the
  // handle's clean-up does not wait for a server that stalled to answer QUIT.
  void ShutDown() {
    std::lock_guard lock(FMutex);
    for (int fd : FSockets) ::shutdown(fd, SHUT_RDWR);
  }

  static curl_socket_t Open(void* self, curlsocktype, curl_sockaddr* address) {
    auto& canceller = *static_cast<TCanceller*>(self);
    std::lock_guard lock(canceller.FMutex);
    if (canceller.Cancelled()) return CURL_SOCKET_BAD;
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    canceller.FSockets.push_back(fd);
    return fd;
  }
  static int Close(void* self, curl_socket_t fd) {
    auto& canceller = *static_cast<TCanceller*>(self);
    std::lock_guard lock(canceller.FMutex);
    std::erase(canceller.FSockets, fd);
    return ::close(fd);
  }

 private:
  void Watch() {
    std::unique_lock lock(FMutex);
    while (!FDone && !Cancelled()) FWake.wait_for(lock, std::chrono::milliseconds(50));
    if (FDone) return;
    for (int fd : FSockets) ::shutdown(fd, SHUT_RDWR);
  }

  const std::atomic<bool>* FFlag;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::vector<int> FSockets;
  bool FDone = false;
  std::thread FWatcher;
};

// 32 hexadecimal digits, new for every message.
std::string Unique() {
  std::uint64_t random[2] = {};
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    random[0] = static_cast<std::uint64_t>(std::time(nullptr));
    random[1] = reinterpret_cast<std::uintptr_t>(&random);
  }
  char text[40];
  std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, random[0], random[1]);
  return text;
}

struct TSlistFree {
  void operator()(curl_slist* list) const { TCurl::Get().SlistFree(list); }
};
struct TEasyFree {
  void operator()(CURL* curl) const { TCurl::Get().Cleanup(curl); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistFree>;

void Append(TSlist& list, const std::string& line) {
  curl_slist* grown = TCurl::Get().SlistAppend(list.get(), line.c_str());
  if (grown) {
    list.release();
    list.reset(grown);
  }
}

}  // namespace

bool SendBySmtp(const TMail& mail, const std::string& host, const TSmtpOptions& options,
                const TSendProgress& progress, std::string* error) {
  using namespace mail_detail;
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (!IsPlainAddress(mail.To)) return fail("Not a mail address: " + WithoutControls(mail.To));
  if (options.Cancel && options.Cancel->load()) return fail(kCancelled);
  const TCurl& c = TCurl::Get();
  if (!c.EasyInit) return fail(c.Error);
  TStepper stepper(progress);
  stepper.To(TSendStep::PrepareAttachments);

  bool hasSender = IsPlainAddress(mail.FromAddress);
  // libcurl doubles the dots that start lines as it sends.
  const std::string message = MessageText(mail, static_cast<long>(std::time(nullptr)), Unique());
  TUpload upload{message};
  TSlist recipients;
  Append(recipients, "<" + mail.To + ">");
  if (!recipients) return fail("Out of memory for the mail.");

  // What libcurl is given pointers to lives longer than the handle: its
  // clean-up ends the session (QUIT), which may call back and fail.
  TCanceller canceller(options.Cancel);
  TTransfer transfer{stepper, options.Cancel};
  char details[CURL_ERROR_SIZE] = {};
  std::unique_ptr<CURL, TEasyFree> curl(c.EasyInit());
  if (!curl) return fail("The mail library libcurl could not start a send.");

  // smtp://host:port with no path: libcurl greets with the machine's name.
  bool literal6 = host.find(':') != std::string::npos;
  std::string url = "smtp://" + (literal6 ? "[" + host + "]" : host) + ":" + std::to_string(options.Port);
  CURL* h = curl.get();
  c.SetOpt(h, CURLOPT_URL, url.c_str());
  c.SetOpt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  c.SetOpt(h, CURLOPT_NOSIGNAL, 1L);  // on a thread of a program with its own signal handlers
  // STARTTLS or nothing: a server that does not offer it, or refuses it,
  // gets no command past EHLO, so the report never travels in clear text
  // (nor when someone between us strips STARTTLS from the server's answer).
  c.SetOpt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  c.SetOpt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.SetOpt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.CaFile.empty()) c.SetOpt(h, CURLOPT_CAINFO, options.CaFile.c_str());
  c.SetOpt(h, CURLOPT_CONNECTTIMEOUT, options.ConnectSeconds);
  c.SetOpt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, options.ResponseSeconds);
  c.SetOpt(h, CURLOPT_TIMEOUT, options.TotalSeconds);
  c.SetOpt(h, CURLOPT_LOW_SPEED_LIMIT, options.LowSpeedBytes);
  c.SetOpt(h, CURLOPT_LOW_SPEED_TIME, options.LowSpeedSeconds);
  if (hasSender) c.SetOpt(h, CURLOPT_MAIL_FROM, ("<" + mail.FromAddress + ">").c_str());
  c.SetOpt(h, CURLOPT_MAIL_RCPT, recipients.get());
  c.SetOpt(h, CURLOPT_UPLOAD, 1L);
  c.SetOpt(h, CURLOPT_READFUNCTION, &OnRead);
  c.SetOpt(h, CURLOPT_READDATA, &upload);
  c.SetOpt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  c.SetOpt(h, CURLOPT_ERRORBUFFER, details);
  c.SetOpt(h, CURLOPT_VERBOSE, 1L);  // for the debug callback; it prints nothing itself
  c.SetOpt(h, CURLOPT_DEBUGFUNCTION, &OnDebug);
  c.SetOpt(h, CURLOPT_DEBUGDATA, &stepper);
  c.SetOpt(h, CURLOPT_NOPROGRESS, 0L);
  c.SetOpt(h, CURLOPT_XFERINFOFUNCTION, &OnTransfer);
  c.SetOpt(h, CURLOPT_XFERINFODATA, &transfer);
  c.SetOpt(h, CURLOPT_OPENSOCKETFUNCTION, &TCanceller::Open);
  c.SetOpt(h, CURLOPT_OPENSOCKETDATA, &canceller);
  c.SetOpt(h, CURLOPT_CLOSESOCKETFUNCTION, &TCanceller::Close);
  c.SetOpt(h, CURLOPT_CLOSESOCKETDATA, &canceller);
  stepper.To(TSendStep::Connect);
  CURLcode result = c.Perform(h);
  if (result != CURLE_OK) canceller.ShutDown();
  if (result != CURLE_OK && canceller.Cancelled()) return fail(kCancelled);
  if (result == CURLE_USE_SSL_FAILED)
    return fail("Mail server " + host + ": it does not take mail encrypted (" +
                (details[0] ? std::string(details) : c.StrError(result)) + "), so nothing was sent to it.");
  if (result != CURLE_OK)
    return fail("Mail server " + host + ": " + (details[0] ? std::string(details) : c.StrError(result)));
  stepper.To(TSendStep::Finish);
  return true;
}

}  // namespace crashreport
