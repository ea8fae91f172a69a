// The recipient domain's mail servers, from DNS (mail.h). The answer is read
// here rather than with libresolv's ns_parserr: libresolv would be one more
// library loaded at every start of every program linking the crash reporter,
// and dn_expand, the one tricky part (name compression), is in the C library.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crashreport/mail.h"
#include "mail_p.h"

namespace crashreport {
namespace {

constexpr int kTypeA = 1, kTypeMx = 15, kTypeAaaa = 28, kClassIn = 1;

unsigned Get16(const unsigned char* at) { return static_cast<unsigned>(at[0]) << 8 | at[1]; }

struct TMxAnswer {
  std::vector<TMxHost> Hosts;
  bool NullMx = false;  // a record saying the domain takes no mail (RFC 7505)
  int Records = 0;      // answer records of the asked type, MX or not
};

// Reads the answer section of a DNS message (RFC 1035, 4.1) for records of
// type; MX records go into Hosts. Stops at the first record that does not
// fit in the message.
TMxAnswer ParseAnswer(const unsigned char* message, int length, int type) {
  TMxAnswer answer;
  if (!message || length < 12) return answer;
  const unsigned char* end = message + length;
  unsigned questions = Get16(message + 4), records = Get16(message + 6);
  const unsigned char* at = message + 12;
  for (unsigned i = 0; i < questions; ++i) {
    int n = ::dn_skipname(at, end);
    if (n < 0 || end - at < n + 4) return answer;
    at += n + 4;
  }
  for (unsigned i = 0; i < records; ++i) {
    int n = ::dn_skipname(at, end);
    if (n < 0 || end - at < n + 10) break;
    at += n;
    int recordType = static_cast<int>(Get16(at)), recordClass = static_cast<int>(Get16(at + 2));
    unsigned size = Get16(at + 8);
    at += 10;
    if (static_cast<unsigned>(end - at) < size) break;
    const unsigned char* data = at;
    at += size;
    if (recordType != type || recordClass != kClassIn) continue;
    ++answer.Records;
    if (type != kTypeMx) continue;
    if (size < 3) break;
    char name[NS_MAXDNAME];
    // The name must lie within the record, though a pointer may lead before it.
    int used = ::dn_expand(message, end, data + 2, name, sizeof name);
    if (used < 0 || static_cast<unsigned>(used) > size - 2) break;
    std::string host = name;
    if (host.empty() || host == ".") {
      answer.NullMx = true;
      continue;
    }
    answer.Hosts.push_back({static_cast<int>(Get16(data)), host});
  }
  std::stable_sort(answer.Hosts.begin(), answer.Hosts.end(),
                   [](const TMxHost& a, const TMxHost& b) { return a.Preference < b.Preference; });
  return answer;
}

// The resolver's own state, closed at the end of the scope.
class TResolver {
 public:
  TResolver() { FOk = res_ninit(&FState) == 0; }
  ~TResolver() {
    if (FOk) res_nclose(&FState);
  }
  TResolver(const TResolver&) = delete;
  TResolver& operator=(const TResolver&) = delete;

  bool Ok() const { return FOk; }

  // Asks only the given IPv4 server.
  bool UseServer(const std::string& server) {
    std::string address = server;
    int port = 53;
    if (auto colon = server.rfind(':'); colon != std::string::npos) {
      address = server.substr(0, colon);
      port = std::atoi(server.c_str() + colon + 1);
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) return false;
    FState.nsaddr_list[0] = in;
    FState.nscount = 1;
    return true;
  }

  // The answer to a query for name's records of type; nothing with *herror
  // set (HOST_NOT_FOUND, NO_DATA, TRY_AGAIN, NO_RECOVERY) on failure.
  std::vector<unsigned char> Query(const std::string& name, int type, int* herror) {
    std::vector<unsigned char> answer(65536);
    // A bounded wait: two tries of three seconds per server.
    FState.retrans = 3;
    FState.retry = 2;
    int n = res_nquery(&FState, name.c_str(), kClassIn, type, answer.data(), static_cast<int>(answer.size()));
    if (n < 0) {
      *herror = FState.res_h_errno;
      return {};
    }
    answer.resize(std::min<std::size_t>(static_cast<std::size_t>(n), answer.size()));
    return answer;
  }

 private:
  struct __res_state FState {};
  bool FOk = false;
};

std::string QueryError(const std::string& domain, int herror) {
  using mail_detail::TLookUpFailure;
  TLookUpFailure failure = herror == HOST_NOT_FOUND ? TLookUpFailure::NoDomain
                           : herror == NO_DATA      ? TLookUpFailure::NoData
                           : herror == TRY_AGAIN    ? TLookUpFailure::NoAnswer
                                                    : TLookUpFailure::Other;
  return mail_detail::LookUpFailureText(domain, failure);
}

}  // namespace

std::vector<TMxHost> ParseMxAnswer(const unsigned char* answer, int length) {
  return ParseAnswer(answer, length, kTypeMx).Hosts;
}

std::vector<TMxHost> LookUpMailServers(const std::string& domain, std::string* error,
                                       const std::string& nameServer) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return std::vector<TMxHost>{};
  };
  TResolver resolver;
  if (!resolver.Ok()) return fail("The name resolver could not be set up.");
  if (!nameServer.empty() && !resolver.UseServer(nameServer))
    return fail("Not a name server address: " + nameServer);
  // Fully qualified: the local search domains are no mail domains.
  std::string name = domain.empty() || domain.back() == '.' ? domain : domain + ".";
  int herror = 0;
  std::vector<unsigned char> reply = resolver.Query(name, kTypeMx, &herror);
  if (!reply.empty()) {
    TMxAnswer answer = ParseAnswer(reply.data(), static_cast<int>(reply.size()), kTypeMx);
    if (!answer.Hosts.empty()) return answer.Hosts;
    if (answer.NullMx)
      return fail(mail_detail::LookUpFailureText(domain, mail_detail::TLookUpFailure::NullMx));
    if (answer.Records > 0)
      return fail(mail_detail::LookUpFailureText(domain, mail_detail::TLookUpFailure::Damaged));
    herror = NO_DATA;  // an answer without MX records (a CNAME alone)
  }
  if (herror != NO_DATA) return fail(QueryError(domain, herror));
  // No MX: the domain is its own mail server when it has an address.
  for (int type : {kTypeA, kTypeAaaa}) {
    reply = resolver.Query(name, type, &herror);
    if (!reply.empty() && ParseAnswer(reply.data(), static_cast<int>(reply.size()), type).Records > 0)
      return {{0, domain}};
    if (reply.empty() && herror != NO_DATA) return fail(QueryError(domain, herror));
  }
  return fail(QueryError(domain, NO_DATA));
}

}  // namespace crashreport
