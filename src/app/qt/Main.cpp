#include "app/qt/Main.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>

#include "app/About.h"
#include "app/ProcessMenu.h"
#include "app/qt/AppPaths.h"
#include "app/qt/ConsoleEdit.h"
#include "app/qt/ObjectFileOps.h"
#include "app/qt/ToolWindows.h"
#include "app/qt/Uart.h"
#include "common/Cp1251.h"
#include "common/Version.h"
#include "common/qt/ListClick.h"
#include "common/qt/MenuKeys.h"
#include "common/qt/WindowLayout.h"
#include "debug/qt/ISet.h"
#include "link/ObjectTransfer.h"
#include "link/SettingsLocation.h"
#include "ops/qt/SelForm.h"
#include "pages/qt/MainPages.h"

namespace veltrane {

namespace {

constexpr int kCoreListWidth = 81;
constexpr int kConsoleHeight = 175;
constexpr int kStatusPanelWidths[2] = {100, 50};
constexpr WindowPosition kDesignedPosition{120, 80, 960, 680, false};
// The console log reaches its file at least this often.
constexpr int kLogFlushMs = 1000;

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString TargetText(std::string_view text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& prompt,
                               const QString& text) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, text, &ok);
  if (!ok) return std::nullopt;
  return answer;
}

}  // namespace

TMainForm::TMainForm(Channel& channel, ToolWindows& windows, QString settingsPath, QString isaDir,
                     QWidget* parent)
    : QMainWindow(parent),
      channel_(channel),
      settingsPath_(settingsPath.isEmpty() ? DefaultSettingsPath() : std::move(settingsPath)),
      isaDir_(std::move(isaDir)),
      windows_(windows) {
  setObjectName("TMainForm");
  setWindowTitle("Veltrane");
  inputBox_ = [this](const QString& caption, const QString& prompt, const QString& text) {
    return AskText(this, caption, prompt, text);
  };
  messageBox_ = [this](const QString& caption, const QString& text) {
    QMessageBox::information(this, caption, text, QMessageBox::Ok);
  };
  errorBox_ = [this](const QString& text) { QMessageBox::critical(this, "Error", text, QMessageBox::Ok); };
  openFileBox_ = [this] {
    auto* open = new QFileDialog(this);
    open->setObjectName("OpnDlg");
    open->setFileMode(QFileDialog::ExistingFile);
    const QString file = open->exec() == QDialog::Accepted ? open->selectedFiles().value(0) : QString();
    open->deleteLater();
    return file;
  };
  saveDialog_ = [this](const QString& caption, const QString& proposed) -> std::optional<QString> {
    const QString chosen = QFileDialog::getSaveFileName(this, caption, proposed);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
  };

  mainTimer_ = new QTimer(this);
  mainTimer_->setObjectName("MainTimer");
  mainTimer_->setInterval(kMainTimerMs);
  connect(mainTimer_, &QTimer::timeout, this, [this] { session_->Tick(); });
  logTimer_ = new QTimer(this);
  logTimer_->setObjectName("LogTimer");
  logTimer_->setInterval(kLogFlushMs);
  connect(logTimer_, &QTimer::timeout, this, [this] {
    if (!consoleLog_.Flush()) ConsoleLogFailed();
  });
  pages_ = new MainPages(channel, settings_.selectors, *this, windows_, this);
  BuildLayout();
  BuildStatusBar();
  BuildEditPopup();
  BuildPageShortcuts();
  session_ = std::make_unique<Session>(channel, static_cast<SessionView&>(*this));
  BuildMenu();
  SetFocusOrder();
  ReadSettings();
  windows_.UseSettings(settingsPath_);
  // The link's transfer form follows the menu check read from the settings.
  session_->SetBinary(Action(MenuId::kBinaryTransfer)->isChecked());
  pages_->PageControl()->setEnabled(false);

  uartForm_ = new TUartForm([this] { return ListDevices(*session_->link().bridge()); }, this);
  selForm_ = new TSelForm(this);
  isetDlg_ = new TISetDlg(this);
  windows_.UseInstructionSets(instructionSetCache_);

  mainTimer_->start();
}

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

  mainEdit_ = new ConsoleEdit;
  mainEdit_->setObjectName("MainEdit");
  connect(mainEdit_, &ConsoleEdit::KeyTyped, this, [this](char c) { session_->KeyPress(c); });

  splitter_ = new QSplitter(Qt::Vertical);
  splitter_->setObjectName("Splitter1");
  splitter_->addWidget(top);
  splitter_->addWidget(mainEdit_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  splitter_->setChildrenCollapsible(false);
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
    statusPanels_[i]->installEventFilter(this);
    bar->addWidget(statusPanels_[i]);
  }
  bar->installEventFilter(this);
}

