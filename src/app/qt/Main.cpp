#include "app/qt/Main.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>

#include "app/qt/ConsoleEdit.h"
#include "app/qt/Uart.h"
#include "link/ObjectTransfer.h"

namespace veltrane {

namespace {

constexpr int kCoreListWidth = 81;
constexpr int kConsoleHeight = 175;
constexpr int kStatusPanelWidths[2] = {100, 50};
constexpr WindowPosition kDesignedPosition{120, 80, 960, 680, false};

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& prompt,
                               const QString& text) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, text, &ok);
  if (!ok) return std::nullopt;
  return answer;
}

}  // namespace

TMainForm::TMainForm(Channel& channel, QString settingsPath, QWidget* parent)
    : QMainWindow(parent),
      settingsPath_(settingsPath.isEmpty()
                        ? QDir(QCoreApplication::applicationDirPath()).filePath(kSettingsFileName)
                        : std::move(settingsPath)) {
  setObjectName("TMainForm");
  setWindowTitle("Veltrane");
  inputBox_ = [this](const QString& caption, const QString& prompt, const QString& text) {
    return AskText(this, caption, prompt, text);
  };

  BuildLayout();
  BuildStatusBar();
  BuildEditPopup();
  session_ = std::make_unique<Session>(channel, static_cast<SessionView&>(*this));
  BuildMenu();
  ReadSettings();
  // The link's transfer form follows the menu check read from the settings.
  session_->SetBinary(MenuItem("BinaryItem")->isChecked());
  mainPage_->setEnabled(false);

  uartForm_ = new TUartForm([this] { return ListDeviceSerials(*session_->link().bridge()); }, this);

  mainTimer_ = new QTimer(this);
  mainTimer_->setObjectName("MainTimer");
  mainTimer_->setInterval(kMainTimerMs);
  connect(mainTimer_, &QTimer::timeout, this, [this] { session_->Tick(); });
  mainTimer_->start();
}

TMainForm::~TMainForm() { Shutdown(); }

void TMainForm::BuildLayout() {
  cpuBox_ = new QListWidget;
  cpuBox_->setObjectName("CPUBox");
  cpuBox_->setFixedWidth(kCoreListWidth);
  connect(cpuBox_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { session_->SelectCore(cpuBox_->row(item)); });

  mainPage_ = new QTabWidget;
  mainPage_->setObjectName("MainPage");
  for (const MainPageEntry& entry : kMainPages) {
    auto* page = new QWidget;
    page->setObjectName(entry.name);
    mainPage_->addTab(page, entry.caption);
  }

  auto* top = new QWidget;
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->setSpacing(2);
  topLayout->addWidget(cpuBox_);
  topLayout->addWidget(mainPage_, 1);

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
  connect(editPopup_, &QMenu::aboutToShow, this,
          [this, copy] { copy->setEnabled(mainEdit_->textCursor().hasSelection()); });
  mainEdit_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(mainEdit_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { editPopup_->exec(mainEdit_->mapToGlobal(pos)); });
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
      menuItems_.insert(item.name, action);
      menuEntries_.insert(action, &item);
      const QString name = item.name;
      connect(action, &QAction::triggered, this, [this, name] {
        if (auto it = menuHandlers_.constFind(name); it != menuHandlers_.constEnd()) (*it)();
      });
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
  }
  SetMenuHandler("ExitItem", [this] { close(); });
  SetMenuHandler("USBItem", [this] { USBItemClick(); });
  SetMenuHandler("BinaryItem", [this] { BinaryItemClick(); });
  SetMenuHandler("RefIntItem", [this] { RefIntItemClick(); });
  SetMenuHandler("AutoItem", [this] { AutoItemClick(); });
  SetMenuHandler("BlockItem", [this] { BlockItemClick(); });
  for (QMenu* menu : menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) UpdateMenu(menu);
}

void TMainForm::SetMenuHandler(const QString& name, std::function<void()> handler) {
  menuHandlers_.insert(name, std::move(handler));
}

MenuState TMainForm::CurrentMenuState() const {
  MenuState state;
  state.pagesEnabled = mainPage_->isEnabled();
  state.visiblePage = mainPage_->currentIndex();
  state.descriptorRowHasLowerLimit = descriptorRowQuery_ && descriptorRowQuery_();
  state.fileSelected = fileSelectedQuery_ && fileSelectedQuery_();
  state.processItem = processItemQuery_;
  return state;
}

void TMainForm::UpdateMenu(QMenu* menu) {
  const MenuState state = CurrentMenuState();
  for (QAction* action : menu->actions()) {
    const MenuItemEntry* entry = menuEntries_.value(action);
    if (entry == nullptr) continue;
    action->setEnabled(menuHandlers_.contains(entry->name) && MenuItemEnabled(*entry, state));
  }
}

