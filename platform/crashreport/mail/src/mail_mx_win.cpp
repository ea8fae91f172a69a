// The recipient domain's mail servers on Windows (mail.h), asked with the
// system's DNS client (DnsQuery_A).
#include <winsock2.h>
// after winsock2.h, which must come before windows.h
#include <windns.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "crashreport/mail.h"
#include "mail_p.h"

namespace crashreport {
namespace {

using mail_detail::TLookUpFailure;

struct TRecordsFree {
  void operator()(DNS_RECORDA* records) const {
    DnsRecordListFree(reinterpret_cast<PDNS_RECORD>(records), DnsFreeRecordList);
  }
};
using TRecords = std::unique_ptr<DNS_RECORDA, TRecordsFree>;

// name's records of type in the answer, or nothing with *status set.
TRecords Query(const std::string& name, WORD type, IP4_ARRAY* servers, DNS_STATUS* status) {
  DNS_RECORDA* records = nullptr;
  *status = DnsQuery_A(name.c_str(), type, DNS_QUERY_STANDARD, servers,
                       reinterpret_cast<PDNS_RECORD*>(&records), nullptr);
  TRecords owned(records);
  if (*status != 0) return nullptr;
  return owned;
}

bool HasRecord(const DNS_RECORDA* records, WORD type) {
  for (const DNS_RECORDA* r = records; r; r = r->pNext)
    if (r->wType == type && r->Flags.S.Section == DnsSectionAnswer) return true;
  return false;
}

TLookUpFailure FailureOf(DNS_STATUS status) {
  switch (status) {
    case DNS_ERROR_RCODE_NAME_ERROR:
      return TLookUpFailure::NoDomain;
    case DNS_INFO_NO_RECORDS:
      return TLookUpFailure::NoData;
    case ERROR_TIMEOUT:
    case DNS_ERROR_RCODE_SERVER_FAILURE:
      return TLookUpFailure::NoAnswer;
    default:
      return TLookUpFailure::Other;
  }
}

}  // namespace

std::vector<TMxHost> LookUpMailServers(const std::string& domain, std::string* error,
                                       const std::string& nameServer) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return std::vector<TMxHost>{};
  };
  // The system's client asks a given server only on port 53.
  IP4_ARRAY servers{};
  if (!nameServer.empty()) {
    std::string address = nameServer.substr(0, nameServer.rfind(':'));
    bool port53 = address.size() == nameServer.size() || nameServer.substr(address.size()) == ":53";
    servers.AddrCount = 1;
    servers.AddrArray[0] = inet_addr(address.c_str());
    if (!port53 || servers.AddrArray[0] == INADDR_NONE)
      return fail("Not a name server address: " + nameServer);
  }
  IP4_ARRAY* asked = nameServer.empty() ? nullptr : &servers;
  // Fully qualified: the local search domains are no mail domains.
  std::string name = domain.empty() || domain.back() == '.' ? domain : domain + ".";
  DNS_STATUS status = 0;
  TRecords records = Query(name, DNS_TYPE_MX, asked, &status);
  if (records) {
    std::vector<TMxHost> hosts;
    bool nullMx = false;
    for (const DNS_RECORDA* r = records.get(); r; r = r->pNext) {
      if (r->wType != DNS_TYPE_MX || r->Flags.S.Section != DnsSectionAnswer) continue;
      std::string host = r->Data.MX.pNameExchange ? r->Data.MX.pNameExchange : "";
      if (host.empty() || host == ".") {
        nullMx = true;
        continue;
      }
      hosts.push_back({static_cast<int>(r->Data.MX.wPreference), host});
    }
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const TMxHost& a, const TMxHost& b) { return a.Preference < b.Preference; });
    if (!hosts.empty()) return hosts;
    if (nullMx) return fail(mail_detail::LookUpFailureText(domain, TLookUpFailure::NullMx));
    status = DNS_INFO_NO_RECORDS;  // an answer without MX records (a CNAME alone)
  }
  if (status != DNS_INFO_NO_RECORDS) return fail(mail_detail::LookUpFailureText(domain, FailureOf(status)));
  // No MX: the domain is its own mail server when it has an address.
  for (WORD type : {WORD{DNS_TYPE_A}, WORD{DNS_TYPE_AAAA}}) {
    records = Query(name, type, asked, &status);
    if (records && HasRecord(records.get(), type)) return {{0, domain}};
    if (!records && status != DNS_INFO_NO_RECORDS)
      return fail(mail_detail::LookUpFailureText(domain, FailureOf(status)));
  }
  return fail(mail_detail::LookUpFailureText(domain, TLookUpFailure::NoData));
}

}  // namespace crashreport
