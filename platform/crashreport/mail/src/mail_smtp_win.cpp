// Sending straight to the recipient's mail server is not built for Windows
// yet: the route says so, and the mail goes by the system's routes.
#include <string>

#include "crashreport/mail.h"

namespace crashreport {
namespace {
constexpr const char* kNotBuilt =
    "Sending straight to the mail server is not available in this version for Windows.";
}  // namespace

std::vector<TMxHost> LookUpMailServers(const std::string&, std::string* error, const std::string&) {
  if (error) *error = kNotBuilt;
  return {};
}

bool SendBySmtp(const TMail&, const std::string&, const TSmtpOptions&, const TSendProgress&,
                std::string* error) {
  if (error) *error = kNotBuilt;
  return false;
}

}  // namespace crashreport