void TMainForm::BuildEditPopup() {
  editPopup_ = new QMenu(this);
  editPopup_->setObjectName("EditPopup");
  QAction* copy = editPopup_->addAction("Copy");
  copy->setObjectName("Copy1");
  editPopup_->addAction("Paste")->setObjectName("Paste1");
  editPopup_->addAction("Clear all", this, &TMainForm::ClearAllClick)->setObjectName("Clearall1");
  KeepMnemonics(editPopup_);
  connect(editPopup_, &QMenu::aboutToShow, this,
          [this, copy] { copy->setEnabled(mainEdit_->textCursor().hasSelection()); });
  mainEdit_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(mainEdit_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { editPopup_->exec(mainEdit_->mapToGlobal(pos)); });
}

// Ctrl+1 to Ctrl+8 show a page, Ctrl+Tab and Ctrl+Shift+Tab the next or the
// previous one, from anywhere in the window, the console included.
void TMainForm::BuildPageShortcuts() {
  QTabWidget* pages = pages_->PageControl();
  auto add = [this](const QKeySequence& keys, std::function<void()> show) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(show));
  };
  for (int page = 0; page < kMainPageCount; ++page) {
    add(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + page)), [pages, page] {
      if (pages->isEnabled()) pages->setCurrentIndex(page);
    });
  }
  auto step = [pages](int by) {
    if (pages->isEnabled())
      pages->setCurrentIndex((pages->currentIndex() + by + kMainPageCount) % kMainPageCount);
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_Tab), [step] { step(1); });
  add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [step] { step(-1); });
  add(QKeySequence(Qt::CTRL | Qt::Key_Backtab), [step] { step(-1); });
}

