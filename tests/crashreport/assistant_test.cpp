// The assistants over real Qt widgets on the offscreen platform, the
// remembered contact, and the screenshot's grab and indexed PNG.
#include "crashreport/assistant.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "../support/scoped_env.h"
#include "box_hooks_p.h"
#include "crashreport/remembered_contact_p.h"
#include "crashreport/screenshot.h"
#include "crashreport/screenshot_editor_p.h"

namespace {

namespace fs = std::filesystem;
using namespace crashreport;

// Runs a nested event loop for ms milliseconds, so the widgets' timers and paints are processed
// while waiting; a plain sleep would block them.
void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

template <class T>
T* Child(QWidget& parent, const char* name) {
  // Searches all descendants and records a failure without stopping when the widget is absent; the
  // caller then still receives null.
  T* w = parent.findChild<T*>(name);
  EXPECT_TRUE(w) << name;
  return w;
}

// The visible page of the assistant.
QWidget* Page(QDialog& box) {
  // Pages are told apart by an object name ending in Form, and the test relies on only the current
  // page being visible; returns null when none is shown.
  for (QWidget* w : box.findChildren<QWidget*>())
    if (w->objectName().endsWith("Form") && w->isVisible()) return w;
  return nullptr;
}

// Each page carries its own ContinueBtn, SkipBtn and CancelBtn under the same names, so the search
// is limited to the current page.
QPushButton* Button(QDialog& box, const char* name) { return Page(box)->findChild<QPushButton*>(name); }

void Mouse(QWidget* w, QEvent::Type type, QPoint at) {
  // Press and move report the left button as held and release reports none, as a real drag does;
  // the global position is mapped from the widget-local point.
  QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// Press, one move at the midpoint, one at the end, then release; e.g. from (150,75) to (50,25) the
// first move passes (100,50).
void Drag(QWidget* w, QPoint from, QPoint to) {
  Mouse(w, QEvent::MouseButtonPress, from);
  Mouse(w, QEvent::MouseMove, (from + to) / 2);
  Mouse(w, QEvent::MouseMove, to);
  Mouse(w, QEvent::MouseButtonRelease, to);
}

// A picture of four coloured quarters, so that an edit and a grey preview
// show in its pixels.
QImage Quarters(QSize size = {400, 200}) {
  // RGB32 keeps the picture opaque, so it can equal the returned screenshot once that is converted
  // to the same format.
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  // Integer halves: for the default 400x200 each quarter is 200x100, red top left, green top
  // right, blue bottom left, yellow bottom right.
  int w = size.width() / 2, h = size.height() / 2;
  p.fillRect(0, 0, w, h, QColor(220, 30, 30));
  p.fillRect(w, 0, w, h, QColor(30, 200, 30));
  p.fillRect(0, h, w, h, QColor(30, 30, 220));
  p.fillRect(w, h, w, h, QColor(240, 200, 20));
  return image;
}

// Gives every test a fresh temporary folder as its config home, the embedded settings and the Send
// Assistant's definition.
class Assistant : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array rather than a
    // string literal.
    char name[] = "/tmp/crashreport_assistant_XXXXXX";
    Dir = ::mkdtemp(name);
    // Pointing XDG_CONFIG_HOME into the temporary folder keeps the remembered contact out of the
    // real config; the scoped variable is restored in TearDown.
    Config.emplace("XDG_CONFIG_HOME", (Dir + "/config").c_str());
    Settings = ReadEmbeddedSettings();
    ASSERT_TRUE(Settings);
    auto def = FindAssistant(*Settings, "SendAssistant");
    ASSERT_TRUE(def);
    Send = *def;
  }
  void TearDown() override {
    // The hook is cleared first, so no later test calls a lambda that captures this finished
    // fixture.
    SetAssistantHookForTesting(nullptr);
    Config.reset();
    fs::remove_all(Dir);
  }
  // Runs the Send Assistant, the hook driving it; the message boxes it
  // shows are kept in Messages ("name: text") and closed.
  std::optional<TAssistantResult> RunWith(std::function<void(QDialog&)> drive,
                                          const QImage& shot = Quarters()) {
    // The hook receives each dialog RunAssistant opens; message boxes are recorded and accepted so
    // the run never waits on them, and only the dialog named Assistant is handed to drive.
    SetAssistantHookForTesting([this, drive](QDialog& box) {
      if (auto* message = qobject_cast<QMessageBox*>(&box)) {
        Messages.push_back(box.objectName().toStdString() + ": " + message->text().toStdString());
        box.accept();
      } else if (box.objectName() == "Assistant") {
        drive(box);
        // A drive that neither finished nor cancelled is marked a failure, and the box is rejected
        // so the run still ends.
        if (box.isVisible()) {
          ADD_FAILURE() << "the assistant was left open";
          box.reject();
        }
      }
    });
    return RunAssistant(Send, shot, nullptr);
  }
  std::string ContactFile() const { return Dir + "/config/Quorvik/crash-contact"; }