void TMainForm::SetPage(int index, QWidget* page) {
  if (index < 0 || index >= kMainPageCount || page == nullptr) return;
  const int current = mainPage_->currentIndex();
  const bool blocked = mainPage_->blockSignals(true);
  QWidget* old = mainPage_->widget(index);
  mainPage_->removeTab(index);
  page->setObjectName(kMainPages[index].name);
  mainPage_->insertTab(index, page, kMainPages[index].caption);
  mainPage_->setCurrentIndex(current);
  mainPage_->blockSignals(blocked);
  delete old;
}

void TMainForm::RefreshVisiblePage() {
  if (pageRefresh_) pageRefresh_();
}

void TMainForm::ConsoleLine(std::string_view text) {
  ConsoleAppend(text);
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

void TMainForm::BinaryItemClick() { MenuItem("BinaryItem")->setChecked(session_->ToggleBinary()); }

void TMainForm::AutoItemClick() { MenuItem("AutoItem")->setChecked(session_->ToggleAutorefresh()); }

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

void TMainForm::UpdateCaptions() {
  MenuItem("RefIntItem")
      ->setText(QString::fromStdString(RefreshIntervalCaption(session_->refreshInterval())));
  MenuItem("BlockItem")->setText(QString::fromStdString(BlockItemCaption(session_->blockSize())));
}

// --- Settings and shutdown ---

void TMainForm::ReadSettings() {
  IniFile file(settingsPath_.toStdString());
  file.Load();
  resize(kDesignedPosition.width, kDesignedPosition.height);
  move(kDesignedPosition.left, kDesignedPosition.top);
  settings_ = ReadMainSettings(file, kDesignedPosition);
  TargetLink& link = session_->link();
  link.SetDeviceSerial(settings_.device);
  MenuItem("BinaryItem")->setChecked(settings_.rawData);
  session_->SetRefreshInterval(settings_.refreshInterval);
  session_->SetBlockSize(settings_.blockSize);
  UpdateCaptions();
  const WindowPosition& position = settings_.position;
  move(position.left, position.top);
  resize(position.width, position.height);
  if (position.maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void TMainForm::WriteSettings() {
  IniFile file(settingsPath_.toStdString());
  file.Load();
  settings_.device = session_->link().deviceSerial();
  settings_.rawData = MenuItem("BinaryItem")->isChecked();
  settings_.refreshInterval = session_->refreshInterval();
  settings_.blockSize = session_->blockSize();
  // A maximized window keeps its normal bounds for the next start.
  const bool maximized = isMaximized();
  const QRect bounds = maximized ? normalGeometry() : QRect(pos(), size());
  settings_.position = {bounds.left(), bounds.top(), bounds.width(), bounds.height(), maximized};
  WriteMainSettings(file, settings_);
  file.Save();
}

void TMainForm::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  mainTimer_->stop();
  session_->Shutdown();
  WriteSettings();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  Shutdown();
  event->accept();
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
  cursor.insertText(Latin1(lineBreaks_.Convert(text)));
}

std::optional<char> TMainForm::ConsoleLastChar() const {
  const QTextDocument* document = mainEdit_->document();
  // The document always ends in one paragraph separator of its own.
  const int count = document->characterCount();
  if (count < 2) return std::nullopt;
  const QChar last = document->characterAt(count - 2);
  if (last == QChar::ParagraphSeparator || last == QChar::LineSeparator) return '\n';
  return static_cast<char>(last.unicode() & 0xFF);
}

void TMainForm::ConsoleRemoveLast() {
  QTextCursor cursor(mainEdit_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.deletePreviousChar();
  lineBreaks_.Reset();
}

void TMainForm::ConsoleCaretToEnd() {
  mainEdit_->moveCursor(QTextCursor::End);
  mainEdit_->ensureCursorVisible();
}

void TMainForm::SetConsoleEnabled(bool enabled) { mainEdit_->setEnabled(enabled); }

void TMainForm::SetPageControlEnabled(bool enabled) { mainPage_->setEnabled(enabled); }

void TMainForm::ShowFirstPageIfProcesses() {
  if (mainPage_->currentIndex() == kProcessesPage) mainPage_->setCurrentIndex(kRegistersPage);
}

void TMainForm::SetStatusText(std::string_view text) { statusPanels_[0]->setText(Latin1(text)); }

void TMainForm::SetCoreList(const std::vector<std::string>& entries) {
  cpuBox_->clear();
  for (const std::string& entry : entries) cpuBox_->addItem(Latin1(entry));
}

void TMainForm::CloseTargetWindows() {
  if (closeTargetWindows_) closeTargetWindows_();
}

void TMainForm::ShowPerformanceMonitor() {
  if (showPerformanceMonitor_) showPerformanceMonitor_();
}

}  // namespace veltrane
