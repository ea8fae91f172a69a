// The SMTP route on Windows (mail.h): the message (MessageText) over
// Winsock, encrypted after STARTTLS by the system's TLS (Schannel, through
// SSPI), the server's certificate checked with the system's chain engine
// and trusted roots.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h, which must come before windows.h
#include <windows.h>
#define SECURITY_WIN32
#include <bcrypt.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/windows.h"
#include "crashreport/mail.h"
#include "crashreport/system_win_p.h"
#include "mail_p.h"

namespace crashreport {
namespace {

using Clock = std::chrono::steady_clock;
using classlib::Wide;
using detail::SystemMessage;

// The SSL policy's flag that allows a root the system does not know
// (SECURITY_FLAG_IGNORE_UNKNOWN_CA, declared in wininet.h).
constexpr DWORD kIgnoreUnknownCa = 0x00000100;

// A reply longer than this is no SMTP server's.
constexpr std::size_t kMaxReply = 64 * 1024;

// Why a send failed: the text for the user, or that the user stopped it.
struct TFailure {
  // The reason for the user. TConnection::Fail keeps only the first one, so a later failure during
  // clean-up does not hide the cause.
  std::string Text;
  // Set when the cancel flag was seen; SendBySmtp then reports kCancelled instead of Text.
  bool Cancelled = false;
};

// 32 hexadecimal digits, new for every message.
std::string Unique() {
  unsigned char random[16] = {};
  // If the system generator fails, the tick count mixed with the time fills only the first eight
  // bytes; the other eight stay zero, so only the first sixteen digits vary.
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    ULONGLONG now = GetTickCount64() ^ static_cast<ULONGLONG>(std::time(nullptr));
    std::memcpy(random, &now, sizeof now);
  }
  char text[40] = {};
  // Each byte becomes two lowercase digits (a size of 3 leaves room for the terminator), so 16
  // bytes make the 32 digits, and text[40] holds them with the final NUL.
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", random[i]);
  return text;
}

// Winsock for the life of a send.
class TWinsock {
 public:
  TWinsock() {
    WSADATA data;
    // FOk makes sure WSACleanup is only ever paired with a WSAStartup that succeeded.
    FOk = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~TWinsock() {
    if (FOk) WSACleanup();
  }
  TWinsock(const TWinsock&) = delete;
  TWinsock& operator=(const TWinsock&) = delete;
  bool Ok() const { return FOk; }

 private:
  bool FOk = false;
};

// Certificates from a PEM file (TSmtpOptions::CaFile), in a store of
// their own; null when the file holds none.
HCERTSTORE CertificatesOf(const std::string& file) {
  // A file that cannot be read gives empty text, hence no certificates and a null store.
  std::ifstream in(std::filesystem::path(detail::SystemPath(file)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  int count = 0;
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  // Each BEGIN to END block is decoded on its own. A block that does not decode is skipped, and
  // the search then goes on from just after its BEGIN.
  for (std::size_t at = pem.find(begin); store && at != std::string::npos; at = pem.find(begin, at + 1)) {
    std::size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    std::string block = pem.substr(at, stop + end.size() - at);
    DWORD size = 0;
    // The first call passes no buffer and only asks for the decoded size; the second call decodes
    // into der.
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                             der.data(), &size, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                         nullptr))
      ++count;
  }
  // No certificates means a null store: the caller then checks against the system's roots alone.
  if (store && count == 0) {
    CertCloseStore(store, 0);
    store = nullptr;
  }
  return store;
}

// One connection to a mail server: plain until StartTls, then every byte
// through Schannel. Every wait ends at its deadline, or within a tenth of a
// second of the cancel flag being set.
class TConnection {
 public:
  // FEnd is the whole send's limit (TotalSeconds), fixed at construction; every later deadline is
  // clamped to it through Within.
  TConnection(const std::string& host, const TSmtpOptions& options) : FHost(host), FOptions(options) {
    FEnd = Clock::now() + std::chrono::seconds(options.TotalSeconds);
  }
  ~TConnection() {
    if (FSocket != INVALID_SOCKET) closesocket(FSocket);
    // Each handle is released only if it was created; the flags are set where the handles are
    // acquired.
    if (FHasContext) DeleteSecurityContext(&FContext);
    if (FHasCredentials) FreeCredentialsHandle(&FCredentials);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  const TFailure& Failure() const { return FFailure; }

  // A deadline seconds from now, never past the whole send's.
  Clock::time_point Within(long seconds) const {
    // With FEnd 40 seconds away, Within(60) gives the deadline 40 seconds from now.
    return std::min(FEnd, Clock::now() + std::chrono::seconds(seconds));
  }

  // Tries each address getaddrinfo returns, in order, until one connects; the socket stays
  // non-blocking, and SendRaw and ReceiveRaw depend on that for their WSAEWOULDBLOCK handling.
  bool Connect(Clock::time_point deadline) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (int err = getaddrinfo(FHost.c_str(), std::to_string(FOptions.Port).c_str(), &hints, &found))
      return Fail("its address was not found (" + SystemMessage(static_cast<unsigned long>(err)) + ")");
    std::string why = "it has no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
      SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (s == INVALID_SOCKET) continue;
      u_long nonBlocking = 1;
      ioctlsocket(s, FIONBIO, &nonBlocking);
      int result = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
      // A non-blocking connect reports WSAEWOULDBLOCK; once the socket becomes writable, SO_ERROR
      // holds the outcome. It is stored as the last error so that why below names it.
      if (result != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        // A timeout or a cancel ends the whole Connect, without trying the next address, because
        // the deadline is shared.
        if (!Wait(s, true, deadline, "it did not take the connection in time")) {
          closesocket(s);
          freeaddrinfo(found);
          return false;
        }
        int err = 0, size = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &size);
        result = err == 0 ? 0 : -1;
        WSASetLastError(err);
      }
      if (result == 0) {
        FSocket = s;
        break;
      }
      // Only the last address's reason is kept for the failure.
      why = "it could not be reached (" + SystemMessage(static_cast<unsigned long>(WSAGetLastError())) + ")";
      closesocket(s);
    }
    freeaddrinfo(found);
    // why stays "it has no address" when no address gave a socket at all.
    return FSocket != INVALID_SOCKET || Fail(why);
  }