  std::string Dir;
  // Filled by the hook in the order the boxes appeared; tests that inspect it clear it before
  // their run.
  std::vector<std::string> Messages;
  // Optional so SetUp can build it once the folder exists and TearDown can restore the variable
  // before the folder goes.
  std::optional<TScopedEnv> Config;
  std::optional<TCrashSettings> Settings;
  TAssistantDef Send;
};

// Fills the contact and details pages and continues past them.
void PastContactAndDetails(QDialog& box, const char* email = "ann@example.org") {
  // Continue is held on each page until its input is valid, so an address and non-blank details
  // are typed before each click.
  Child<QLineEdit>(box, "NameEdit")->setText("Ann Smith");
  Child<QLineEdit>(box, "EmailEdit")->setText(email);
  Button(box, "ContinueBtn")->click();
  Child<QPlainTextEdit>(box, "DetailsMemo")->setPlainText("saving a file");
  Button(box, "ContinueBtn")->click();
}

TEST_F(Assistant, FindsEachAssistantByNameWithItsPagesInOrder) {
  struct TCase {
    const char* Name;
    // Empty for names that must not be found: the lookup is exact, so a name with a space, or an
    // empty name, gives nothing.
    std::optional<std::vector<std::string>> Pages;
    const char* Title;
  } cases[] = {
      {"SendAssistant", std::vector<std::string>{"ContactForm", "DetailsForm", "ScrShotForm"},
       "Send Assistant"},
      {"SaveAssistant", std::vector<std::string>{"ContactForm", "DetailsForm"}, "Save Assistant"},
      {"PrintAssistant", std::vector<std::string>{"ContactForm", "DetailsForm"}, "Print Assistant"},
      {"Send Assistant", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto def = FindAssistant(*Settings, c.Name);
    // Found and not-found must agree before the pages are compared, since *c.Pages is only valid
    // when a definition is expected.
    ASSERT_EQ(def.has_value(), c.Pages.has_value());
    if (!def) continue;
    EXPECT_EQ(def->Title, c.Title);
    std::vector<std::string> pages;
    for (const TPage& p : def->Pages) pages.push_back(p.Name);
    EXPECT_EQ(pages, *c.Pages);
  }
}

TEST_F(Assistant, SendAssistantShowsItsPagesInOrderWithTheirFieldsAndButtons) {
  // One page as the user sees it, compared field by field below so that a mismatch names the
  // field.
  struct TSeenPage {
    std::string Name, Title;
    std::vector<std::string> Items;  // the page's named widgets: class:name[=text][+checked]
    bool Continue, Skip, Cancel;
    std::string Focus;
    bool operator==(const TSeenPage&) const = default;
  };
  // Skip is enabled only on the details page and Cancel on every page; focus starts in the page's
  // input, or on Continue on the screenshot page, where Continue is ready at once.
  const std::vector<TSeenPage> expected = {
      {"ContactForm",
       "Contact Information",
       {"QLabel:NameLabel=your name:", "QLineEdit:NameEdit",
        "QLabel:EmailLabel=your email:", "QLineEdit:EmailEdit", "QCheckBox:RememberCheck=remember me",
        "QLabel:EmailProblemLabel=", "QPushButton:ContinueBtn=Continue", "QPushButton:SkipBtn=Skip",
        "QPushButton:CancelBtn=Cancel"},
       false,
       false,
       true,
       "NameEdit"},  // Continue held: no address yet
      {"DetailsForm",
       "Error Details",
       {"QLabel:DetailsLabel=in which situation did the error occur?", "QPlainTextEdit:DetailsMemo",
        "QPushButton:ContinueBtn=Continue", "QPushButton:SkipBtn=Skip", "QPushButton:CancelBtn=Cancel"},
       false,
       true,
       true,
       "DetailsMemo"},  // Continue held: nothing written yet
      {"ScrShotForm",
       "Screenshot Configuration",
       {"QCheckBox:AttachCheck=attach a screenshot to the bug report+checked",
        "TScreenshotView:ScreenshotImage", "QLabel:EditHintLabel=(click to edit image)",
        "QPushButton:ContinueBtn=Continue", "QPushButton:SkipBtn=Skip", "QPushButton:CancelBtn=Cancel"},
       true,
       false,
       true,
       "ContinueBtn"},
  };
  std::vector<TSeenPage> seen;
  int memoLines = 0;
  auto record = [&](QDialog& box) {
    QWidget* page = Page(box);
    TSeenPage s{
        page->objectName().toStdString(), box.windowTitle().toStdString(), {}, false, false, false, ""};
    // Only direct children are listed, so widgets nested inside these controls do not appear.
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      std::string item = std::string(w->metaObject()->className()) + ":" + w->objectName().toStdString();
      // A subclass without its own meta-object reports its base class's name, so the view is
      // identified by dynamic_cast instead.
      if (dynamic_cast<detail::TScreenshotView*>(w))
        item = "TScreenshotView:" + w->objectName().toStdString();
      // Labels and buttons add their text and a checked box adds +checked, giving e.g.
      // QCheckBox:AttachCheck=attach a screenshot to the bug report+checked.
      if (auto* l = qobject_cast<QLabel*>(w)) item += "=" + l->text().toStdString();
      if (auto* b = qobject_cast<QAbstractButton*>(w)) item += "=" + b->text().toStdString();
      if (auto* c = qobject_cast<QCheckBox*>(w); c && c->isChecked()) item += "+checked";
      s.Items.push_back(item);
    }
    s.Continue = Button(box, "ContinueBtn")->isEnabled();
    s.Skip = Button(box, "SkipBtn")->isEnabled();
    s.Cancel = Button(box, "CancelBtn")->isEnabled();
    if (QWidget* f = box.focusWidget()) s.Focus = f->objectName().toStdString();
    seen.push_back(s);
  };
  auto result = RunWith([&](QDialog& box) {
    record(box);
    Child<QLineEdit>(box, "NameEdit")->setText("Ann Smith");
    Child<QLineEdit>(box, "EmailEdit")->setText("ann@example.org");
    Button(box, "ContinueBtn")->click();
    record(box);
    auto* memo = Child<QPlainTextEdit>(box, "DetailsMemo");
    // Visible lines of the memo: viewport height over line spacing, e.g. 180 pixels at 18 per line
    // gives 10; at least 9 are required below.
    memoLines = (memo->viewport()->height()) / memo->fontMetrics().lineSpacing();
    memo->setPlainText("opening the second file\nafter a restore");
    Button(box, "ContinueBtn")->click();
    record(box);
    Button(box, "ContinueBtn")->click();
  });
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(seen[i].Name, expected[i].Name);
    EXPECT_EQ(seen[i].Title, expected[i].Title);
    EXPECT_EQ(seen[i].Items, expected[i].Items);
    EXPECT_EQ(seen[i].Continue, expected[i].Continue);
    EXPECT_EQ(seen[i].Skip, expected[i].Skip);
    EXPECT_EQ(seen[i].Cancel, expected[i].Cancel);
    EXPECT_EQ(seen[i].Focus, expected[i].Focus);
  }
  EXPECT_GE(memoLines, 9);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ContactName, "Ann Smith");
  EXPECT_EQ(result->ContactEmail, "ann@example.org");
  EXPECT_EQ(result->Details, "opening the second file\nafter a restore");
  EXPECT_TRUE(result->AttachScreenshot);
  // The screenshot may come back in another pixel format, so it is converted before comparison
  // with an untouched Quarters picture.
  EXPECT_EQ(result->Screenshot.convertToFormat(QImage::Format_RGB32), Quarters());
}