void TMainForm::BuildMenu() {
  menuBar()->setObjectName("MMenu");
  for (const MenuEntry& menuEntry : MainMenuTable()) {
    QMenu* menu = menuBar()->addMenu(menuEntry.caption);
    for (const MenuItemEntry& item : menuEntry.items) {
      if (item.name == nullptr) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(item.caption);
      action->setObjectName(item.name);
      action->setCheckable(item.checkable);
      actions_[item.id] = action;
      menuEntries_.insert(action, &item);
      const MenuId id = item.id;
      connect(action, &QAction::triggered, this, [this, id] {
        if (auto it = menuHandlers_.find(id); it != menuHandlers_.end()) it->second();
      });
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
    KeepMnemonics(menu);
  }
  AssignMnemonics(menuBar());
  OnMenu(MenuId::kExit, [this] { close(); });
  OnMenu(MenuId::kUsbDevice, [this] { USBItemClick(); });
  OnMenu(MenuId::kBinaryTransfer, [this] { BinaryItemClick(); });
  OnMenu(MenuId::kRefreshInterval, [this] { RefIntItemClick(); });
  OnMenu(MenuId::kAutorefresh, [this] { AutoItemClick(); });
  OnMenu(MenuId::kBlockSize, [this] { BlockItemClick(); });
  OnMenu(MenuId::kRefresh, [this] { pages_->RefreshItemClick(); });
  OnMenu(MenuId::kLogConsole, [this] { LogItemClick(); });
  OnMenu(MenuId::kPerformanceMonitor, [this] { windows_.ShowPerformanceMonitor(); });
  OnMenu(MenuId::kAbout, [this] { AboutItemClick(); });
  ConnectOperations();
  ConnectFlashOperations();
  for (QMenu* menu : menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) UpdateMenu(menu);
}

void TMainForm::OnMenu(MenuId item, std::function<void()> handler) {
  menuHandlers_[item] = std::move(handler);
}

QAction* TMainForm::Action(MenuId item) const { return actions_.at(item); }

MenuState TMainForm::CurrentMenuState() const {
  MenuState state;
  state.pagesEnabled = pages_->PageControlEnabled();
  state.visiblePage = pages_->VisiblePage();
  state.descriptorRowHasLowerLimit = pages_->DescriptorObjectRowSelected();
  state.fileSelected = pages_->FileSelected();
  state.processItem = [this](MenuId item) { return ProcessMenuItemEnabled(item, SelectedProcessNow()); };
  return state;
}

void TMainForm::UpdateMenu(QMenu* menu) {
  const MenuState state = CurrentMenuState();
  for (QAction* action : menu->actions()) {
    const MenuItemEntry* entry = menuEntries_.value(action);
    if (entry == nullptr) continue;
    action->setEnabled(menuHandlers_.count(entry->id) > 0 && MenuItemEnabled(*entry, state));
  }
}

void TMainForm::RefreshVisiblePage() { pages_->MainPageChange(); }

void TMainForm::ConsoleLine(std::string_view text) {
  if (const auto last = ConsoleLastChar(); last && *last != '\n') ConsoleAppend("\n");
  QTextCursor cursor(mainEdit_->document());
  cursor.movePosition(QTextCursor::End);
  const std::string shown = lineBreaks_.Convert(text);
  cursor.insertText(QString::fromStdString(shown));
  if (consoleLog_.running() && !consoleLog_.AppendUtf8(shown, std::chrono::system_clock::now()))
    ConsoleLogFailed();
  ConsoleCaretToEnd();
}

// --- Menu handlers ---

void TMainForm::USBItemClick() {
  mainTimer_->stop();
  session_->CloseForDeviceChoice();
  uartForm_->SetCurrentDevice(session_->link().deviceSerial());
  if (uartForm_->exec() == QDialog::Accepted) {
    session_->ChooseDevice(uartForm_->ChosenDevice());
  }
  mainTimer_->start();
}

void TMainForm::BinaryItemClick() { Action(MenuId::kBinaryTransfer)->setChecked(session_->ToggleBinary()); }

void TMainForm::AutoItemClick() { Action(MenuId::kAutorefresh)->setChecked(session_->ToggleAutorefresh()); }

void TMainForm::RefIntItemClick() {
  const auto answer = inputBox_("Refresh interval", "New value in sec.", QString());
  if (!answer) return;
  session_->RefreshIntervalAnswer(answer->toStdString());
  UpdateCaptions();
}

void TMainForm::BlockItemClick() {
  const auto answer =
      inputBox_("Transmission block size", "Size in bytes :", QString::number(session_->blockSize()));
  if (!answer) return;
  session_->BlockSizeAnswer(answer->toStdString());
  UpdateCaptions();
}

void TMainForm::ClearAllClick() {
  mainEdit_->clear();
  lineBreaks_.Reset();
}

void TMainForm::LogItemClick() {
  QAction* item = Action(MenuId::kLogConsole);
  if (consoleLog_.running()) {
    logTimer_->stop();
    consoleLog_.Stop();
    logSettings_.enabled = false;
    item->setChecked(false);
    return;
  }
  item->setChecked(false);
  const auto chosen = saveDialog_("Log console to file", QString::fromStdString(logSettings_.file));
  if (!chosen) return;
  logSettings_.file = chosen->toStdString();
  StartConsoleLog(*chosen);
}

void TMainForm::StartConsoleLog(const QString& path) {
  const bool started = consoleLog_.Start(path.toStdString());
  logSettings_.enabled = started;
  Action(MenuId::kLogConsole)->setChecked(started);
  if (!started) {
    ConsoleLogFailed();
    return;
  }
  logTimer_->start();
}

// The file cannot be written: the log stops, and says so once.
void TMainForm::ConsoleLogFailed() {
  logTimer_->stop();
  consoleLog_.Stop();
  logSettings_.enabled = false;
  Action(MenuId::kLogConsole)->setChecked(false);
  messageBox_("Log console to file",
              QString("The console log cannot be written to %1; logging is off.")
                  .arg(QDir::toNativeSeparators(QString::fromStdString(logSettings_.file))));
}

// Tab moves through the window as it is laid out: the core list, the pages,
// then the console (where Tab itself is a key for the target).
void TMainForm::SetFocusOrder() {
  setTabOrder(cpuBox_, pages_->PageControl());
  setTabOrder(pages_->PageControl(), mainEdit_);
}

void TMainForm::UpdateCaptions() {
  Action(MenuId::kRefreshInterval)
      ->setText(QString::fromStdString(RefreshIntervalCaption(session_->refreshInterval())));
  Action(MenuId::kBlockSize)->setText(QString::fromStdString(BlockItemCaption(session_->blockSize())));
}

// --- Settings and shutdown ---

void TMainForm::ReadSettings() {
  IniFile file(settingsPath_.toStdString());
  file.Load();
  resize(kDesignedPosition.width, kDesignedPosition.height);
  move(kDesignedPosition.left, kDesignedPosition.top);
  settings_ = ReadMainSettings(file, kDesignedPosition);
  ApplyFirstStart(file, settings_, isaDir_.toStdString());
  TargetLink& link = session_->link();
  link.SetDeviceSerial(settings_.device);
  Action(MenuId::kBinaryTransfer)->setChecked(settings_.rawData);
  session_->SetRefreshInterval(settings_.refreshInterval);
  session_->SetBlockSize(settings_.blockSize);
  UpdateCaptions();
  const WindowPosition& position = settings_.position;
  // The file keeps what was saved; the window opens on a screen there is.
  const QRect bounds = FitOnScreens(QRect(position.left, position.top, position.width, position.height));
  move(bounds.topLeft());
  resize(bounds.size());
  if (position.maximized) setWindowState(windowState() | Qt::WindowMaximized);
  RestoreSplitters(file, *this);
  windows_.RestoreLayout(file);
  logSettings_ = ReadConsoleLogSettings(file);
  if (logSettings_.enabled) {
    // After construction, so a message about the file finds its window.
    QTimer::singleShot(0, this, [this] {
      if (!shutDown_ && !consoleLog_.running()) StartConsoleLog(QString::fromStdString(logSettings_.file));
    });
  }
}

void TMainForm::AboutItemClick() {
  const AboutFacts facts{VersionLine("Veltrane"), qVersion(),
                         QDir::toNativeSeparators(settingsPath_).toStdString(), logSettings_};
  messageBox_("About Veltrane", QString::fromStdString(AboutText(facts)));
}

void TMainForm::WriteSettings() {
  IniFile file(settingsPath_.toStdString());
  file.Load();
  settings_.device = session_->link().deviceSerial();
  settings_.rawData = Action(MenuId::kBinaryTransfer)->isChecked();
  settings_.refreshInterval = session_->refreshInterval();
  settings_.blockSize = session_->blockSize();
  // A maximized window keeps its normal bounds for the next start.
  const bool maximized = isMaximized();
  const QRect bounds = maximized ? normalGeometry() : QRect(pos(), size());
  settings_.position = {bounds.left(), bounds.top(), bounds.width(), bounds.height(), maximized};
  WriteMainSettings(file, settings_);
  WriteConsoleLogSettings(file, logSettings_);
  SaveSplitters(file, *this);
  windows_.SaveLayout(file);
  file.Save();
}

void TMainForm::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  mainTimer_->stop();
  session_->Shutdown();
  logTimer_->stop();
  consoleLog_.Stop();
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

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == statusBar() || watched == statusPanels_[0] || watched == statusPanels_[1])) {
    session_->ShowCoresWithoutTarget();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// --- What the session shows ---

void TMainForm::ConsoleAppend(std::string_view text) {
  QTextCursor cursor(mainEdit_->document());
  cursor.movePosition(QTextCursor::End);
  const std::string shown = lineBreaks_.Convert(text);
  cursor.insertText(TargetText(shown));
  if (consoleLog_.running() && !consoleLog_.Append(shown, std::chrono::system_clock::now()))
    ConsoleLogFailed();
}

std::optional<char> TMainForm::ConsoleLastChar() const {
  const QTextDocument* document = mainEdit_->document();
  // The document always ends in one paragraph separator of its own.
  const int count = document->characterCount();
  if (count < 2) return std::nullopt;
  const QChar last = document->characterAt(count - 2);
  if (last == QChar::ParagraphSeparator || last == QChar::LineSeparator) return '\n';
  return static_cast<char>(UnicodeToCp1251(last.unicode()).value_or('?'));
}

void TMainForm::ConsoleRemoveLast() {
  QTextCursor cursor(mainEdit_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.deletePreviousChar();
  lineBreaks_.Reset();
  consoleLog_.RemoveLast();
}

void TMainForm::ConsoleCaretToEnd() {
  mainEdit_->moveCursor(QTextCursor::End);
  mainEdit_->ensureCursorVisible();
}

void TMainForm::SetConsoleEnabled(bool enabled) { mainEdit_->setEnabled(enabled); }

void TMainForm::SetPageControlEnabled(bool enabled) { pages_->PageControl()->setEnabled(enabled); }

void TMainForm::ShowFirstPageIfProcesses() {
  if (pages_->VisiblePage() == kProcessesPage) pages_->PageControl()->setCurrentIndex(kRegistersPage);
}

void TMainForm::SetStatusText(std::string_view text) { statusPanels_[0]->setText(Latin1(text)); }

void TMainForm::SetCoreList(const std::vector<std::string>& entries) {
  const QSignalBlocker blocker(cpuBox_);
  cpuBox_->clear();
  for (const std::string& entry : entries) cpuBox_->addItem(TargetText(entry));
}

void TMainForm::CloseTargetWindows() { windows_.CloseAll(); }

void TMainForm::ShowPerformanceMonitor() { windows_.ShowPerformanceMonitor(); }

// --- What the pages need ---

void TMainForm::StopMainTimer() { mainTimer_->stop(); }
void TMainForm::StartMainTimer() { mainTimer_->start(); }
int TMainForm::SelectedCoreIndex() const { return cpuBox_->currentRow(); }
bool TMainForm::SamplingTimerRunning() const { return windows_.SamplingTimerRunning(); }
void TMainForm::SetSamplingTimer(bool running) { windows_.SetSamplingTimer(running); }

}  // namespace veltrane
