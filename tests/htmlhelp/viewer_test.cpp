// The viewer through HtmlHelpA, on the offscreen platform, with the built
// books. Private headers of the layer give access to the window's state.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "book_tabs_p.h"
#include "chm_book.h"
#include "htmlhelp/htmlhelp.h"
#include "topic_browser_p.h"
#include "viewer_registry_p.h"
#include "viewer_window_p.h"

namespace htmlhelp {
namespace {

const QString kHelpDir = QStringLiteral(QUORVIK_HELP_DIR);

std::uintptr_t text(const char* s) { return reinterpret_cast<std::uintptr_t>(s); }

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir::setCurrent(kHelpDir);  // bare names are found in the working folder
    HelpViewerWindow::setExternalLinkOpener([this](const QUrl& url) { opened_.append(url); });
  }
  void TearDown() override {
    HtmlHelpA(0, nullptr, HH_CLOSE_ALL, 0);
    flushDeletes();
  }
  static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  static HelpViewerWindow* window(const char* file) { return viewerWindowForFile(file); }

  QList<QUrl> opened_;
};

TEST_F(ViewerTest, ContextRequestShowsTheMappedTopicWithItsResources) {
  HWND id = HtmlHelpA(0, "Quorvik.chm", HH_HELP_CONTEXT, 100);
  ASSERT_NE(id, 0u);
  HelpViewerWindow* w = window("Quorvik.chm");
  ASSERT_TRUE(w);
  EXPECT_EQ(static_cast<HWND>(w->winId()), id);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isModal());
  EXPECT_EQ(w->currentTopic(), "/main_window.htm");
  EXPECT_TRUE(w->browser()->toPlainText().contains("nine rows"));
  EXPECT_TRUE(w->message().isEmpty());
  // Image and style sheet come from inside the book; nothing else is loaded.
  TopicBrowser* b = w->browser();
  EXPECT_FALSE(
      b->loadResource(QTextDocument::ImageResource, QUrl("chm:/quorvik.png")).toByteArray().isEmpty());
  EXPECT_TRUE(b->loadResource(QTextDocument::StyleSheetResource, QUrl("chm:/quorvik.css"))
                  .toByteArray()
                  .contains("font-family"));
  EXPECT_FALSE(b->loadResource(QTextDocument::ImageResource, QUrl("http://example.com/x.png")).isValid());
  EXPECT_FALSE(b->loadResource(QTextDocument::HtmlResource, QUrl("file:///etc/passwd")).isValid());
}

TEST_F(ViewerTest, OneWindowPerFileReusedAndTransientForTheOwner) {
  QWidget owner;
  owner.show();
  HWND first = HtmlHelpA(owner.winId(), "Quorvik.chm", HH_HELP_CONTEXT, 100);
  HWND again = HtmlHelpA(owner.winId(), "Quorvik.chm", HH_DISPLAY_TOC, 0);
  HWND by_path = HtmlHelpA(0, (kHelpDir + "/Quorvik.chm").toLocal8Bit().constData(), HH_DISPLAY_TOPIC, 0);
  HWND other = HtmlHelpA(owner.winId(), "VIEWHLP.CHM", HH_DISPLAY_TOPIC, 0);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(again, first);
  EXPECT_EQ(by_path, first);
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, first);
  EXPECT_EQ(viewerWindows().size(), 2);
  HelpViewerWindow* w = window("Quorvik.chm");
  EXPECT_EQ(w->parentWidget(), &owner);
  EXPECT_TRUE(w->isWindow());
  EXPECT_EQ(w->tabs()->currentIndex(), BookTabs::kContents);
  EXPECT_EQ(window("VIEWHLP.CHM")->currentTopic(), "/overview.htm");
  // A minimized window comes back for the next request.
  w->showMinimized();
  ASSERT_TRUE(w->isMinimized());
  EXPECT_EQ(HtmlHelpA(owner.winId(), "Quorvik.chm", HH_HELP_CONTEXT, 100), first);
  EXPECT_FALSE(w->isMinimized());
  EXPECT_TRUE(w->isVisible());
}