// The mail's one rule for addresses (IsPlainAddress); the page says what
// is wrong with one it holds back.
TEST_F(Assistant, ContinueWaitsForAPlainAddressAndSaysWhatIsWrong) {
  // Exactly 64 characters before the @, the longest local part accepted; one more is refused.
  const std::string local64 = std::string(64, 'a') + "@example.org";
  // 2 + 63 + 1 + 63 + 1 + 63 + 1 + 60 = 254 characters, the longest address accepted; one
  // character appended makes 255 and is refused.
  const std::string long254 = "a@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(63, 'd') + "." + std::string(60, 'e');
  struct TCase {
    std::string Email;
    bool Continues;
    std::string Problem;  // a part of the line shown
  } cases[] = {
      {"", false, ""},  // nothing typed yet: nothing to say
      {"ann@example.org", true, ""},
      {"  ann.smith+bugs@mail.example.org ", true, ""},  // blanks at the ends are not part of it
      {"ann", false, "lacks the @"},
      {"ann@", false, "no domain after the @"},
      {"@example.org", false, "nothing before the @"},
      {"ann@example", false, "has no dot"},
      {"ann@example..org", false, "no domain name"},
      {"ann@.example.org", false, "no domain name"},
      {"ann@example.org.", false, "no domain name"},
      {"ann@@example.org", false, "more than one @"},
      {"ann@b@example.org", false, "more than one @"},
      {"ann smith@example.org", false, "holds a space"},
      {"ann@example.org\r\nBcc: all@example.org", false, "line break"},
      {"ann@example.org\tx", false, "control character"},
      {"Ann <ann@example.org>", false, "angle bracket"},
      {"ann@example.org, bob@example.org", false, "holds a space"},
      {"ann@example.org,bob@example.org", false, "more than one @"},
      {"\"ann\"@example.org", false, "may not hold: \""},
      {"änn@example.org", false, "outside plain ASCII"},
      {local64, true, ""},
      {"a" + local64, false, "longer than 64"},
      {long254, true, ""},
      {long254 + "g", false, "longer than 254"},
      {std::string(10000, 'a') + "@example.org", false, "longer than 254"},
  };
  RunWith([&](QDialog& box) {
    auto* email = Child<QLineEdit>(box, "EmailEdit");
    auto* problem = Child<QLabel>(box, "EmailProblemLabel");
    // All cases run on one contact page; each setText re-checks the address at once, so the button
    // and the problem label are read without any click.
    for (const TCase& c : cases) {
      // Cut to 80 characters because one address is over ten thousand long.
      SCOPED_TRACE(c.Email.substr(0, 80));
      email->setText(QString::fromUtf8(c.Email));
      EXPECT_EQ(Button(box, "ContinueBtn")->isEnabled(), c.Continues);
      std::string shown = problem->text().toStdString();
      if (c.Problem.empty()) {
        EXPECT_EQ(shown, "");
      } else {
        // Only a fragment of the message is required, so the wording around it may change.
        EXPECT_NE(shown.find(c.Problem), std::string::npos) << shown;
      }
    }
    email->setText("ann@example");
    Button(box, "ContinueBtn")->click();  // held: stays on the page
    EXPECT_EQ(Page(box)->objectName().toStdString(), "ContactForm");
    box.reject();
  });
}

