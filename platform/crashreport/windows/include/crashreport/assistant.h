// The assistants that lead the user through sending, saving or printing a
// bug report: built at run time from an AssistantN setting
// ("name|title|page|page...") and the stored pages (pages.h). Qt widgets;
// needs a QApplication, main thread only, not for signal handlers.
#pragma once

#include <QImage>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crashreport/pages.h"
#include "crashreport/settings.h"

class QDialog;
class QWidget;

namespace crashreport {

struct TAssistantDef {
  std::string Name, Title;
  std::vector<TPage> Pages;
};

// The assistant called name among Assistant1..Assistant3, its pages read
// from the embedded page resources by their form names (ContactForm,
// DetailsForm, ScrShotForm). Nothing when no entry has that name, the entry
// has no title or no page, or names a page that is not stored; a stored page
// that does not parse throws classlib::ELayoutError (the build checks them).
std::optional<TAssistantDef> FindAssistant(const TCrashSettings& settings, std::string_view name);

struct TAssistantResult {
  std::string ContactName, ContactEmail;  // empty when the page was skipped or absent
  std::string Details;
  bool AttachScreenshot = false;
  QImage Screenshot;  // as edited; null unless AttachScreenshot
};

// Shows the assistant's pages in turn as one modal dialog over parent.
// Continue keeps a page's fields and moves on (the last page's finishes),
// Skip moves on without them, Cancel (or closing the window) ends it and
// returns nothing. A required field holds Continue while empty, the contact
// email while it is not a plain address (local@domain). Continue on the
// contact page with "remember me" checked stores the name and address for
// this user's next report, unchecked forgets them (remembered_contact_p.h);
// a later Cancel undoes neither. screenshot is what the screenshot page
// shows and lets the user edit; with a null one the page offers nothing to
// attach.
//
// Object names, for tests and accessibility tools: "Assistant" (the
// dialog), each page by its form name ("ContactForm"), the pages' items by
// their stored names ("EmailEdit", "ContinueBtn", "ScreenshotImage", ...);
// "ScreenshotEditor" (the editor dialog) with "EditCanvas", "BlackOutTool",
// "DrawTool", "OkBtn", "CancelBtn".
std::optional<TAssistantResult> RunAssistant(const TAssistantDef& assistant, const QImage& screenshot,
                                             QWidget* parent);

}  // namespace crashreport
