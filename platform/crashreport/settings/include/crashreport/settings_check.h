// Whether a settings record asks only for what this crash reporter does.
// Many settings of the record name behaviour it does not have (watching for
// freezes, sending by itself, an outgoing mail server, upload, packed or
// further attachments, ...); a value that asks for one of them is refused
// here, so that the build stops instead of the program quietly doing
// something else. The values that match what the crash reporter does pass.
// The build runs this after ParseSettings (tools/crashsettings_check).
// Qt-free; allocates, so not for signal handlers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crashreport/settings.h"

namespace crashreport {

// One message for each refused value, in the parser's form
// "<source>, line <n>: <Name>: <value>: <reason>" (a text's value is given
// as "not empty", so that no password reaches a build log), in the record's
// order; empty when the record asks for nothing that is not built.
//
// Besides single values: AutoSaveIfNotSent needs AutoSave (every report is
// saved, sent or not); a visible "mail bug report" needs a route to send by;
// each name in Plugins must be a report section the report has (modules,
// processes, hardware); an assistant named by SendAssis, SaveAssis,
// PrintAssis or a rule's Assis must be one of Assistant1..3, and each of
// those is empty or "name|title|page|...", with at least one page, each
// among pageNames when those are given (the stored pages' form names).
std::vector<std::string> RefusedSettings(const TCrashSettings& settings, std::string_view source,
                                         std::span<const std::string> pageNames = {});

}  // namespace crashreport