TEST_F(Assistant, DetailsAreRequiredAndSkipMovesOnWithoutThem) {
  bool emptyHeld = false, blanksHeld = false, textContinues = false;
  auto result = RunWith([&](QDialog& box) {
    Child<QLineEdit>(box, "EmailEdit")->setText("ann@example.org");
    Button(box, "ContinueBtn")->click();
    auto* memo = Child<QPlainTextEdit>(box, "DetailsMemo");
    emptyHeld = !Button(box, "ContinueBtn")->isEnabled();
    // Only whitespace, spaces, a newline and a tab, still counts as nothing written.
    memo->setPlainText("  \n\t\n");
    blanksHeld = !Button(box, "ContinueBtn")->isEnabled();
    memo->setPlainText("clicked print");
    textContinues = Button(box, "ContinueBtn")->isEnabled();
    Button(box, "SkipBtn")->click();  // written, then skipped: not kept
    EXPECT_EQ(Page(box)->objectName().toStdString(), "ScrShotForm");
    Button(box, "ContinueBtn")->click();
  });
  EXPECT_TRUE(emptyHeld);
  EXPECT_TRUE(blanksHeld);
  EXPECT_TRUE(textContinues);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ContactEmail, "ann@example.org");
  // Skip discards the typed details, so the result carries an empty string while the earlier
  // contact is kept.
  EXPECT_EQ(result->Details, "");
  EXPECT_TRUE(result->AttachScreenshot);
}