  // The TLS handshake for host, and the check of the certificate the server
  // shows: trusted by the system (or by the certificates of CaFile), valid
  // now, for a server, and naming host.
  bool StartTls(Clock::time_point deadline) {
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    // The certificate is checked below, where the reason for a refusal is known.
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                  &credentials, nullptr, nullptr, &FCredentials, nullptr);
    if (status != SEC_E_OK) return Fail("the system's encryption could not be set up (" + Sspi(status) + ")");
    FHasCredentials = true;
    // The wide host is the target name of the handshake and the name the certificate policy must
    // match; it is kept in a member so that both uses see it.
    FTarget = Wide(FHost);
    if (!Handshake(deadline, true)) return false;
    if (!CheckCertificate()) return false;
    // FSizes gives Send its header, trailer and largest chunk. FTls is set only after every check,
    // so Send and Receive stay plain until then.
    status = QueryContextAttributesW(&FContext, SECPKG_ATTR_STREAM_SIZES, &FSizes);
    if (status != SEC_E_OK) return Fail("the encrypted connection failed (" + Sspi(status) + ")");
    FTls = true;
    return true;
  }

  // Once TLS is up, data goes out in chunks of at most cbMaximumMessage, each encrypted in place
  // between its header and trailer. With a maximum of 16384, 40000 bytes become records carrying
  // 16384, 16384 and 7232 bytes.
  bool Send(std::string_view data) {
    if (!FTls) return SendRaw(data);
    while (!data.empty()) {
      std::size_t n = std::min<std::size_t>(data.size(), FSizes.cbMaximumMessage);
      std::string record(FSizes.cbHeader + n + FSizes.cbTrailer, '\0');
      std::copy_n(data.data(), n, record.data() + FSizes.cbHeader);
      SecBuffer buffers[4] = {
          {FSizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + FSizes.cbHeader},
          {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + FSizes.cbHeader + n},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
      SECURITY_STATUS status = EncryptMessage(&FContext, 0, &message, 0);
      if (status != SEC_E_OK) return Fail("the encrypted connection failed (" + Sspi(status) + ")");
      // EncryptMessage may shrink the trailer, so the record's length is the sum of the buffer
      // sizes after the call rather than the size that was allocated.
      if (!SendRaw(std::string_view(record.data(),
                                    buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer)))
        return false;
      data.remove_prefix(n);
    }
    return true;
  }

  // The server's next reply (RFC 5321, 4.2): its code, and its lines'
  // texts after the code, each ended by '\n'.
  bool Reply(Clock::time_point deadline, int* code, std::string* text) {
    // Continuation lines ("250-") add to text until a line whose code is followed by a space or by
    // nothing. "250-host\r\n250 STARTTLS\r\n" gives code 250 and text "host\nSTARTTLS\n".
    text->clear();
    for (;;) {
      std::size_t end;
      while ((end = FPlain.find('\n')) == std::string::npos) {
        // A server that never sends a line end fails once more than 64 KiB is buffered, instead of
        // growing the buffer without bound.
        if (FPlain.size() > kMaxReply || text->size() > kMaxReply) return Fail("its reply is too long");
        if (!Receive(deadline)) return false;
      }
      std::string line = FPlain.substr(0, end);
      FPlain.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A valid line is three digits, then a space, a hyphen, or nothing at all.
      if (line.size() < 3 ||
          !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }) ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return Fail("it answered what is no SMTP reply: " + mail_detail::WithoutControls(line.substr(0, 80)));
      *text += line.substr(std::min<std::size_t>(4, line.size())) + "\n";
      if (text->size() > kMaxReply) return Fail("its reply is too long");
      if (line.size() == 3 || line[3] == ' ') {
        *code = std::stoi(line.substr(0, 3));
        return true;
      }
    }
  }

  // The local end's address as an EHLO argument ("[192.0.2.1]").
  std::string LocalLiteral() const {
    // If the local address cannot be read, the loopback literal is used instead.
    sockaddr_storage local{};
    int size = sizeof local;
    char text[INET6_ADDRSTRLEN] = {};
    if (getsockname(FSocket, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
        getnameinfo(reinterpret_cast<sockaddr*>(&local), size, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) == 0)
      return local.ss_family == AF_INET6 ? "[IPv6:" + std::string(text) + "]" : "[" + std::string(text) + "]";
    return "[127.0.0.1]";
  }

  // Keeps the first reason and never replaces a recorded cancel; it returns false so that callers
  // can return its result directly.
  bool Fail(std::string text) {
    if (FFailure.Text.empty() && !FFailure.Cancelled) FFailure.Text = std::move(text);
    return false;
  }

 private:
  static std::string Sspi(SECURITY_STATUS status) {
    return SystemMessage(static_cast<unsigned long>(status));
  }

  // A cancel overwrites any earlier text and marks the failure as cancelled, which Fail then
  // preserves.
  bool Cancelled() {
    if (!FOptions.Cancel || !FOptions.Cancel->load()) return false;
    FFailure = {mail_detail::kCancelled, true};
    return true;
  }

  // Waits until s can be written (or read), in slices, so that the cancel
  // flag is seen; late says what failed at the deadline.
  bool Wait(SOCKET s, bool write, Clock::time_point deadline, const char* late) {
    for (;;) {
      if (Cancelled()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        // Within clamps to FEnd, so a deadline at or past FEnd means the whole send ran out; the
        // failure then names TotalSeconds rather than late.
        if (deadline >= FEnd)
          return Fail("sending took longer than " + std::to_string(FOptions.TotalSeconds) + " seconds");
        return Fail(late);
      }
      fd_set set, errors;
      FD_ZERO(&set);
      FD_ZERO(&errors);
      FD_SET(s, &set);
      FD_SET(s, &errors);
      // Slices of at most 100 ms let the cancel flag be seen in time. With 250 ms left, the slices
      // are 100, 100 and 50 ms.
      timeval slice{0, static_cast<long>(std::min<long long>(left, 100) * 1000)};
      // Winsock ignores the first argument. The errors set also returns when a pending connect
      // fails, and Connect then reads the reason from SO_ERROR.
      int n = select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &slice);
      if (n == SOCKET_ERROR)
        return Fail("the connection failed (" + SystemMessage(static_cast<unsigned long>(WSAGetLastError())) +
                    ")");
      if (n > 0) return true;
    }
  }

  // Each chunk's wait starts a fresh LowSpeedSeconds, still clamped to FEnd, so a slow but moving
  // upload is not cut off.
  bool SendRaw(std::string_view data) {
    while (!data.empty()) {
      // A server that stops taking the message is given LowSpeedSeconds.
      if (!Wait(FSocket, true, Within(FOptions.LowSpeedSeconds), "it stopped taking the message"))
        return false;
      // At most 64 KiB per call; a partial send is handled by dropping only the n bytes that were
      // taken.
      int n = send(FSocket, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 16)), 0);
      if (n == SOCKET_ERROR) {
        // Writable but would block: the loop simply waits again.
        if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
        return Fail("the connection failed (" + SystemMessage(static_cast<unsigned long>(WSAGetLastError())) +
                    ")");
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Appends what arrives to FRaw.
  bool ReceiveRaw(Clock::time_point deadline) {
    // Returns as soon as one recv has delivered data, however little.
    for (;;) {
      if (!Wait(FSocket, false, deadline, "it did not answer in time")) return false;
      char buffer[16384];
      int n = recv(FSocket, buffer, sizeof buffer, 0);
      if (n > 0) {
        FRaw.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      // A zero-byte recv means the server closed its end.
      if (n == 0) return Fail("it closed the connection");
      if (WSAGetLastError() != WSAEWOULDBLOCK)
        return Fail("the connection failed (" + SystemMessage(static_cast<unsigned long>(WSAGetLastError())) +
                    ")");
    }
  }

  // Adds at least one byte of the server's text to FPlain.
  bool Receive(Clock::time_point deadline) {
    // Before TLS, the received bytes are the text itself.
    if (!FTls) {
      if (!ReceiveRaw(deadline)) return false;
      FPlain += FRaw;
      FRaw.clear();
      return true;
    }
    for (;;) {
      if (!FRaw.empty()) {
        // DecryptMessage works in place in FRaw and rewrites the four buffers as header, data,
        // trailer and extra.
        SecBuffer buffers[4] = {{static_cast<unsigned long>(FRaw.size()), SECBUFFER_DATA, FRaw.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = DecryptMessage(&FContext, &message, 0, nullptr);
        // plain is copied out before FRaw is replaced by extra, because the data buffer points
        // into FRaw.
        if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE) {
          std::string plain, extra;
          for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.pvBuffer)
              plain.append(static_cast<char*>(b.pvBuffer), b.cbBuffer);
            if (b.BufferType == SECBUFFER_EXTRA && b.pvBuffer)
              extra.assign(static_cast<char*>(b.pvBuffer), b.cbBuffer);
          }
          FPlain += plain;
          FRaw = extra;
          // A message of the handshake after it ended (a session ticket):
          // it goes back to the handshake with what followed it.
          if (status == SEC_I_RENEGOTIATE && !Handshake(Within(FOptions.ResponseSeconds), false))
            return false;
          // A record that carried no text loops on, to decrypt the extra bytes or to read more.
          if (!plain.empty()) return true;
          continue;
        }
        if (status == SEC_I_CONTEXT_EXPIRED) return Fail("it closed the connection");
        // For an incomplete record, execution falls through to read more bytes and retry with
        // everything received so far.
        if (status != SEC_E_INCOMPLETE_MESSAGE)
          return Fail("the encrypted connection failed (" + Sspi(status) + ")");
      }
      if (!ReceiveRaw(deadline)) return false;
    }
  }

  // Runs the handshake until the context is complete: from its start, or
  // on with the server's message that FRaw begins with.
  bool Handshake(Clock::time_point deadline, bool fromStart) {
    // ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate the output token, which is freed below with
    // FreeContextBuffer.
    const unsigned long wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                 ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    unsigned long got = 0;
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    // The first call creates FContext and passes no input; every later call passes FContext and
    // FRaw. With fromStart false, the first pass already continues with the existing context.
    bool first = fromStart, needData = false;
    while (first || status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
           status == SEC_I_INCOMPLETE_CREDENTIALS) {
      if (needData && !ReceiveRaw(deadline)) return false;
      SecBuffer in[2] = {{static_cast<unsigned long>(FRaw.size()), SECBUFFER_TOKEN, FRaw.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
      status = InitializeSecurityContextW(&FCredentials, first ? nullptr : &FContext, FTarget.data(), wanted,
                                          0, 0, first ? nullptr : &inDesc, 0, first ? &FContext : nullptr,
                                          &outDesc, &got, nullptr);
      // Decided on the first call only, so the destructor deletes a context only if one was
      // created.
      if (first) FHasContext = status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK;
      first = false;
      if (out[0].pvBuffer) {
        std::string token(static_cast<char*>(out[0].pvBuffer), out[0].cbBuffer);
        FreeContextBuffer(out[0].pvBuffer);
        // The token is sent before the status is judged, so output made on a failing step still
        // goes out.
        if (!token.empty() && !SendRaw(token)) return false;
      }
      // FRaw is kept whole, and more bytes are read and appended before the next call.
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        needData = true;
        continue;
      }
      // The extra bytes are FRaw's unread tail: of 500 bytes with 120 extra, the first 380 are
      // dropped. After the last step, these bytes can be the first records of the server's text,
      // which Receive then decrypts.
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= FRaw.size()) {
        FRaw.erase(0, FRaw.size() - in[1].cbBuffer);
        needData = false;
      } else {
        FRaw.clear();
        needData = true;
      }
      if (FAILED(status)) return Fail("the encryption's handshake failed (" + Sspi(status) + ")");
    }
    return true;
  }

  bool CheckCertificate() {
    PCCERT_CONTEXT certificate = nullptr;
    SECURITY_STATUS status =
        QueryContextAttributesW(&FContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    if (status != SEC_E_OK || !certificate) return Fail("it showed no certificate");
    // With CaFile, the chain may also be built from its certificates.
    HCERTSTORE trusted = FOptions.CaFile.empty() ? nullptr : CertificatesOf(FOptions.CaFile);
    // The remote certificate's store holds the intermediates the server sent.
    HCERTSTORE extra = certificate->hCertStore;
    HCERTSTORE both = nullptr;
    if (trusted) {
      both = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
      if (both) {
        CertAddStoreToCollection(both, certificate->hCertStore, 0, 0);
        CertAddStoreToCollection(both, trusted, 0, 0);
        // If the collection cannot be made, the chain is built from the server's store alone;
        // trusted is still checked below.
        extra = both;
      }
    }
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool ok = false;
    std::string why;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, extra, &para, 0, nullptr, &chain)) {
      why = SystemMessage(GetLastError());
    } else {
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.pwszServerName = FTarget.data();
      // With certificates of its own to trust, a root unknown to the
      // system is allowed here and must be one of those below.
      ssl.fdwChecks = trusted ? kIgnoreUnknownCa : 0;
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS result{};
      result.cbSize = sizeof result;
      if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result))
        why = SystemMessage(GetLastError());
      else if (result.dwError != 0)
        why = SystemMessage(result.dwError);
      else
        ok = true;
      // With CaFile given, only a root that is in its file is accepted; a root that only the
      // system knows fails here.
      if (ok && trusted) {
        // The last element of the first simple chain is its root.
        const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
        PCCERT_CONTEXT root =
            simple && simple->cElement > 0 ? simple->rgpElement[simple->cElement - 1]->pCertContext : nullptr;
        PCCERT_CONTEXT known = root ? CertFindCertificateInStore(trusted, X509_ASN_ENCODING, 0,
                                                                 CERT_FIND_EXISTING, root, nullptr)
                                    : nullptr;
        ok = known != nullptr;
        if (known) CertFreeCertificateContext(known);
        if (!ok) why = SystemMessage(static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT));
      }
      CertFreeCertificateChain(chain);
    }
    if (both) CertCloseStore(both, 0);
    if (trusted) CertCloseStore(trusted, 0);
    CertFreeCertificateContext(certificate);
    return ok || Fail("its certificate was refused (" + why + "), so nothing was sent to it");
  }

  const std::string FHost;
  // A reference: the options must outlive the connection, and SendBySmtp's caller holds them for
  // the whole send.
  const TSmtpOptions& FOptions;
  Clock::time_point FEnd;
  SOCKET FSocket = INVALID_SOCKET;
  CredHandle FCredentials{};
  CtxtHandle FContext{};
  bool FHasCredentials = false, FHasContext = false, FTls = false;
  std::wstring FTarget;
  SecPkgContext_StreamSizes FSizes{};
  std::string FRaw;    // received, not yet decrypted
  std::string FPlain;  // the server's text, not yet read
  TFailure FFailure;
};

