// The choice between the routes (mail.h): the first that works, in the
// order mail.h gives.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "crashreport/mail.h"
#include "mail_p.h"

namespace crashreport {

// Tries the routes in a fixed order and returns at the first that succeeds: SMTP to each of the
// recipient domain's mail servers by preference, then the mail client, then the mail link. Each
// failed route or server adds its text to Failures, and the cancel flag is checked before every
// route and every server.
TSendResult SendMail(const TMail& mail, const TRoutes& routes, const TSendProgress& progress) {
  using Clock = std::chrono::steady_clock;
  TSendResult result;
  auto step = [&progress](TSendStep s) {
    if (progress) progress(s);
  };
  // A null Cancel counts as never cancelled.
  auto cancelled = [&routes] { return routes.Cancel && routes.Cancel->load(); };
  // A route the user stopped did not fail: it is told once, at the end.
  auto failed = [&result](std::string error) {
    if (error != mail_detail::kCancelled) result.Failures.push_back(std::move(error));
  };
  // Checked before any route, and it guarantees the '@' that the domain below is cut after.
  if (!IsPlainAddress(mail.To)) {
    result.Failures.push_back("Not a mail address: " + mail_detail::WithoutControls(mail.To));
    return result;
  }
  if (routes.SmtpServer && !cancelled()) {
    // One deadline for all of the domain's servers together: with SmtpRouteSeconds 60, a first
    // server that took 45 seconds leaves the second at most 15.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(routes.SmtpRouteSeconds);
    step(TSendStep::LookUpServer);
    std::string error;
    std::string domain = mail.To.substr(mail.To.rfind('@') + 1);
    std::vector<TMxHost> hosts =
        routes.LookUp ? routes.LookUp(domain, &error) : LookUpMailServers(domain, &error);
    // A look-up that found nothing but gave no reason still leaves a failure that names the
    // domain.
    if (hosts.empty())
      result.Failures.push_back(error.empty() ? "No mail server for " + domain + "." : error);
    for (std::size_t i = 0; i < hosts.size() && !cancelled(); ++i) {
      // Whole seconds left, rounded down: the bound is never passed.
      long left =
          static_cast<long>(std::chrono::floor<std::chrono::seconds>(deadline - Clock::now()).count());
      // With no whole second left, the remaining servers are skipped, and one failure names the
      // last server tried.
      if (left <= 0) {
        std::string skipped =
            i == 0 ? "The mail servers of " + domain : "The mail servers after " + hosts[i - 1].Host;
        result.Failures.push_back(skipped + " were not tried: sending to " + domain +
                                  "'s mail servers took " + std::to_string(routes.SmtpRouteSeconds) +
                                  " seconds already.");
        break;
      }
      TSmtpOptions options = routes.Smtp;
      // Both limits are cut to the time left, so no server runs past the shared deadline.
      options.ConnectSeconds = std::min(options.ConnectSeconds, left);
      options.TotalSeconds = std::min(options.TotalSeconds, left);
      options.Cancel = routes.Cancel;
      error.clear();
      if (SendBySmtp(mail, hosts[i].Host, options, progress, &error)) {
        result.Ok = true;
        result.Route = "SMTP server " + hosts[i].Host;
        return result;
      }
      failed(error);
    }
  }
  if (routes.MailClient && !cancelled()) {
    step(TSendStep::PrepareAttachments);
    std::string error;
    if (SendByMailClient(mail, &error, routes.Cancel)) {
      step(TSendStep::Finish);
      result.Ok = true;
      result.Route = "mail client";
      return result;
    }
    failed(error);
  }
  if (routes.MailLink && !cancelled()) {
    step(TSendStep::SendMail);
    std::string error;
    if (SendByMailLink(mail, &error, routes.Cancel)) {
      step(TSendStep::Finish);
      result.Ok = true;
      result.Route = "mail link";
      return result;
    }
    failed(error);
  }
  // The cancel is reported once, here, whichever route saw it.
  if (cancelled()) {
    result.Cancelled = true;
    result.Failures.push_back(mail_detail::kCancelled);
  }
  // Only when every route was turned off.
  if (!routes.SmtpServer && !routes.MailClient && !routes.MailLink)
    result.Failures.push_back("No way to send mail is allowed.");
  return result;
}

}  // namespace crashreport