TEST_F(Assistant, CancelOnAnyPageGivesNothing) {
  // 0 cancels on the contact page, 1 on the details page, 2 on the screenshot page, each filling
  // only what Continue needs to move on.
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    auto result = RunWith([&](QDialog& box) {
      if (page > 0) {
        Child<QLineEdit>(box, "EmailEdit")->setText("ann@example.org");
        Button(box, "ContinueBtn")->click();
      }
      if (page > 1) {
        Child<QPlainTextEdit>(box, "DetailsMemo")->setPlainText("x");
        Button(box, "ContinueBtn")->click();
      }
      Button(box, "CancelBtn")->click();
    });
    EXPECT_FALSE(result);
  }
  // Closing the window is Cancel too.
  EXPECT_FALSE(RunWith([](QDialog& box) { box.close(); }));
}

// Three runs share one config folder: the first saves, a cancelled one keeps the file, the second
// forgets and the third finds nothing.
TEST_F(Assistant, RememberMeFillsTheNextRunAndUncheckingForgets) {
  // First run: remembered.
  auto first = RunWith([](QDialog& box) {
    EXPECT_FALSE(Child<QCheckBox>(box, "RememberCheck")->isChecked());
    Child<QCheckBox>(box, "RememberCheck")->setChecked(true);
    PastContactAndDetails(box);
    Button(box, "ContinueBtn")->click();
  });
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::stat(ContactFile().c_str(), &st), 0);
  // The contact file is owner read/write only and its folder owner-only; 0777 masks off the
  // file-type bits before comparing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((Dir + "/config/Quorvik").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A cancelled run loses nothing of it.
  EXPECT_FALSE(RunWith([](QDialog& box) {
    // Unchecking and then cancelling on the contact page must not forget; forgetting follows
    // continuing past that page.
    Child<QCheckBox>(box, "RememberCheck")->setChecked(false);
    Button(box, "CancelBtn")->click();
  }));

  // Second run: filled in; unchecked and continued, forgotten.
  std::string name, email;
  bool checked = false, canContinue = false;
  auto second = RunWith([&](QDialog& box) {
    name = Child<QLineEdit>(box, "NameEdit")->text().toStdString();
    email = Child<QLineEdit>(box, "EmailEdit")->text().toStdString();
    checked = Child<QCheckBox>(box, "RememberCheck")->isChecked();
    // A remembered address is valid, so Continue is enabled as soon as the page opens.
    canContinue = Button(box, "ContinueBtn")->isEnabled();
    Child<QCheckBox>(box, "RememberCheck")->setChecked(false);
    Button(box, "ContinueBtn")->click();
    Button(box, "CancelBtn")->click();  // forgetting does not wait for the end
  });
  EXPECT_FALSE(second);
  EXPECT_EQ(name, "Ann Smith");
  EXPECT_EQ(email, "ann@example.org");
  EXPECT_TRUE(checked);
  EXPECT_TRUE(canContinue);
  // Already deleted although this run was cancelled after the contact page.
  EXPECT_FALSE(fs::exists(ContactFile()));

  // Third run: nothing filled in.
  RunWith([&](QDialog& box) {
    email = Child<QLineEdit>(box, "EmailEdit")->text().toStdString();
    checked = Child<QCheckBox>(box, "RememberCheck")->isChecked();
    box.reject();
  });
  EXPECT_EQ(email, "");
  EXPECT_FALSE(checked);
}