// The dialogue with one server (RFC 5321, with STARTTLS of RFC 3207).
bool Converse(TConnection& c, const TMail& mail, const std::string& message, const TSmtpOptions& options,
              mail_detail::TStepper& stepper) {
  int code = 0;
  std::string text;
  // Reads a reply and accepts any code in wanted; any other code fails with the reply's first
  // line, cut to 200 characters.
  auto answered = [&](Clock::time_point deadline, std::initializer_list<int> wanted, const char* after) {
    if (!c.Reply(deadline, &code, &text)) return false;
    if (std::find(wanted.begin(), wanted.end(), code) != wanted.end()) return true;
    std::string said = text.substr(0, text.find('\n'));
    return c.Fail(std::string("it refused ") + after + " (" + std::to_string(code) + " " +
                  mail_detail::WithoutControls(said.substr(0, 200)) + ")");
  };
  auto command = [&](const std::string& line) { return c.Send(line + "\r\n"); };
  // Connecting and the server's 220 greeting share one deadline.
  const auto connecting = c.Within(options.ConnectSeconds);
  if (!c.Connect(connecting) || !answered(connecting, {220}, "the connection")) return false;
  // The same EHLO is sent again after the handshake, because the extensions a server announced
  // before STARTTLS no longer hold after it (RFC 3207).
  const std::string hello = "EHLO " + c.LocalLiteral();
  if (!command(hello) || !answered(c.Within(options.ResponseSeconds), {250}, "EHLO")) return false;
  // STARTTLS or nothing: a server that does not offer it, or refuses it,
  // gets no command past EHLO (nor when someone between us strips it from
  // the server's answer).
  bool offers = false;
  // Each line of the EHLO reply is one keyword line, compared in upper case; the first line is the
  // server's name.
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    std::string keyword = text.substr(at, end - at);
    std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                   [](unsigned char ch) { return std::toupper(ch); });
    offers = offers || keyword == "STARTTLS" || keyword.starts_with("STARTTLS ");
  }
  if (!offers)
    return c.Fail("it does not take mail encrypted (it offers no STARTTLS), so nothing was sent to it");
  stepper.To(TSendStep::Authenticate);
  // The STARTTLS reply is read directly, not through answered, so that a refusal gets its own
  // text.
  if (!command("STARTTLS") || !c.Reply(c.Within(options.ResponseSeconds), &code, &text)) return false;
  if (code != 220)
    return c.Fail("it does not take mail encrypted (STARTTLS answered " + std::to_string(code) +
                  "), so nothing was sent to it");
  // The handshake is bounded like connecting, by ConnectSeconds.
  if (!c.StartTls(c.Within(options.ConnectSeconds))) return false;
  if (!command(hello) || !answered(c.Within(options.ResponseSeconds), {250}, "EHLO")) return false;
  stepper.To(TSendStep::SendMail);
  // With no plain sender, the reverse-path is empty ("<>").
  std::string from = IsPlainAddress(mail.FromAddress) ? mail.FromAddress : "";
  if (!command("MAIL FROM:<" + from + ">") ||
      !answered(c.Within(options.ResponseSeconds), {250}, "the sender"))
    return false;
  stepper.To(TSendStep::SetFields);
  // 251, a forwarded recipient, is also acceptance.
  if (!command("RCPT TO:<" + mail.To + ">") ||
      !answered(c.Within(options.ResponseSeconds), {250, 251}, "the recipient"))
    return false;
  stepper.To(TSendStep::SendAttachments);
  if (!command("DATA") || !answered(c.Within(options.ResponseSeconds), {354}, "the message")) return false;
  // The end of data is sent on its own, after the dot-stuffed message.
  if (!c.Send(mail_detail::DotStuffed(message)) || !c.Send("\r\n.\r\n")) return false;
  stepper.To(TSendStep::Finish);
  if (!answered(c.Within(options.ResponseSeconds), {250}, "the message")) return false;
  // The mail is taken; the server's answer to QUIT changes nothing.
  if (command("QUIT")) c.Reply(c.Within(2), &code, &text);
  // QUIT's outcome is ignored: a stalled server costs at most two seconds here.
  return true;
}

}  // namespace

