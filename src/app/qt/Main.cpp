/*
 * Builds the main window's widgets, status bar and menu, and carries calls between the user, the
 * device session and the pages. Core list clicks, typed console keys and menu actions go in; a
 * menu action finds its handler by item id in one map. What the session has to show comes back
 * through the SessionView overrides, which put it into widgets. Several callbacks use members that
 * are set after them, so the constructor's order matters, and the main timer that drives the
 * session starts last. Closing and destruction share one shutdown, which takes effect once.
 */
#include "app/qt/Main.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include "app/ProcessMenu.h"
#include "app/qt/ConsoleEdit.h"
#include "app/qt/ConsolePane.h"
#include "app/qt/ObjectFileOps.h"
#include "app/qt/SnapshotOps.h"
#include "app/qt/ToolWindows.h"
#include "app/qt/Uart.h"
#include "common/qt/ListClick.h"
#include "common/qt/MenuKeys.h"
#include "common/qt/TargetText.h"
#include "common/qt/WindowLayout.h"
#include "debug/qt/ISet.h"
#include "ops/qt/SelForm.h"
#include "pages/qt/MainPages.h"
#include "snapshot/SnapshotFile.h"

namespace veltrane {

namespace {

constexpr int kCoreListWidth = 81;
constexpr int kConsoleHeight = 175;
constexpr int kStatusPanelWidths[2] = {100, 50};

// Takes each byte as the character of the same code, so no byte is refused. The length is passed
// along because a string_view need not end in a zero.
QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The order of the steps counts. The pages and the console exist before the layout that places
// them; the session exists before the menu, whose first update asks its link for the device; the
// menu exists before the settings are read, as its binary transfer check is used right after.
TMainForm::TMainForm(Channel& channel, ToolWindows& windows, QString settingsPath, QString isaDir,
                     QWidget* parent)
    : QMainWindow(parent),
      channel_(channel),
      settingsFiles_(settingsPath.isEmpty()
                         ? FindOwnSettingsFiles()
                         : SettingsFiles{settingsPath.toStdString(), settingsPath.toStdString()}),
      isaDir_(std::move(isaDir)),
      windows_(windows) {
  setObjectName("TMainForm");
  setWindowTitle("Veltrane");
  boxes_ = WindowBoxes(this, &dialogFolder_);

  mainTimer_ = new QTimer(this);
  mainTimer_->setObjectName("MainTimer");
  mainTimer_->setInterval(kMainTimerMs);
  // session_ is still null here. The callback reads it at each timeout, and the timer is started
  // at the end of the constructor, when it is set.
  connect(mainTimer_, &QTimer::timeout, this, [this] { session_->Tick(); });
  windows_.UseMainTimer(mainTimer_);
  pages_ = new MainPages(channel, settings_.selectors, *this, windows_, this);
  // The logging callback looks its action up in actions_, which BuildMenu fills; called before
  // that, the lookup would throw.
  console_ = new ConsolePane(
      this, [this](bool logging) { Action(MenuId::kLogConsole)->setChecked(logging); },
      [this](const QString& caption, const QString& text) { boxes_.message(caption, text); });
  BuildLayout();
  BuildStatusBar();
  pages_->AddPageShortcuts(this);
  session_ = std::make_unique<Session>(channel, static_cast<SessionView&>(*this));
  BuildMenu();
  SetFocusOrder();
  FitEachShow(*this);
  ReadSettings();
  windows_.UseSettings(settingsFiles_);
  // The link's transfer form follows the menu check read from the settings.
  session_->SetBinary(Action(MenuId::kBinaryTransfer)->isChecked());
  // The pages stay disabled until SetPageControlEnabled turns them on.
  pages_->PageControl()->setEnabled(false);

  // The form gets a function rather than a list, so the devices are those present when it is
  // called.
  uartForm_ = new TUartForm([this] { return ListDevices(*session_->link().bridge()); }, this);
  selForm_ = new TSelForm(this);
  isetDlg_ = new TISetDlg(this);
  isetDlg_->SetFileChooser([this] {
    return AskFileName(isetDlg_, &dialogFolder_,
                       {FileQuestion::kOpen, "ISetOpen", "Instruction set selection", {}, {}});
  });
  windows_.UseDialogFolder(dialogFolder_);
  windows_.UseInstructionSets(instructionSetCache_);
  windows_.UseConsoleLine([this](std::string_view line) { ConsoleLine(line); });

  // Started last: a tick may reach the pages, the console, the menu and the tool windows through
  // the session.
  mainTimer_->start();
}

// After a close this does nothing more. For a window destroyed without one it still ends the
// session and writes the settings, while the members and child widgets exist.
TMainForm::~TMainForm() { Shutdown(); }

void TMainForm::BuildLayout() {
  cpuBox_ = new QListWidget;
  cpuBox_->setObjectName("CPUBox");
  cpuBox_->setFixedWidth(kCoreListWidth);
  OnListClick(cpuBox_, [this](int row) { session_->SelectCore(row); });

  auto* top = new QWidget;
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->setSpacing(2);
  topLayout->addWidget(cpuBox_);
  topLayout->addWidget(pages_->PageControl(), 1);

  connect(console_->Edit(), &ConsoleEdit::KeyTyped, this, [this](char c) { session_->KeyPress(c); });

  splitter_ = new QSplitter(Qt::Vertical);
  splitter_->setObjectName("Splitter1");
  splitter_->addWidget(top);
  splitter_->addWidget(console_->Edit());
  // The upper part takes all of a height change and the console keeps its own, until the user
  // drags the splitter.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  splitter_->setChildrenCollapsible(false);
  // With the designed height of 680 the upper part starts at 680 - 175 = 505 and the console at
  // 175.
  splitter_->setSizes({kDesignedPosition.height - kConsoleHeight, kConsoleHeight});
  setCentralWidget(splitter_);
}

void TMainForm::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("MainStatus");
  bar->setSizeGripEnabled(false);
  for (int i = 0; i < 2; ++i) {
    statusPanels_[i] = new QLabel;
    statusPanels_[i]->setObjectName(QString("StatusPanel%1").arg(i));
    statusPanels_[i]->setFixedWidth(kStatusPanelWidths[i]);
    statusPanels_[i]->setFrameShape(QFrame::Panel);
    statusPanels_[i]->setFrameShadow(QFrame::Sunken);
    // Double clicks on the panels are handled in eventFilter, as those on the bar itself are.
    statusPanels_[i]->installEventFilter(this);
    bar->addWidget(statusPanels_[i]);
  }
  // Beside the two panels: why the visible page is not whole.
  pageStatus_ = new QLabel;
  pageStatus_->setObjectName("PageStatus");
  bar->addWidget(pageStatus_, 1);
  bar->installEventFilter(this);
}

// The menu as MainMenuTable lists it; each item's handler comes from the
// unit that owns its operation.
void TMainForm::BuildMenu() {
  menuBar()->setObjectName("MMenu");
  for (const MenuEntry& menuEntry : MainMenuTable()) {
    QMenu* menu = menuBar()->addMenu(menuEntry.caption);
    for (const MenuItemEntry& item : menuEntry.items) {
      // An entry without a name stands for a separator; it gets no action and no place in the
      // maps.
      if (item.name == nullptr) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(item.caption);
      action->setObjectName(item.name);
      action->setCheckable(item.checkable);
      actions_[item.id] = action;
      // The entry's address is kept, not a copy, so the menu table must stay in place as long as
      // the window uses its menus.
      menuEntries_.insert(action, &item);
      const MenuId id = item.id;
      connect(action, &QAction::triggered, this, [this, id] {
        // The handler is looked up at the click, not bound here, so OnMenu may set or replace it
        // after the action is made.
        if (auto it = menuHandlers_.find(id); it != menuHandlers_.end()) it->second();
      });
    }
    // What is enabled depends on the selection and the device, so it is worked out anew each time
    // a menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
    KeepMnemonics(menu);
  }
  AssignMnemonics(menuBar());
  OnMenu(MenuId::kExit, [this] { close(); });
  OnMenu(MenuId::kRefresh, [this] { pages_->RefreshItemClick(); });
  OnMenu(MenuId::kLogConsole, [this] { console_->LogItemClick(boxes_.save); });
  OnMenu(MenuId::kPerformanceMonitor, [this] { windows_.ShowPerformanceMonitor(); });
  OnMenu(MenuId::kWatchList, [this] { windows_.ShowWatchList(); });
  OnMenu(MenuId::kDebugger, [this] { windows_.ShowDebugger(); });
  OnMenu(MenuId::kAbout, [this] { AboutItemClick(); });
  ConnectLinkOperations();
  ConnectOperations();
  ConnectFlashOperations();
  // Runs after the handlers above are connected: an item without one is disabled here, before its
  // menu is first opened. A new QAction would otherwise start enabled.
  for (QMenu* menu : menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) UpdateMenu(menu);
}

void TMainForm::OnMenu(MenuId item, std::function<void()> handler) {
  // A second handler for the same item replaces the first.
  menuHandlers_[item] = std::move(handler);
}

// Throws std::out_of_range for an item the menu table did not list, and for any item before
// BuildMenu has run.
QAction* TMainForm::Action(MenuId item) const { return actions_.at(item); }

MenuState TMainForm::CurrentMenuState() const {
  MenuState state;
  state.pagesEnabled = pages_->PageControlEnabled();
  state.visiblePage = pages_->VisiblePage();
  state.descriptorRowHasLowerLimit = pages_->DescriptorObjectRowSelected();
  state.fileSelected = pages_->FileSelected();
  state.readOnlyDevice = IsSnapshotDevice(session_->link().deviceSerial());
  // Evaluated when called, so the selected process is looked up only for an item that asks. An
  // item with no process command gives false.
  state.processItem = [this](MenuId item) {
    const auto command = ProcessCommandOf(item);
    return command && ProcessItemEnabled(*command, SelectedProcessNow());
  };
  return state;
}

void TMainForm::UpdateMenu(QMenu* menu) {
  const MenuState state = CurrentMenuState();
  for (QAction* action : menu->actions()) {
    const MenuItemEntry* entry = menuEntries_.value(action);
    // Separators are actions too, but have no entry in menuEntries_.
    if (entry == nullptr) continue;
    action->setEnabled(menuHandlers_.count(entry->id) > 0 && MenuItemEnabled(*entry, state));
  }
}

void TMainForm::RefreshVisiblePage() { pages_->MainPageChange(); }

void TMainForm::ConsoleLine(std::string_view text) { console_->Line(text); }

// Tab moves through the window as it is laid out: the core list, the pages,
// then the console (where Tab itself is a key for the target).
void TMainForm::SetFocusOrder() {
  setTabOrder(cpuBox_, pages_->PageControl());
  setTabOrder(pages_->PageControl(), console_->Edit());
}

// --- Shutdown ---

void TMainForm::Shutdown() {
  // Both closeEvent and the destructor come here. The flag is set before the work, so a nested
  // call returns at once too.
  if (shutDown_) return;
  shutDown_ = true;
  // Stopped first, so that no tick reaches a session that is shutting down.
  mainTimer_->stop();
  session_->Shutdown();
  console_->Stop();
  WriteSettings();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The breakpoint codes go back while the device is still open: left in
  // the target they would hold its processes for good.
  if (!shutDown_) windows_.CloseDebugSessions();
  Shutdown();
  // The tool ends with its main window, whatever other window is still up.
  windows_.CloseAll();
  event->accept();
  QCoreApplication::quit();
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Qt sends ActivationChange on losing activation as well, hence the isActiveWindow test.
  // DebugProcItemClick sets the flag when it creates a process.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && refreshOnActivation_) {
    // Cleared before the refresh, so an activation change during it does not start a second one.
    refreshOnActivation_ = false;
    RefreshVisiblePage();
  }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == statusBar() || watched == statusPanels_[0] || watched == statusPanels_[1])) {
    session_->ShowCoresWithoutTarget();
    // The double click ends here and is not passed on to the widget.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// --- What the session shows ---

void TMainForm::ConsoleAppend(std::string_view text) { console_->Append(text); }
std::optional<char> TMainForm::ConsoleLastChar() const { return console_->LastChar(); }
void TMainForm::ConsoleRemoveLast() { console_->RemoveLast(); }
void TMainForm::ConsoleCaretToEnd() { console_->CaretToEnd(); }
void TMainForm::SetConsoleEnabled(bool enabled) { console_->Edit()->setEnabled(enabled); }
void TMainForm::SetPageControlEnabled(bool enabled) { pages_->PageControl()->setEnabled(enabled); }

void TMainForm::ShowFirstPageIfProcesses() {
  // Only the processes page is left; a user on another page stays there.
  if (pages_->VisiblePage() == kProcessesPage) pages_->PageControl()->setCurrentIndex(kRegistersPage);
}

void TMainForm::SetStatusText(std::string_view text) { statusPanels_[0]->setText(Latin1(text)); }

void TMainForm::ShowSnapshot(std::string_view caption) {
  // The caption holds a file name in the system's encoding, so decodeName turns it into text, not
  // Latin1 or the target's code page.
  const QByteArray bytes(caption.data(), static_cast<qsizetype>(caption.size()));
  setWindowTitle(caption.empty() ? QString("Veltrane") : "Veltrane - " + QFile::decodeName(bytes));
  std::map<int, DescriptionText> texts;
  // With an empty caption the map stays empty, and the cache is handed no snapshot texts.
  // Otherwise the link's device serial names the snapshot to read, and each description is filed
  // under its position.
  if (!caption.empty()) {
    for (SnapshotInstructionSet& set : ReadSnapshotInstructionSets(session_->link().deviceSerial()))
      texts[set.position] = {std::move(set.file), std::move(set.text)};
  }
  instructionSetCache_.UseTexts(std::move(texts));
}

void TMainForm::ShowPageFailure(const std::string& text) {
  // Read as UTF-8, unlike the text of SetStatusText.
  pageStatus_->setText(QString::fromStdString(text));
}

void TMainForm::SetCoreList(const std::vector<std::string>& entries) {
  // Clearing the list and setting the row would otherwise emit selection signals, as if the user
  // had picked a core.
  const QSignalBlocker blocker(cpuBox_);
  cpuBox_->clear();
  for (const std::string& entry : entries) cpuBox_->addItem(TargetQString(entry));
  // The core the pages read is the one highlighted, from the first list on.
  const Route& route = session_->link().route();
  // Entry 0 is never highlighted. Entry 1 matches when the route is attached, later ones when
  // their text gives the same route. With four entries and a route to the core of entries[3], rows
  // 1 and 2 fail and row 3 is set. Without a match no row is set.
  for (size_t i = 1; i < entries.size(); ++i) {
    if (i == 1 ? route.attached() : route == Route::ToCore(entries[i])) {
      cpuBox_->setCurrentRow(static_cast<int>(i));
      break;
    }
  }
}

void TMainForm::CloseTargetWindows() { windows_.CloseAll(); }

void TMainForm::EndTargetWindows() {
  // EndDevice may return a note for the user; an empty one adds no console line.
  if (const std::string note = windows_.EndDevice(); !note.empty()) ConsoleLine(note);
}

void TMainForm::ShowPerformanceMonitor() { windows_.ShowPerformanceMonitor(); }

// --- What the pages need ---

void TMainForm::StopMainTimer() { mainTimer_->stop(); }
// Starting a timer that already runs begins its interval again.
void TMainForm::StartMainTimer() { mainTimer_->start(); }
// Gives -1 when no row is current.
int TMainForm::SelectedCoreIndex() const { return cpuBox_->currentRow(); }
bool TMainForm::SamplingTimerRunning() const { return windows_.SamplingTimerRunning(); }
void TMainForm::SetSamplingTimer(bool running) { windows_.SetSamplingTimer(running); }

}  // namespace veltrane