TEST_F(Assistant, ADamagedContactFileIsIgnored) {
  // A header line whose number must be 1, then the name and email lines in that order, each ending
  // in a line break.
  const std::string good = "quorvik-crash-contact 1\nname=Ann\nemail=ann@example.org\n";
  struct TCase {
    const char* What;
    std::string Text;
    bool Loads;
  } cases[] = {
      {"intact", good, true},
      {"empty", "", false},
      {"other format", "quorvik-crash-contact 2\nname=Ann\nemail=ann@example.org\n", false},
      {"cut short", good.substr(0, good.size() - 5), false},
      {"no final line break", good.substr(0, good.size() - 1), false},
      {"bad address", "quorvik-crash-contact 1\nname=Ann\nemail=ann@\n", false},
      {"address with a header", "quorvik-crash-contact 1\nname=Ann\nemail=a@b.c\rBcc: x@y.z\n", false},
      {"lines swapped", "quorvik-crash-contact 1\nemail=ann@example.org\nname=Ann\n", false},
      {"trailing data", good + "x\n", false},
      {"too large", good + std::string(5000, '#'), false},
      {"binary", std::string("\0\xff\x01quorvik", 10), false},
  };
  const std::string path = ContactFile();
  fs::create_directories(fs::path(path).parent_path());
  // Each case is checked twice: LoadContact directly, and a run whose email field is filled only
  // when the file loads.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Binary mode and truncation keep the bytes exact, including the NUL and CR bytes some cases
    // hold.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.Text;
    auto contact = detail::LoadContact(path);
    ASSERT_EQ(contact.has_value(), c.Loads);
    std::string shown;
    RunWith([&](QDialog& box) {
      shown = Child<QLineEdit>(box, "EmailEdit")->text().toStdString();
      box.reject();
    });
    EXPECT_EQ(shown, c.Loads ? "ann@example.org" : "");
  }
  // Not through a link, not a folder.
  fs::remove(path);
  // The link's target holds a valid file, so the refusal comes from the link itself, not from
  // content.
  fs::create_symlink(Dir + "/elsewhere", path);
  std::ofstream(Dir + "/elsewhere") << good;
  EXPECT_FALSE(detail::LoadContact(path));
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_FALSE(detail::LoadContact(path));
}

TEST_F(Assistant, SavingTheContactIsAtomicAndFailsCleanly) {
  const std::string path = ContactFile();
  // CR and LF are each replaced by a space, so the two-character break becomes two spaces in the
  // loaded name.
  ASSERT_TRUE(detail::SaveContact(path, {"Ann\r\nBcc: x", "ann@example.org"}));
  auto contact = detail::LoadContact(path);
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->Name, "Ann  Bcc: x");  // no line breaks into a header
  // A loose existing folder is tightened; no temporary files stay behind.
  ::chmod((Dir + "/config/Quorvik").c_str(), 0755);
  ASSERT_TRUE(detail::SaveContact(path, {"Bob", "bob@example.org"}));
  struct stat st {};
  ASSERT_EQ(::stat((Dir + "/config/Quorvik").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Only the contact file is left in the folder, so whatever temporary file the save used is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir + "/config/Quorvik"), fs::directory_iterator()), 1);
  EXPECT_EQ(detail::LoadContact(path)->Email, "bob@example.org");
  // A folder that cannot be made: an error, no success.
  std::string blocked = Dir + "/file/Quorvik/crash-contact";
  std::ofstream(Dir + "/file") << "x";
  std::string error;
  EXPECT_FALSE(detail::SaveContact(blocked, {"Ann", "ann@example.org"}, &error));
  EXPECT_NE(error.find(Dir + "/file"), std::string::npos) << error;
  // An invalid address is refused too, and the failed save leaves the previous contact in place.
  EXPECT_FALSE(detail::SaveContact(path, {"Ann", "not an address"}, &error));
  EXPECT_EQ(detail::LoadContact(path)->Email, "bob@example.org");
  // Where it goes.
  {
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config; both variables are restored
    // when the block ends.
    TScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    TScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(detail::ContactFilePath(), "/home/ann/.config/Quorvik/crash-contact");
  }
  EXPECT_EQ(detail::ContactFilePath(), path);
}

