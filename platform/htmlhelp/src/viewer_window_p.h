// One viewer window: a book's tabs on the left, the topic on the right,
// back / forward / home above, and a message line for what went wrong.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QSplitter;
class QToolButton;

namespace htmlhelp {

class BookTabs;
class ChmBook;
class TopicBrowser;

class HelpViewerWindow : public QWidget {
  Q_OBJECT
 public:
  // `display_name` is the file name as asked for (used in messages);
  // `path` where it was found (bytes, as the file system has them), or empty
  // when it was not found.
  HelpViewerWindow(QString display_name, std::string path, QWidget* owner);
  ~HelpViewerWindow() override;

  // (Re)reads the book when it is not loaded yet; false with the message
  // shown when it is missing or damaged.
  bool ensureBook();
  bool hasBook() const { return book_ != nullptr; }

  // Each returns false and shows the message when it cannot do what is asked.
  bool showDefaultTopic();
  bool showTopic(const std::string& target);  // a target as a book or caller names it
  bool showContext(std::uint32_t context);
  bool showContents();
  bool showIndex(const QString& keyword);

  // A message for the user, in the window itself (never a modal box).
  void showMessage(const QString& text);
  // The message that the book is damaged, naming the file; `why` is the
  // reader's reason ("object \"/x.htm\" cannot be decompressed").
  void showDamage(const std::string& why);
  void clearMessage();

  void setPath(const std::string& path) { path_ = path; }
  const QString& displayName() const { return display_name_; }

  // For tests and the benchmark.
  QString currentTopic() const;  // object name, e.g. "/main_window.htm"
  QString message() const;       // empty when none is shown
  // The contents / index / search tabs, built on first use (or right after
  // the first topic is shown).
  BookTabs* tabs();
  TopicBrowser* browser() const { return browser_; }
  QToolButton* homeButton() const { return home_; }

  // Where external links go (the desktop's browser by default).
  static void setExternalLinkOpener(std::function<void(const QUrl&)> opener);

 private:
  // The window's and the contents pane's sizes at 96 dots per inch.
  static constexpr int kWidth = 820, kHeight = 580, kPaneWidth = 240;
  // `pixels_at_96_dpi` at the screen's density.
  int scaled(int pixels_at_96_dpi) const;
  void openLink(const QUrl& url);
  void raiseWindow();
  void updateTitle();
  // Home leads somewhere only in a book with a default topic.
  void updateNavigation();

  QString display_name_;
  QString book_title_;
  std::string path_;
  std::unique_ptr<ChmBook> book_;
  QLabel* message_ = nullptr;
  QSplitter* splitter_ = nullptr;
  BookTabs* tabs_ = nullptr;  // null until tabs() builds them
  TopicBrowser* browser_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* forward_ = nullptr;
  QToolButton* home_ = nullptr;
};

}  // namespace htmlhelp
