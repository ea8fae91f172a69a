// The application object's Qt half: the toolkit's application, the message
// loop, F1, the icon, message boxes and the screen.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cerrno>

#include "classlib/application.h"
#include "classlib/dispatch.h"
#include "classlib/exceptions.h"
#include "classlib/resources.h"
#include "classlib_p.h"

namespace classlib {

namespace {

QApplication* qtApplication = nullptr;

// F1 anywhere in a form asks for help on the focused control's context,
// once per press of the key. A held key repeats, and repeats reach this
// filter in three shapes:
//  - marked by Qt (QKeyEvent::isAutoRepeat);
//  - on an X server without detectable auto-repeat, as a release and a press
//    with the same timestamp; Qt marks them only when the press is already
//    queued as it reads the release, which it often is not;
//  - with X's detectable auto-repeat (XkbSetDetectableAutoRepeat), as presses
//    without releases, which Qt does not mark.
// Events sent without a timestamp (0) say nothing about when they happened
// and are taken as they come. The filter sees every object's events, so a
// release that reaches another window of the program still counts; one the
// program cannot see (it lost the focus meanwhile) is assumed.
class THelpKeyFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        break;
      case QEvent::KeyRelease:
        NoteRelease(*static_cast<QKeyEvent*>(event));
        return false;
      case QEvent::ApplicationStateChange:
        if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
          FDown = false;
        return false;
      default:
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F1 || !Application) return false;
    const bool repeat = NotePress(*key);
    if (key->modifiers() != Qt::NoModifier) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    TControl* control = widget ? ControlOf(widget) : nullptr;
    if (!control) return false;
    if (repeat)
      return control->ParentForm() ||
             dynamic_cast<TForm*>(control);  // the press it repeats has asked already
    return HelpFromControl(control);
  }

 private:
  // Whether a press of F1 repeats the one that put the key down. The same
  // event reaches the filter again for each widget it propagates to, so the
  // answer must not change on a second look: state changes only on a new
  // press, and a repeat leaves the times it is judged by alone.
  bool NotePress(const QKeyEvent& key) {
    const ulong time = key.timestamp();
    const bool repeat = key.isAutoRepeat() || (FReleased && time != 0 && time == FReleasedAt) ||
                        (FDown && time != 0 && time != FDownAt);
    if (!repeat) {
      FDownAt = time;
      FReleased = false;
    }
    FDown = true;
    return repeat;
  }
  void NoteRelease(const QKeyEvent& key) {
    if (key.key() != Qt::Key_F1 || key.isAutoRepeat()) return;  // a marked repeat: the key is still down
    FDown = false;
    FReleased = true;
    FReleasedAt = key.timestamp();
  }

  bool FDown = false;      // F1 is held down
  ulong FDownAt = 0;       // when the press that put it down came
  bool FReleased = false;  // F1 was released since that press
  ulong FReleasedAt = 0;   // when
};

// The application icon MAINICON, from the executable's resources.
void LoadApplicationIcon() {
  std::optional<std::string_view> icon = FindResource("MAINICON");
  QPixmap picture;
  if (icon &&
      picture.loadFromData(reinterpret_cast<const uchar*>(icon->data()), static_cast<uint>(icon->size())))
    QApplication::setWindowIcon(QIcon(picture));
}

void InitializeUnit() {
  // Positions and sizes are the class library's to scale (its own rule);
  // Qt must report the screen's real density with a device ratio of 1.
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
  // The toolkit gets the program's name and no arguments: Qt would take
  // switches such as -qwindowtitle, -reverse or -style from them, and the
  // program reads nothing from its command line. ArgValues() keeps them all
  // (a restart passes them on). Qt keeps argc and argv for its lifetime.
  static char noName[] = "Quorvik";
  static char* argv[2];
  static int argc;
  argv[0] = ArgCount() > 0 && ArgValues()[0] && *ArgValues()[0] ? ArgValues()[0] : noName;
  argv[1] = nullptr;
  argc = 1;
  qtApplication = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  qtApplication->installEventFilter(new THelpKeyFilter(qtApplication));
  CreateApplicationObjects();
}

void FinalizeUnit() {
  FreeApplicationObjects();
  delete qtApplication;
  qtApplication = nullptr;
}

const TUnit unit{"classlib", InitializeUnit, FinalizeUnit};

}  // namespace

const TUnit& Unit() { return unit; }

void TApplication::Run() {
  if (FMainForm) FMainForm->Show();
  // The icon is decoded once the loop runs: the window need not wait for it
  // to appear, and Qt hands it to every window then.
  QTimer::singleShot(0, qtApplication, LoadApplicationIcon);
  if (!FTerminated) QApplication::exec();
}

void TApplication::Terminate() {
  FTerminated = true;
  // exit(), not quit(): quit() would first try to close every window.
  QApplication::exit(0);
}

void TApplication::ProcessMessages() { QApplication::processEvents(); }

void TApplication::HandleMessage() {
  if (!FTerminated) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TApplication::Queue(std::function<void()> call) {
  // Posted to the application object: Qt's event queue is thread-safe and
  // keeps the order of what is posted to one object; an event still
  // waiting when the object goes is dropped with it.
  if (!qtApplication) return;
  QMetaObject::invokeMethod(
      qtApplication, [call = std::move(call)] { Dispatch("Queue", call); }, Qt::QueuedConnection);
}

std::string TApplication::Title() const {
  if (!FTitle.empty()) return FTitle;
  return QFileInfo(QApplication::applicationFilePath()).fileName().toStdString();
}

bool TApplication::BuiltInHelp(std::uint16_t command, std::intptr_t data) {
  // The class library has no help system of its own on this platform; it
  // says so, without blocking, so that a request that got this far is seen.
  auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(Title()),
                              QString::fromStdString(BuiltInHelpMessage(HelpFile, command, data)),
                              QMessageBox::Ok, FMainForm ? FMainForm->Widget() : nullptr);
  box->setObjectName("classlib.builtinhelp");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
  return false;
}

void TApplication::ShowException(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(Title()), QString::fromStdString(message),
                  QMessageBox::Ok, FMainForm ? FMainForm->Widget() : nullptr);
  box.setObjectName("classlib.exception");
  box.exec();
}

int TScreen::PixelsPerInch() const {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? qRound(screen->logicalDotsPerInchY()) : 96;
}

TForm* TScreen::ActiveForm() const {
  QWidget* window = QApplication::activeWindow();
  return window ? dynamic_cast<TForm*>(ControlOf(window)) : nullptr;
}

}  // namespace classlib