// "remember me" where the contact cannot be written: the user is told so,
// and why; the report goes on, and nothing is written through a link.
TEST_F(Assistant, AContactThatCannotBeRememberedIsSaidSo) {
  struct TCase {
    const char* Name;
    bool Link;  // the folder a link to another; else a file in its place
    const char* Why;
  } cases[] = {
      {"the folder is a link", true, "/config/Quorvik is a link"},
      {"a file in the folder's place", false, "/config/Quorvik is not a folder"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from an empty config folder and an empty target, so only its own link or
    // file is in place.
    fs::remove_all(Dir + "/config");
    fs::remove_all(Dir + "/elsewhere");
    fs::create_directories(Dir + "/config");
    fs::create_directories(Dir + "/elsewhere");
    if (c.Link)
      fs::create_directory_symlink(Dir + "/elsewhere", Dir + "/config/Quorvik");
    else
      std::ofstream(Dir + "/config/Quorvik") << "x";
    Messages.clear();
    auto result = RunWith([](QDialog& box) {
      Child<QCheckBox>(box, "RememberCheck")->setChecked(true);
      PastContactAndDetails(box);
      Button(box, "ContinueBtn")->click();
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ContactEmail, "ann@example.org");
    // Exactly one box, the one saying remembering failed, which the hook accepted.
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(
        Messages[0].rfind("RememberFailedBox: Your contact could not be remembered for the next report: ", 0),
        0u)
        << Messages[0];
    EXPECT_NE(Messages[0].find(Dir + c.Why), std::string::npos) << Messages[0];
    // The empty target shows nothing was written through the link; in the file case it is never
    // reached.
    EXPECT_TRUE(fs::is_empty(Dir + "/elsewhere"));
  }
}

// Drives the editor when it opens: tool, drags, then OK or Cancel.
void EditWith(std::function<void(QDialog&)> drive) {
  // Replaces the whole hook: from here on message boxes and the Assistant dialog are no longer
  // handled, and only the editor reaches drive.
  SetAssistantHookForTesting([drive](QDialog& box) {
    if (box.objectName() == "ScreenshotEditor") drive(box);
  });
}

TEST_F(Assistant, TheEditorBlacksOutAndDrawsOverTheScreenshot) {
  const QImage shot = Quarters();
  QImage previewAfterEdit;
  bool cancelledKeepsImage = false;
  SetAssistantHookForTesting(nullptr);
  auto result = RunWith(
      [&](QDialog& box) {
        PastContactAndDetails(box);
        auto* view = Child<detail::TScreenshotView>(box, "ScreenshotImage");
        // Cancel first: nothing changes.
        EditWith([](QDialog& editor) {
          auto* canvas = Child<detail::TEditCanvas>(editor, "EditCanvas");
          Drag(canvas, {0, 0}, {canvas->width(), canvas->height()});
          Child<QPushButton>(editor, "CancelBtn")->click();
        });
        // The editor opens on a release over the view, so a release alone is sent.
        Mouse(view, QEvent::MouseButtonRelease, view->rect().center());
        // The canvas was dragged over entirely, so an unchanged image shows Cancel discarded that
        // blackout.
        cancelledKeepsImage = view->Image() == shot;
        // Black out the top left quarter's middle, then draw across the bottom.
        EditWith([](QDialog& editor) {
          auto* canvas = Child<detail::TEditCanvas>(editor, "EditCanvas");
          // At scale 1 canvas coordinates are image pixels, so the drags below land directly on
          // the 400x200 picture.
          ASSERT_DOUBLE_EQ(canvas->Scale(), 1.0);
          // The default tool blacks out the dragged rectangle, normalised so that this drag fills
          // x 50..149, y 25..74.
          Drag(canvas, {150, 75}, {50, 25});  // dragged up and left
          Child<QRadioButton>(editor, "DrawTool")->click();
          // A horizontal line at y 180 across the bottom two quarters.
          Drag(canvas, {10, 180}, {390, 180});
          Child<QPushButton>(editor, "OkBtn")->click();
        });
        Mouse(view, QEvent::MouseButtonRelease, view->rect().center());
        Wait(400);  // a tick of the page's timer
        previewAfterEdit = view->grab().toImage();
        Button(box, "ContinueBtn")->click();
      },
      shot);
  EXPECT_TRUE(cancelledKeepsImage);
  ASSERT_TRUE(result);
  const QImage& edited = result->Screenshot;
  ASSERT_EQ(edited.size(), shot.size());
  // Three zones: the blacked-out rectangle must be pure black, the line's rows from x 12 to 388
  // grey 0, and every pixel more than 8 rows from the line unchanged; rows near the line are left
  // free for the pen's edges and ends.
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      QRgb got = edited.pixel(x, y);
      if (QRect(50, 25, 100, 50).contains(x, y)) {
        ASSERT_EQ(got, qRgb(0, 0, 0)) << x << "," << y;
      } else if (std::abs(y - 180) <= 1 && x >= 12 && x <= 388) {
        ASSERT_EQ(qGray(got), 0) << x << "," << y;  // the drawn line
      } else if (std::abs(y - 180) > 8) {
        ASSERT_EQ(got, shot.pixel(x, y)) << x << "," << y;
      }
    }
  // The preview shows the edit: black in the top left quarter's middle.
  ASSERT_FALSE(previewAfterEdit.isNull());
  QPoint middle = previewAfterEdit.rect().center();
  // The blacked-out rectangle is centred on (100,50), a quarter of the width and height up and
  // left of the middle, so that point is sampled in the scaled preview.
  QRgb blackedOut = previewAfterEdit.pixel(middle.x() - previewAfterEdit.width() / 4,
                                           middle.y() - previewAfterEdit.height() / 4 + 2);
  EXPECT_LT(qGray(blackedOut), 40) << std::hex << blackedOut;
}

TEST_F(Assistant, UncheckedAttachGreysThePreviewAndAttachesNothing) {
  QImage before, after;
  int refreshesBefore = 0, refreshesAfter = 0, refreshesIdle = 0;
  auto result = RunWith([&](QDialog& box) {
    PastContactAndDetails(box);
    auto* view = Child<detail::TScreenshotView>(box, "ScreenshotImage");
    // The waits let the view's timer rebuild the preview; Refreshes counts those rebuilds.
    Wait(300);
    before = view->grab().toImage();
    refreshesBefore = view->Refreshes();
    Child<QCheckBox>(box, "AttachCheck")->setChecked(false);
    Wait(600);
    after = view->grab().toImage();
    refreshesAfter = view->Refreshes();
    Wait(600);  // nothing changed: nothing scaled again
    refreshesIdle = view->Refreshes();
    Mouse(view, QEvent::MouseButtonRelease, view->rect().center());  // greyed: no editor
    Button(box, "ContinueBtn")->click();
  });
  // A point in the red top-left quarter: an eighth of the width left of centre and 10 pixels above
  // it.
  QPoint red = {before.width() / 2 - before.width() / 8, before.height() / 2 - 10};
  EXPECT_GT(qRed(before.pixel(red)), 180);
  EXPECT_LT(qGreen(before.pixel(red)), 80);
  QRgb grey = after.pixel(red);
  // Equal red, green and blue mean the preview was greyed.
  EXPECT_EQ(qRed(grey), qGreen(grey));
  EXPECT_EQ(qGreen(grey), qBlue(grey));
  // Unchecking causes one rebuild and the idle wait none, so the preview is not rescaled on every
  // tick.
  EXPECT_EQ(refreshesAfter, refreshesBefore + 1);
  EXPECT_EQ(refreshesIdle, refreshesAfter);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->AttachScreenshot);
  EXPECT_TRUE(result->Screenshot.isNull());
}