TEST_F(ViewerTest, IndexOpensAtTheKeyWord) {
  struct Case {
    const char* keyword;
    const char* entry;
  } cases[] = {
      {"check boxes", "check boxes"},          // exact, though longer entries follow
      {"show checkboxes", "Show Checkboxes"},  // exact, case ignored
      {"drag", "drag and drop"},               // first entry starting with it
      {"BUG", "bug report"},
      {"bugreport", "bugreport.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    ASSERT_NE(HtmlHelpA(0, "Quorvik.chm", HH_DISPLAY_INDEX, text(c.keyword)), 0u);
    HelpViewerWindow* w = window("Quorvik.chm");
    EXPECT_EQ(w->tabs()->currentIndex(), BookTabs::kIndex);
    EXPECT_EQ(w->tabs()->currentIndexEntry(), c.entry);
  }
  // No entry starts with it: the index tab is still shown, nothing chosen.
  HtmlHelpA(0, "Quorvik.chm", HH_DISPLAY_INDEX, 0);
  EXPECT_FALSE(window("Quorvik.chm")->tabs()->showIndexAt("zzz"));
}

TEST_F(ViewerTest, CloseAllClosesEveryViewerWindow) {
  HtmlHelpA(0, "Quorvik.chm", HH_HELP_CONTEXT, 100);
  HtmlHelpA(0, "VIEWHLP.CHM", HH_DISPLAY_TOPIC, 0);
  QPointer<HelpViewerWindow> a = window("Quorvik.chm"), b = window("VIEWHLP.CHM");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(HtmlHelpA(0, nullptr, HH_CLOSE_ALL, 0), 0u);
  flushDeletes();
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
  EXPECT_TRUE(viewerWindows().isEmpty());
  // A later request opens a fresh window.
  EXPECT_NE(HtmlHelpA(0, "Quorvik.chm", HH_HELP_CONTEXT, 100), 0u);
}

TEST_F(ViewerTest, UnknownCommandOpensNothing) {
  for (unsigned command : {0x0003u, 0x0010u, 0x0101u}) EXPECT_EQ(HtmlHelpA(0, "Quorvik.chm", command, 0), 0u);
  EXPECT_TRUE(viewerWindows().isEmpty());
}

TEST_F(ViewerTest, FailuresGiveTheViewersOwnMessage) {
  QTemporaryDir dir;
  const QString damaged = dir.filePath("Damaged.chm");
  {
    QFile good(kHelpDir + "/Quorvik.chm");
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    QByteArray bytes = good.readAll().left(0x300);  // header and part of the directory
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  const QByteArray damaged_path = damaged.toLocal8Bit();
  struct Case {
    const char* file;
    unsigned command;
    std::uintptr_t data;
    QStringList words;  // the message names these
    bool home;          // Home leads somewhere
  } cases[] = {
      {"Missing.chm", HH_HELP_CONTEXT, 100, {"Missing.chm", "not found"}, false},
      {damaged_path.constData(), HH_HELP_CONTEXT, 100, {"Damaged.chm", "cannot be opened", "damaged"}, false},
      {"Quorvik.chm", HH_HELP_CONTEXT, 4242, {"Quorvik.chm", "4242"}, true},
      {"Quorvik.chm", HH_DISPLAY_TOPIC, text("nowhere.htm"), {"Quorvik.chm", "nowhere.htm"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(HtmlHelpA(0, c.file, c.command, c.data), 0u);
    HelpViewerWindow* w = window(c.file);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    for (const QString& word : c.words)
      EXPECT_TRUE(w->message().contains(word)) << w->message().toStdString();
    EXPECT_EQ(w->homeButton()->isEnabled(), c.home);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  // The book stays usable after an unknown context, and the message goes.
  EXPECT_NE(HtmlHelpA(0, "Quorvik.chm", HH_HELP_CONTEXT, 100), 0u);
  EXPECT_TRUE(window("Quorvik.chm")->message().isEmpty());
}

// The book with the first block type of its compressed section's reset
// interval number `interval` made invalid: LZX starts every reset interval
// afresh with a 16-bit little-endian word whose bit 15 is the E8 flag and
// bits 14-12 the block type, and flipping bit 6 of its second byte turns any
// valid type (1-3) into an invalid one (5-7). The interval's offset comes
// from the reset table (entries of 64-bit compressed offsets, one per 32 KiB
// frame) and the interval's length in frames from the control data.
QByteArray withBrokenInterval(const QByteArray& book, std::uint64_t interval) {
  const std::string bytes = book.toStdString();
  auto file = ChmFile::fromMemory(bytes, nullptr);
  const char* const kStorage = "::DataSpace/Storage/MSCompressed/";
  auto content = file->fileOffset(std::string(kStorage) + "Content");
  auto control = file->fileOffset(std::string(kStorage) + "ControlData");
  auto table = file->fileOffset(std::string(kStorage) +
                                "Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable");
  if (!content || !control || !table) return {};
  auto le = [&](std::uint64_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
      v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<unsigned>(i)]);
    return v;
  };
  const std::uint64_t frames_per_interval = le(*control + 12, 4), frame = interval * frames_per_interval;
  if (frame >= le(*table + 4, 4)) return {};
  const std::uint64_t at = *content + le(*table + le(*table + 12, 4) + 8 * frame, 8) + 1;
  QByteArray broken = book;
  broken[static_cast<qsizetype>(at)] = static_cast<char>(broken[static_cast<qsizetype>(at)] ^ 0x40);
  return broken;
}

// `book` with the first of its reset intervals broken that leaves it able to
// open but makes `lost` true of it; empty when none does.
QByteArray brokenSoThat(const QByteArray& book, const std::function<bool(const ChmBook&)>& lost) {
  for (std::uint64_t interval = 0;; ++interval) {
    QByteArray broken = withBrokenInterval(book, interval);
    if (broken.isEmpty()) return {};
    auto opened = ChmBook::fromMemory(broken.toStdString(), nullptr);
    if (opened && lost(*opened)) return broken;
  }
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A damaged book is named and called damaged: never an empty window, a blank
// page, or a context number blamed for what the file lacks.
TEST_F(ViewerTest, DamagedBooksAreReportedAsDamaged) {
  const QByteArray good = readFile(kHelpDir + "/Quorvik.chm");
  const QByteArray big = readFile(QStringLiteral(QUORVIK_BIG_BOOK));
  ASSERT_GT(good.size(), 0x1000);
  // Stretches of the large book that break only a topic, only the index,
  // only the contents: the book opens (its system data and context table lie
  // elsewhere) but what the stretch holds cannot be read.
  std::string lost_topic;
  auto lostTopic = [&](const ChmBook& book) {
    for (const std::string& topic : book.topics()) {
      if (book.file().read(topic)) continue;
      lost_topic = topic;
      return true;
    }
    return false;
  };
  auto lostIndex = [](const ChmBook& book) {
    std::string error;
    book.index(&error);
    return !error.empty();
  };
  auto lostContents = [](const ChmBook& book) {
    std::string error;
    book.contents(&error);
    return !error.empty();
  };
  const QByteArray big_broken_topic = brokenSoThat(big, lostTopic);
  const QByteArray big_broken_index = brokenSoThat(big, lostIndex);
  const QByteArray big_broken_contents = brokenSoThat(big, lostContents);
  ASSERT_NE(lost_topic, "");
  ASSERT_FALSE(big_broken_index.isEmpty());
  ASSERT_FALSE(big_broken_contents.isEmpty());
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QByteArray bytes;
    unsigned command;
    std::uintptr_t data;
    QStringList words;  // the message names these
  } cases[] = {
      {"CutAtTheEnd.chm", good.chopped(1), HH_HELP_CONTEXT, 100, {"damaged"}},
      {"CutInTheMiddle.chm", good.left(good.size() / 2 + 2000), HH_HELP_CONTEXT, 100, {"damaged"}},
      {"FlippedBit.chm", withBrokenInterval(good, 0), HH_HELP_CONTEXT, 100, {"damaged", "/#IVB"}},
      {"BrokenTopic.chm",
       big_broken_topic,
       HH_DISPLAY_TOPIC,
       text(lost_topic.c_str()),
       {"damaged", QString::fromStdString(lost_topic)}},
      {"BrokenIndex.chm", big_broken_index, HH_DISPLAY_INDEX, text("topic"), {"damaged", "/big.hhk"}},
      {"BrokenContents.chm", big_broken_contents, HH_DISPLAY_TOC, 0, {"damaged", "/big.hhc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(c.name);
    {
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      ASSERT_EQ(out.write(c.bytes), c.bytes.size());
    }
    const QByteArray local = path.toLocal8Bit();
    EXPECT_EQ(HtmlHelpA(0, local.constData(), c.command, c.data), 0u);
    HelpViewerWindow* w = window(local.constData());
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    const QString message = w->message();
    EXPECT_TRUE(message.contains(QString::fromLatin1(c.name))) << message.toStdString();
    for (const QString& word : c.words) EXPECT_TRUE(message.contains(word)) << message.toStdString();
    EXPECT_FALSE(message.contains("context number")) << message.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Beside a topic that cannot be read, the book's contents stay within reach.
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    if (c.command == HH_DISPLAY_TOPIC) {
      auto* shown = w->findChild<BookTabs*>();
      ASSERT_TRUE(shown);
      EXPECT_GT(shown->contentsTree()->topLevelItemCount(), 0);
    }
  }
}

TEST_F(ViewerTest, LinksNavigateInsideTheBookAndExternalOnesOnlyOnClick) {
  ASSERT_NE(HtmlHelpA(0, "Quorvik.chm", HH_HELP_CONTEXT, 100), 0u);
  HelpViewerWindow* w = window("Quorvik.chm");
  TopicBrowser* b = w->browser();
  emit b->anchorClicked(QUrl("checkboxes.htm"));
  EXPECT_EQ(w->currentTopic(), "/checkboxes.htm");
  b->backward();
  EXPECT_EQ(w->currentTopic(), "/main_window.htm");
  b->forward();
  EXPECT_EQ(w->currentTopic(), "/checkboxes.htm");

  EXPECT_TRUE(opened_.isEmpty());
  emit b->anchorClicked(QUrl("javascript:alert(1)"));
  emit b->anchorClicked(QUrl("file:///etc/passwd"));
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_EQ(w->currentTopic(), "/checkboxes.htm");
  emit b->anchorClicked(QUrl("https://example.com/quorvik"));
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_[0], QUrl("https://example.com/quorvik"));
}

// The tabs and the contents are built after the first topic is shown, and
// the window's title and the contents' selection follow the topic; all of it
// settles once the event loop has run.
TEST_F(ViewerTest, TitleAndContentsFollowTheShownTopic) {
  ASSERT_NE(HtmlHelpA(0, "Quorvik.chm", HH_HELP_CONTEXT, 100), 0u);
  HelpViewerWindow* w = window("Quorvik.chm");
  auto selected = [&] {
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    QTreeWidgetItem* item = w->tabs()->contentsTree()->currentItem();
    return item ? item->text(0) : QString();
  };
  EXPECT_EQ(selected(), "The Quorvik window");
  EXPECT_EQ(w->windowTitle(), "Quorvik Help - The Quorvik window");
  EXPECT_EQ(w->tabs()->contentsTree()->topLevelItemCount(), 4);
  emit w->browser()->anchorClicked(QUrl("errors.htm"));
  EXPECT_EQ(selected(), "When an error happens");
  EXPECT_EQ(w->windowTitle(), "Quorvik Help - When an error happens");
  w->browser()->backward();
  EXPECT_EQ(selected(), "The Quorvik window");
  // A click in the contents shows its topic.
  QTreeWidgetItem* dragging =
      w->tabs()->contentsTree()->findItems("Dragging rows", Qt::MatchRecursive).value(0);
  ASSERT_TRUE(dragging);
  emit w->tabs()->contentsTree()->itemClicked(dragging, 0);
  EXPECT_EQ(w->currentTopic(), "/dragging.htm");
}

TEST_F(ViewerTest, SearchFindsTopicsContainingAllWords) {
  ASSERT_NE(HtmlHelpA(0, "Quorvik.chm", HH_DISPLAY_TOC, 0), 0u);
  BookTabs* tabs = window("Quorvik.chm")->tabs();
  EXPECT_EQ(tabs->search("bugreport.txt"), 1);
  EXPECT_EQ(tabs->searchResults()->item(0)->text(), "When an error happens");
  EXPECT_EQ(tabs->search("DROP nothing"), 1);            // case ignored, all words needed
  EXPECT_EQ(tabs->search("stylesheet font-family"), 0);  // style blocks and tags are not text
}

// A temporary folder, removed with all it holds. Paths are bytes here
// (std::filesystem keeps them so on Linux): QTemporaryDir could not remove
// folders whose names are not UTF-8.
class ByteTempDir {
 public:
  ByteTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "htmlhelp_test-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ByteTempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void makeFile(const std::string& path, const QByteArray& bytes = {}) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.constData(), bytes.size());
  ASSERT_TRUE(out.flush()) << path;
}

// Folder names as Linux has them: bytes, not necessarily UTF-8.
const char* const kFolderNames[] = {
    "plain",
    "\xff\xfe",     // not UTF-8 at all
    "caf\xe9",      // Latin-1, not UTF-8
    "caf\xc3\xa9",  // UTF-8
};

TEST(HelpFileLookup, WorkingFolderThenInstalledFolderIgnoringCase) {
  ByteTempDir root;
  ASSERT_NE(root.path(), "");
  for (const char* name : kFolderNames) {
    SCOPED_TRACE(QByteArray(name).toHex().toStdString());
    const std::string top = root.path() + "/" + name, work = top + "/work", installed = top + "/installed";
    ASSERT_TRUE(std::filesystem::create_directories(work));
    ASSERT_TRUE(std::filesystem::create_directories(installed));
    makeFile(work + "/Book.chm");
    makeFile(installed + "/Book.chm");
    makeFile(installed + "/other.chm");
    ASSERT_EQ(::chdir(work.c_str()), 0);
    EXPECT_EQ(findHelpFile("Book.chm", installed), work + "/Book.chm");
    EXPECT_EQ(findHelpFile("OTHER.CHM", installed), installed + "/other.chm");
    EXPECT_EQ(findHelpFile("none.chm", installed), "");
    EXPECT_EQ(findHelpFile("sub/Book.chm", installed), "");  // paths are not searched
    EXPECT_EQ(findHelpFile("../installed/other.chm", installed), installed + "/other.chm");
  }
}

// A book in a folder whose name is not UTF-8 opens, named by its path or
// found in the working folder, and both requests reach one window.
TEST_F(ViewerTest, BooksInFoldersWhoseNamesAreNotUtf8) {
  QFile good(kHelpDir + "/Quorvik.chm");
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  const QByteArray book = good.readAll();
  ByteTempDir root;
  ASSERT_NE(root.path(), "");
  for (const char* name : kFolderNames) {
    SCOPED_TRACE(QByteArray(name).toHex().toStdString());
    const std::string folder = root.path() + "/" + name, path = folder + "/Quorvik.chm";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    makeFile(path, book);
    const HWND by_path = HtmlHelpA(0, path.c_str(), HH_HELP_CONTEXT, 100);
    EXPECT_NE(by_path, 0u);
    HelpViewerWindow* w = window(path.c_str());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->message(), "");
    EXPECT_EQ(w->currentTopic(), "/main_window.htm");
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    EXPECT_EQ(HtmlHelpA(0, "Quorvik.chm", HH_HELP_CONTEXT, 100), by_path);
    HtmlHelpA(0, nullptr, HH_CLOSE_ALL, 0);
    ASSERT_TRUE(QDir::setCurrent(kHelpDir));
  }
}

// Run once per density (the build registers it at 96, 120 and 144 dots per
// inch through QT_FONT_DPI): the window and the contents pane are sized for
// the density, and every tab's text is shown whole, without scroll buttons.
TEST(ViewerLayout, SizesFollowTheDensityAndEveryTabIsReadable) {
  const int dpi = qEnvironmentVariableIsSet("QT_FONT_DPI") ? qEnvironmentVariableIntValue("QT_FONT_DPI") : 96;
  QScreen* screen = QGuiApplication::primaryScreen();
  // Sizes below are in device pixels: at some densities Qt scales logical
  // pixels by a device pixel ratio, at others it reports the density itself.
  ASSERT_NEAR(screen->logicalDotsPerInch() * screen->devicePixelRatio(), dpi, 0.5);
  const double scale = dpi / 96.0;

  QDir::setCurrent(kHelpDir);
  ASSERT_NE(HtmlHelpA(0, "Quorvik.chm", HH_HELP_CONTEXT, 100), 0u);
  HelpViewerWindow* w = viewerWindowForFile("Quorvik.chm");
  ASSERT_TRUE(w);
  BookTabs* tabs = w->tabs();
  for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
  const double ratio = w->devicePixelRatioF();
  EXPECT_NEAR(w->width() * ratio, 820 * scale, 2);
  EXPECT_NEAR(w->height() * ratio, 580 * scale, 2);
  EXPECT_GE(tabs->width() * ratio, 240 * scale - 2);

  QTabBar* bar = tabs->tabBar();
  for (QToolButton* scroll : bar->findChildren<QToolButton*>()) EXPECT_FALSE(scroll->isVisible());
  const QFontMetrics metrics(bar->font());
  for (int i = 0; i < bar->count(); ++i) {
    SCOPED_TRACE(bar->tabText(i).toStdString());
    EXPECT_GE(bar->tabRect(i).width(), metrics.horizontalAdvance(bar->tabText(i)));
    EXPECT_TRUE(bar->rect().contains(bar->tabRect(i)));
    EXPECT_TRUE(tabs->rect().contains(bar->geometry()));
  }
  HtmlHelpA(0, nullptr, HH_CLOSE_ALL, 0);
}

TEST(BookText, DecodesTheBooksCodePage) {
  EXPECT_EQ(decodeBookText("\x93quoted\x94 \xe9", 1252), QString::fromUtf8("\u201cquoted\u201d \u00e9"));
}

TEST(BookText, CharsetComesOnlyFromAMetaTagNearTheStart) {
  const struct {
    QByteArray html, charset;
  } cases[] = {
      {"<meta charset=\"UTF-8\"><p>x", "utf-8"},
      {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Windows-1251\">", "windows-1251"},
      {"<meta name=x><meta charset = 'iso-8859-2' >", "iso-8859-2"},
      {"<meta charset=>", ""},
      {"<p>charset=utf-8</p>", ""},                          // text, not a declaration
      {"<meta name=\"description\"> charset=utf-8", ""},     // after the tag's end
      {QByteArray(2100, ' ') + "<meta charset=utf-8>", ""},  // too far in
      {"<meta charset=koi8-r", "koi8-r"},                    // unclosed tag at the end
  };
  for (const auto& c : cases) EXPECT_EQ(declaredCharset(c.html), c.charset) << c.html.left(80).toStdString();
}

}  // namespace
}  // namespace htmlhelp

int main(int argc, char** argv) {
  // Headless unless told otherwise (ctest sets it too; test discovery does not).
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The class library's rounding, as the program runs with it: at 120 dpi Qt
  // then reports 120 dpi at a device pixel ratio of 1, at 144 dpi 72 dpi at 2.
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
