/*
 * Builds the model of the exception box from the crash settings: the title and text expanded with
 * the application name, each button the settings make visible with its caption, the focused
 * button, and the OK and Details captions. MakeFatalBoxModel starts from that same model, rules
 * out continuing and adds the fatal case's note, report and save path.
 */
#include "crashreport/box_model.h"

#include <algorithm>

namespace crashreport {

TBoxModel MakeBoxModel(const TCrashSettings& s, std::string_view appName) {
  TBoxModel box;
  box.Title = s.Expanded("TitleBar", appName);
  box.Text = s.Expanded("ExceptMsg", appName);
  static const char* kButtons[][3] = {{"Send", "SendBtnVis", "SendBtnTxt"},
                                      {"Save", "SaveBtnVis", "SaveBtnTxt"},
                                      {"Print", "PrintBtnVis", "PrintBtnTxt"},
                                      {"Show", "ShowBtnVis", "ShowBtnTxt"},
                                      {"Continue", "ContinueBtnVis", "ContinueBtnTxt"},
                                      {"Restart", "RestartBtnVis", "RestartBtnTxt"},
                                      {"Close", "CloseBtnVis", "CloseBtnTxt"}};
  for (const auto& b : kButtons)
    if (s.Bool(b[1])) box.Buttons.push_back({b[0], s.Expanded(b[2], appName)});
  int focused = static_cast<int>(s.Int("FocusedBtn"));
  // Focus is clamped to the last visible button, and is -1 when there are none; FocusedBtn 5 with
  // three visible buttons gives 2, and a negative setting passes through unchanged.
  box.Focused = box.Buttons.empty() ? -1 : std::min(focused, static_cast<int>(box.Buttons.size()) - 1);
  box.OkText = s.Text("OkBtnTxt");
  box.DetailsText = s.Text("DetailsBtnTxt");
  return box;
}

TBoxModel MakeFatalBoxModel(const TCrashSettings& settings, std::string_view appName,
                            const detail::TCrashBoxMessage& message) {
  TBoxModel box = MakeBoxModel(settings, appName);
  box.CanContinue = false;
  box.Note = message.Note;
  box.Report = message.Report;
  box.SavedTo = message.SavedTo;
  // The report opens at once only when there is one, and either it exists nowhere else
  // (ReportOnlyHere) or AutoShowBugRep asks for it.
  box.ShowReportAtOnce = !box.Report.empty() && (message.ReportOnlyHere || settings.Bool("AutoShowBugRep"));
  return box;
}

}  // namespace crashreport
