// The viewer windows of this process, one per help file. Test seam: tests
// and the benchmark reach the windows HtmlHelpA made through these.
#pragma once

#include <QList>
#include <string>

namespace htmlhelp {

class HelpViewerWindow;

// Where a file named as HtmlHelpA's `file` is found: a path is taken as is
// (relative to the working folder); a bare name is looked for in the working
// folder, beside the executable, then in `installed_dir`, each time first
// with the exact name, then ignoring case. Returns the file's real path
// (symbolic links, "." and ".." resolved), or empty when not found. Names
// and paths are bytes throughout, whatever their encoding.
std::string findHelpFile(const std::string& file, const std::string& installed_dir);

// The viewer window for a file as named to HtmlHelpA, or null.
HelpViewerWindow* viewerWindowForFile(const char* file);
// Every open viewer window.
QList<HelpViewerWindow*> viewerWindows();

}  // namespace htmlhelp