// Checks the recipient and the cancel flag, builds the message, then runs one dialogue with host.
// Any failure's text is prefixed with the server's name.
bool SendBySmtp(const TMail& mail, const std::string& host, const TSmtpOptions& options,
                const TSendProgress& progress, std::string* error) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (!IsPlainAddress(mail.To)) return fail("Not a mail address: " + mail_detail::WithoutControls(mail.To));
  if (options.Cancel && options.Cancel->load()) return fail(mail_detail::kCancelled);
  mail_detail::TStepper stepper(progress);
  stepper.To(TSendStep::PrepareAttachments);
  const std::string message = mail_detail::MessageText(mail, static_cast<long>(std::time(nullptr)), Unique());
  // Declared before the connection, so the socket is closed before WSACleanup runs.
  TWinsock winsock;
  if (!winsock.Ok()) return fail("The system's network could not be set up for the mail.");
  stepper.To(TSendStep::Connect);
  TConnection connection(host, options);
  // On false, the reason is held in connection.Failure(), which is read below while the connection
  // still exists.
  if (Converse(connection, mail, message, options, stepper)) return true;
  const TFailure& failure = connection.Failure();
  if (failure.Cancelled) return fail(mail_detail::kCancelled);
  return fail("Mail server " + host + ": " + failure.Text + ".");
}

}  // namespace crashreport