TEST_F(Assistant, WithoutAScreenshotThereIsNothingToAttach) {
  bool attachEnabled = true;
  auto result = RunWith(
      [&](QDialog& box) {
        PastContactAndDetails(box);
        attachEnabled = Child<QCheckBox>(box, "AttachCheck")->isEnabled();
        Button(box, "ContinueBtn")->click();
      },
      QImage());
  EXPECT_FALSE(attachEnabled);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->AttachScreenshot);
}

// The offscreen platform composes its windows when a screen is grabbed, so
// a window of known content shows at its place in the grab.
TEST(GrabScreen, ShowsAWindowWhereItIs) {
  QWidget window;
  // Frameless, so the point 2 pixels inside the corner is window fill rather than a frame.
  window.setWindowFlags(Qt::FramelessWindowHint);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor(10, 200, 30));
  window.setPalette(palette);
  window.setGeometry(100, 80, 120, 60);
  window.show();
  // Gives the offscreen platform time to show and paint the window before the grab.
  Wait(100);
  QImage shot = GrabScreen();
  ASSERT_FALSE(shot.isNull());
  QRect all;
  // The grab spans the union of all screens, so the window's geometry is shifted by that union's
  // top-left to find it in the image.
  for (QScreen* s : QGuiApplication::screens()) all |= s->geometry();
  EXPECT_EQ(shot.size(), all.size());
  QRect placed = window.geometry().translated(-all.topLeft());
  EXPECT_EQ(shot.pixel(placed.center()), qRgb(10, 200, 30));
  EXPECT_EQ(shot.pixel(placed.topLeft() + QPoint(2, 2)), qRgb(10, 200, 30));
  // Outside the corner the colour must differ, so the window was placed there rather than filling
  // the whole grab.
  EXPECT_NE(shot.pixel(placed.topLeft() - QPoint(2, 2)), qRgb(10, 200, 30));
}

}  // namespace
