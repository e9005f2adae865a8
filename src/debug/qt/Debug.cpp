/*
 * Drives the debugger window: one tab per debug session, with code, breakpoints and registers
 * drawn from a shared Debugger. Menu actions go through Command, which runs them with the link
 * marked busy, then says the outcome, saves breakpoints and redraws. Stops come back through the
 * link's breakpoint receiver, and a timer polls the logs while a process runs. Tab indexes double
 * as session indexes, so tabs and sessions are added and removed together. currentSession_ chooses
 * what is painted and must be set before ShowCode, since the breakpoints list reads it rather than
 * a passed index.
 */
#include "debug/qt/Debug.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabBar>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>

#include "common/qt/StringGrid.h"
#include "debug/RegisterPanes.h"
#include "debug/qt/BreakpointListModel.h"
#include "link/HexText.h"

namespace veltrane {

namespace {

constexpr int kRegisterPanelWidth = 749;
const QColor kBreakpointRow(255, 224, 224);
const QColor kInstructionPointerRow(224, 224, 255);
const QColor kOddRow(240, 240, 240);
const QColor kEvenRow(224, 224, 224);
// The left offset in pixels at which DrawText starts an instruction, in place of centring it.
constexpr int kInstructionIndent = 4;
constexpr int kCodeColumns = 3;
constexpr int kInstructionColumn = 2;
const QString kCaption = "Debugger";
// How often the breakpoint logs are read while a debugged process runs: a
// hit shows within half a second, at a few exchanges per core a second.
constexpr int kRunPollMs = 500;
const std::string kRunning = "Running";

int TextWidth(const QWidget& w, const QString& text) { return w.fontMetrics().horizontalAdvance(text); }
int TextHeight(const QWidget& w) { return w.fontMetrics().height(); }

// Cutting the grid back to its heading first means a shorter list leaves no rows of a longer one
// behind. With no rows at all, just the heading remains.
void ShowRows(StringGrid& grid, const std::vector<TextRow>& rows) {
  StringGridModel& cells = grid.cells();
  cells.SetRowCount(cells.FixedRows());
  if (!rows.empty()) cells.SetRows(cells.FixedRows(), rows);
}

StringGrid* MakeGrid(const char* name, const std::vector<std::string>& header) {
  auto* grid = new StringGrid(static_cast<int>(header.size()), 1);
  grid->setObjectName(name);
  grid->SetHeader(header);
  return grid;
}

void SetRowHeight(StringGrid& grid, int height) {
  grid.verticalHeader()->setDefaultSectionSize(height);
  grid.horizontalHeader()->setFixedHeight(height);
}

// No column narrower than its heading plus `margin`: a heading wider than
// its values would show as its middle letters.
void WidenToHeadings(StringGrid& grid, int margin) {
  for (int c = 0; c < grid.model()->columnCount(); ++c)
    grid.setColumnWidth(c, std::max(grid.columnWidth(c), TextWidth(grid, grid.Cell(0, c)) + margin));
}

// Text centred in its cell, vertically by the height of "W".
void DrawText(QPainter* painter, const QRect& cell, const QString& text, const QFontMetrics& metrics,
              int left = -1) {
  // For a cell 100 wide and a text 40 wide, x is 30. A `left` of 0 or more is used as given, so -1
  // stands for centring.
  const int x = left >= 0 ? left : (cell.width() - metrics.horizontalAdvance(text)) / 2;
  // drawText takes the baseline, not the top, hence the ascent: a cell 20 high with a font 16 high
  // and an ascent of 12 gives 2 + 12 = 14.
  const int y = (cell.height() - metrics.height()) / 2 + metrics.ascent();
  painter->drawText(QPoint(cell.left() + x, cell.top() + y), text);
}

// What `use` gives, with LinkIdle cleared while it runs.
template <typename Use>
auto OnLink(Channel& channel, Use&& use) {
  // The guard lives until the result of `use` has been made, and is released on an exception too.
  // PollRunning looks at linkIdle, so a timer tick that arrives during a command does not start a
  // second exchange.
  const LinkBusy busy(channel.link());
  return use();
}

}  // namespace

// The order of construction matters: the code menu must exist before AddCommand fills it, and the
// breakpoint grid before its action is looked up for the button. The log sink and the breakpoint
// receiver are set last, when the widgets they write to are there.
TDebugForm::TDebugForm(Channel& channel, QWidget* parent)
    : QWidget(parent, Qt::Window), channel_(channel), debugger_(channel, nullptr) {
  setObjectName("DebugForm");
  setWindowTitle("Debugger");
  const DialogBoxes boxes = WindowBoxes(this);
  errorBox_ = boxes.error;
  inputBox_ = boxes.input;
  messageBox_ = boxes.message;

  debugTab_ = new QTabBar;
  debugTab_->setObjectName("DebugTab");
  debugTab_->setDocumentMode(true);
  debugTab_->setExpanding(false);
  connect(debugTab_, &QTabBar::currentChanged, this, [this] { DebugTabChange(); });

  codeGrid_ = MakeGrid("CodeGrid", {"Offset", "Code", "Instruction"});
  const int wide = TextWidth(*codeGrid_, "WWWWWWWW");
  codeGrid_->setColumnWidth(0, wide);
  codeGrid_->setColumnWidth(1, wide);
  codeGrid_->horizontalHeader()->setStretchLastSection(true);
  SetRowHeight(*codeGrid_, TextHeight(*codeGrid_) + 4);
  codeGrid_->SetDrawHook([this](QPainter* p, const QStyleOptionViewItem& o, int row, int column) {
    return CodeGridDrawCell(p, o, row, column);
  });
  connect(codeGrid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // filling_ is set while SelectCodeRow moves the selection. Without it, a selection
            // made by the program on the first or last row would load more code as if the user had
            // gone there.
            if (!filling_ && current.isValid()) CodeGridSelectCell(current.row());
          });

  codePopMenu_ = new QMenu(this);
  codePopMenu_->setObjectName("CodePopMenu");
  AddCommand("RunItem", "Run process", Qt::Key_F9, &TDebugForm::RunItemClick);
  AddCommand("ContinueItem", "Continue", QKeySequence(Qt::SHIFT | Qt::Key_F9),
             &TDebugForm::ContinueItemClick);
  AddCommand("StepItem", "Step", Qt::Key_F7, &TDebugForm::StepItemClick);
  AddCommand("StepOverItem", "Step over", Qt::Key_F8, &TDebugForm::StepOverItemClick);
  AddCommand("RTCItem", "Run to cursor", Qt::Key_F4, &TDebugForm::RTCItemClick);
  AddCommand("BKPTItem", "Toggle breakpoint", Qt::Key_F5, &TDebugForm::BKPTItemClick);
  AddCommand("GotoItem", "Go to...", QKeySequence(Qt::CTRL | Qt::Key_G), &TDebugForm::GotoItemClick);
  AddCommand("CloseItem", "Close session", QKeySequence(Qt::CTRL | Qt::Key_F2), &TDebugForm::CloseItemClick);
  codeGrid_->AddCopyItem(codePopMenu_);
  codeGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(codeGrid_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { codePopMenu_->popup(codeGrid_->viewport()->mapToGlobal(at)); });

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setObjectName("CodeSplitter");
  splitter->addWidget(BuildCodePanel());
  splitter->addWidget(BuildRegisterPanel());
  splitter->setStretchFactor(0, 1);
  splitter->setSizes({500, kRegisterPanelWidth});

  status_ = new QLabel;
  status_->setObjectName("DebugStatus");
  status_->setWordWrap(true);
  disableKept_ = new QToolButton;
  disableKept_->setObjectName("DisableKeptButton");
  // The button shares the action of the list's popup menu, so both run DisableKeptItemClick. It is
  // found by object name among the children of the grid, which BuildCodePanel has made by now.
  disableKept_->setDefaultAction(breakpointGrid_->findChild<QAction*>("DisableKeptItem"));
  disableKept_->hide();
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(status_, 1);
  statusRow->addWidget(disableKept_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(debugTab_);
  layout->addWidget(splitter, 1);
  layout->addLayout(statusRow);
  resize(1300, 700);

  runPoll_ = new QTimer(this);
  runPoll_->setObjectName("RunPollTimer");
  runPoll_->setInterval(kRunPollMs);
  connect(runPoll_, &QTimer::timeout, this, &TDebugForm::PollRunning);

  // The dialog is held as a function, as the error, input and message boxes are, so
  // BreakpointPropertiesItemClick does not depend on a particular dialog.
  propertiesBox_ = [this](const BreakpointProperties& current) {
    return AskBreakpointProperties(this, current);
  };
  debugger_.SetLogSink([this](const Debugger::LogLine& line) {
    const std::string stamped = QTime::currentTime().toString("HH:mm:ss.zzz").toStdString() + " " + line.text;
    // One line is held per session key and offset, the newest replacing the one before.
    // ShowBreakpoints later puts it in place of the record's own last line, which has no time
    // stamp.
    logLines_[{line.key, line.offset}] = stamped;
    if (consoleLine_) consoleLine_(Hex(line.key, 8) + ":" + Hex(line.offset, 8) + " " + stamped);
  });
  channel_.link().SetBreakpointReceiver([this](const BreakpointEntry& entry) {
    // A session not shown keeps its hit until its tab is shown.
    const auto hits = debugger_.MatchBreakpoint(entry);
    const bool current = std::find(hits.begin(), hits.end(), currentSession_) != hits.end();
    if (current && debugWindowActive_ && isVisible()) BreakpointHit();
    // A pass counts too, though the process went on.
    ShowBreakpoints();
    if (current) {
      Say(debugger_.stopNote());  // it stopped: no longer running
    } else if (!debugger_.stopNote().empty()) {
      // For a session in another tab an empty note is not said, since that would wipe the status
      // of the session on screen.
      Say(debugger_.stopNote());
    }
    UpdateRunPoll();
  });
}

// The receiver holds `this`, while the channel is only referenced and belongs to the caller.
// Clearing it keeps the link from calling into a destroyed form.
TDebugForm::~TDebugForm() { channel_.link().SetBreakpointReceiver(nullptr); }

QAction* TDebugForm::AddCommand(const char* name, const QString& caption, const QKeySequence& key,
                                void (TDebugForm::*slot)()) {
  auto* action = new QAction(caption, this);
  action->setObjectName(name);
  action->setShortcut(key);
  action->setShortcutContext(Qt::WindowShortcut);
  connect(action, &QAction::triggered, this, slot);
  codePopMenu_->addAction(action);
  // Adding the action to the form as well as to the menu is what makes its shortcut work while the
  // popup menu is closed.
  addAction(action);
  return action;
}

// The code view above the session's breakpoints list.
QWidget* TDebugForm::BuildCodePanel() {
  breakpointModel_ = new BreakpointListModel(this);
  breakpointGrid_ = new StringGrid(breakpointModel_, 1);
  breakpointGrid_->setObjectName("BreakpointGrid");
  const int offsetWidth = TextWidth(*breakpointGrid_, "WWWWWWWW");
  breakpointGrid_->setColumnWidth(0, offsetWidth);
  // The Hit column is sized for "Return", the longest text it shows.
  breakpointGrid_->setColumnWidth(2, TextWidth(*breakpointGrid_, "Return") + 10);
  breakpointGrid_->horizontalHeader()->setStretchLastSection(false);
  // The instruction takes whatever width the other columns leave.
  breakpointGrid_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  SetRowHeight(*breakpointGrid_, TextHeight(*breakpointGrid_) + 4);
  connect(breakpointGrid_, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { BreakpointGridDblClick(index.row(), index.column()); });

  auto* remove = new QAction("Delete breakpoint", breakpointGrid_);
  remove->setObjectName("DeleteBreakpointItem");
  remove->setShortcut(Qt::Key_Delete);
  // Delete acts only while the breakpoint list itself has the focus. For that the action must also
  // be added to the grid, not just to its popup menu.
  remove->setShortcutContext(Qt::WidgetShortcut);
  connect(remove, &QAction::triggered, this, &TDebugForm::DeleteBreakpointItemClick);
  breakpointGrid_->addAction(remove);
  auto* properties = new QAction("Breakpoint properties...", breakpointGrid_);
  properties->setObjectName("BreakpointPropertiesItem");
  connect(properties, &QAction::triggered, this, &TDebugForm::BreakpointPropertiesItemClick);
  auto* popup = new QMenu(breakpointGrid_);
  popup->setObjectName("BreakpointPopMenu");
  auto* onOff = new QAction("Switch breakpoint on/off", breakpointGrid_);
  onOff->setObjectName("EnableBreakpointItem");
  connect(onOff, &QAction::triggered, this, &TDebugForm::EnableBreakpointItemClick);
  auto* offKept = new QAction("Switch off kept breakpoints", breakpointGrid_);
  offKept->setObjectName("DisableKeptItem");
  connect(offKept, &QAction::triggered, this, &TDebugForm::DisableKeptItemClick);
  popup->addAction(remove);
  popup->addAction(onOff);
  popup->addAction(offKept);
  popup->addAction(properties);
  breakpointGrid_->AddCopyItem(popup);
  breakpointGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(breakpointGrid_, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& at) { popup->popup(breakpointGrid_->viewport()->mapToGlobal(at)); });

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setObjectName("CodeListSplitter");
  splitter->addWidget(codeGrid_);
  splitter->addWidget(breakpointGrid_);
  splitter->setStretchFactor(0, 1);
  splitter->setSizes({520, 120});
  return splitter;
}

QWidget* TDebugForm::BuildRegisterPanel() {
  // The grid starts with the X16 layout because no session is shown yet. ShowPSO lays it out again
  // when a session's register count differs.
  gprGrid_ = MakeGrid("GPRGrid", GprHeader(InstructionMode::kX16));
  gprGrid_->SetDrawHook([this](QPainter* p, const QStyleOptionViewItem& o, int row, int column) {
    return RegisterDrawCell(*gprGrid_, gprShown_, gprBefore_, true, p, o, row, column);
  });
  SetGPRGrid(InstructionMode::kX16);

  adrGrid_ = MakeGrid("ADRGrid", AdrHeader());
  adrGrid_->setColumnWidth(0, TextWidth(*adrGrid_, "WWWW (WWWW:WWWW)"));
  adrGrid_->setColumnWidth(1, TextWidth(*adrGrid_, "XXXXXXXX") + 10);
  adrGrid_->setColumnWidth(2, TextWidth(*adrGrid_, "XXXXXXXXXX") + 10);
  WidenToHeadings(*adrGrid_, 10);
  const int adrRow = TextHeight(*adrGrid_) + 4;
  SetRowHeight(*adrGrid_, adrRow);
  adrGrid_->setFixedHeight(9 * adrRow + 12);
  adrGrid_->SetDrawHook([this](QPainter* p, const QStyleOptionViewItem& o, int row, int column) {
    return RegisterDrawCell(*adrGrid_, adrShown_, adrBefore_, true, p, o, row, column);
  });

  csrGrid_ = MakeGrid("CSRGrid", CsrHeader());
  for (int c = 0; c < static_cast<int>(CsrHeader().size()); ++c) {
    csrGrid_->setColumnWidth(c, TextWidth(*csrGrid_, QString::fromStdString(CsrHeader()[c])) + 10);
  }
  const int csrRow = TextHeight(*csrGrid_) + 4;
  SetRowHeight(*csrGrid_, csrRow);
  // Two rows are enough: the heading and the single row that ShowPSO puts into csrShown_.
  csrGrid_->setFixedHeight(2 * csrRow + 5);
  csrGrid_->SetDrawHook([this](QPainter* p, const QStyleOptionViewItem& o, int row, int column) {
    return RegisterDrawCell(*csrGrid_, csrShown_, csrBefore_, false, p, o, row, column);
  });

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setObjectName("RegisterSplitter");
  splitter->addWidget(gprGrid_);
  splitter->addWidget(adrGrid_);
  auto* panel = new QWidget;
  panel->setObjectName("RegisterPanel");
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter, 1);
  layout->addWidget(csrGrid_);
  panel->setMinimumWidth(200);
  return panel;
}

void TDebugForm::SetDecoder(InstructionDecoder decode) { debugger_.SetDecoder(std::move(decode)); }

// The settings file is loaded here only to see that it can be read. If it can't, settingsFiles_
// stays empty, and from then on PlantKept and KeepBreakpoints return without doing anything.
void TDebugForm::UseSettings(const SettingsFiles& files) {
  IniFile file(files.read);
  if (file.Load().ok()) {
    settingsFiles_ = files;
  } else {
    settingsFiles_.reset();
  }
}

// Stores the request for FormActivate, which does the work once the window is active. There is
// room for one request: a second one before the activation replaces the first. A key of 0 stands
// for no request.
void TDebugForm::DebugProcess(uint32_t key, bool created, std::string image) {
  pendingKey_ = key;
  pendingCreated_ = created;
  pendingImage_ = std::move(image);
  // An active window gets no activation to handle the request on.
  const bool wasActive = isVisible() && isActiveWindow();
  show();
  raise();
  activateWindow();
  if (wasActive) FormActivate();
}

void TDebugForm::ShowWindow() {
  show();
  raise();
  activateWindow();
}

void TDebugForm::PollRunning() {
  TargetLink& link = channel_.link();
  // The tick is skipped, not queued, when the link is busy or no device is open. The rest of the
  // function still runs and shows what is known already.
  if (link.linkIdle() && link.deviceOpen()) OnLink(channel_, [&] { return channel_.PollBreakpointLog(); });
  ShowBreakpoints();  // passes per second fall while nothing passes
  // The pass limit may have switched a breakpoint off.
  for (int index = 0; index < debugger_.sessions().Count(); ++index) KeepBreakpoints(index);
  UpdateRunPoll();
}

void TDebugForm::UpdateRunPoll() {
  if (debugger_.AnyRunning()) {
    // Starting an active QTimer begins its interval again. As this is called after each command
    // and each hit, restarting every time could keep putting the poll off.
    if (!runPoll_->isActive()) runPoll_->start();
  } else {
    runPoll_->stop();
  }
}

// Runs at each activation of the window, with or without a request. A request is attached first
// and its session shown; after that any hit that waited for the window to become active is
// handled.
void TDebugForm::FormActivate() {
  debugWindowActive_ = true;
  const uint32_t key = pendingKey_;
  const bool created = pendingCreated_;
  const std::string image = std::move(pendingImage_);
  // The request is cleared before the link is used, so an activation that arrives while this one
  // is still at work finds no key and does not attach twice. The moved-from image string has no
  // certain content, hence the explicit clear.
  pendingKey_ = 0;
  pendingCreated_ = false;
  pendingImage_.clear();
  if (key != 0) {
    const Debugger::Activation activation =
        OnLink(channel_, [&] { return debugger_.Activate(key, created); });
    if (activation.replaced >= 0) {
      // A replaced session's tab goes before the new one is added, so that tab and session indexes
      // agree again. Its kept breakpoints go with it, as they are filed under the same key.
      const QSignalBlocker blocker(debugTab_);
      debugTab_->removeTab(activation.replaced);
      kept_.erase(key);
    }
    if (activation.index >= 0) {
      {
        // addTab on an empty bar and setCurrentIndex both emit currentChanged. Blocked here, since
        // DebugTabChange would run before currentSession_ is set and would show the session a
        // second time.
        const QSignalBlocker blocker(debugTab_);
        if (activation.added) debugTab_->addTab(QString::fromStdString(Hex(key, 8)));
        debugTab_->setCurrentIndex(activation.index);
      }
      currentSession_ = activation.index;
      // Earlier values belong to another session or another moment. Left in place, they would
      // paint registers red that no command has changed.
      RemarkChanges(false);
      ShowCode(activation.index);
      ShowPSO(activation.index);
      // A process that is not held gets no breakpoints; nor are any kept
      // for it, so the file keeps what an earlier session left there.
      if (activation.added && activation.error.empty()) PlantKept(activation.index, image);
    }
    ReportError(activation.error);
  }
  // The tab bar decides which session is current, also after a failed activation or when there was
  // no request. An empty bar gives -1, which Valid refuses.
  currentSession_ = debugTab_->currentIndex();
  if (debugger_.sessions().Valid(currentSession_) && debugger_.sessions().At(currentSession_).hitPending)
    BreakpointHit();
}

// Shows the session of the tab now chosen. It is also called directly after the current tab was
// moved with signals blocked. A hit that came in while another tab was shown is taken up at the
// end, once the session's code and registers are on screen.
void TDebugForm::DebugTabChange() {
  const int index = debugTab_->currentIndex();
  currentSession_ = index;
  RemarkChanges(false);
  ShowCode(index);
  ShowPSO(index);
  SayAboutSession(index);
  if (debugger_.sessions().Valid(index) && debugger_.sessions().At(index).hitPending) BreakpointHit();
}

void TDebugForm::BreakpointHit() {
  if (!debugger_.sessions().Valid(currentSession_)) return;
  // Cleared first, so the same stop is not handled again by the next activation or tab change.
  debugger_.sessions().At(currentSession_).hitPending = false;
  RefreshPSO();
  // The code rows keep their text, but the row coloured as the instruction pointer may have moved,
  // and only a repaint shows that.
  codeGrid_->viewport()->update();
  SelectCodeRow(debugger_.HitRow(currentSession_));
}

// Refills the code grid from the rows the session already holds, without using the link. An index
// that is not valid, such as -1 after the last session closed, leaves just the heading.
void TDebugForm::ShowCode(int index) {
  // Refilling moves the grid's current row. Unblocked, that would reach CodeGridSelectCell and
  // could load more code in the middle of the refill.
  const QSignalBlocker blocker(codeGrid_->selectionModel());
  std::vector<TextRow> rows;
  if (debugger_.sessions().Valid(index)) {
    for (const CodeRow& row : debugger_.sessions().At(index).rows) {
      rows.push_back({Hex(row.offset, 8), row.code, row.instruction});
    }
  }
  ShowRows(*codeGrid_, rows);
  ShowBreakpoints();
}

void TDebugForm::ShowBreakpoints() {
  std::vector<BreakpointRecord> records = debugger_.BreakpointList(currentSession_);
  if (debugger_.sessions().Valid(currentSession_)) {
    const uint32_t key = debugger_.sessions().At(currentSession_).key;
    for (BreakpointRecord& record : records) {
      // The stamped line is used only if the record has logged something itself. logLines_
      // outlives a session, so a line from an earlier one with the same key and offset must not
      // appear for a breakpoint that has written nothing yet.
      if (const auto line = logLines_.find({key, record.offset});
          line != logLines_.end() && !record.lastLog.empty())
        record.lastLog = line->second;
    }
  }
  // The button is offered only while a breakpoint from the settings file is still on. This is
  // worked out before the records are moved into the model.
  disableKept_->setVisible(
      std::ranges::any_of(records, [](const auto& r) { return r.fromSettings && r.enabled; }));
  breakpointModel_->Show(std::move(records));
}

// Sets the breakpoints that the settings file holds for this image in a session just added.
// Without an image name there is nothing to file them under, so such a session gets no KeptSession
// and KeepBreakpoints later passes it by.
void TDebugForm::PlantKept(int index, const std::string& image) {
  if (image.empty() || !settingsFiles_) return;
  IniFile file(settingsFiles_->write);
  if (!LoadForWriting(file, *settingsFiles_).ok()) return;
  const uint32_t key = debugger_.sessions().At(index).key;
  // An entry left under the same key is overwritten, so nothing of an earlier process with that
  // key is carried over.
  KeptSession& session = kept_.insert_or_assign(key, KeptSession(image)).first->second;
  const std::string note = OnLink(channel_, [&] { return session.Plant(debugger_, index, file); });
  // Rows with a breakpoint have their own background, so the code needs repainting even though its
  // text is the same.
  codeGrid_->viewport()->update();
  ShowBreakpoints();
  Say(note);
}

// Tells the session's KeptSession that the user changed the breakpoint at this offset. Sessions
// without one are ignored. It has to come before KeepBreakpoints, which decides from the
// KeptSession whether and what to write.
void TDebugForm::TouchKept(int index, uint32_t offset) {
  if (!debugger_.sessions().Valid(index)) return;
  if (const auto found = kept_.find(debugger_.sessions().At(index).key); found != kept_.end())
    found->second.Touch(offset);
}

// Writes a session's breakpoints to the settings file if they differ from what was last saved. It
// is called after each command and for every session at each poll, so the Changed test is what
// keeps it from touching the file each time.
void TDebugForm::KeepBreakpoints(int index) {
  if (!settingsFiles_ || !debugger_.sessions().Valid(index)) return;
  const auto found = kept_.find(debugger_.sessions().At(index).key);
  if (found == kept_.end() || !found->second.Changed(debugger_, index)) return;
  // The file is read again just before writing, so that Write changes its current content and not
  // an older copy.
  IniFile file(settingsFiles_->write);
  std::string why;
  if (!LoadForWriting(file, *settingsFiles_).ok()) {
    why = "The breakpoints are not kept: " + settingsFiles_->write + " could not be read";
  } else {
    why = OnLink(channel_, [&] { return found->second.Write(debugger_, index, file); });
    if (why.empty() && !file.Save())
      why = "The breakpoints are not kept: " + settingsFiles_->write + " could not be written";
  }
  if (why.empty()) {
    // Reached only after Save succeeded. After a failure the session is not marked as saved, and
    // the reason goes to the status line instead.
    found->second.Saved(debugger_, index);
  } else {
    Say(why);
  }
}

int TDebugForm::SelectedCodeRow() const { return codeGrid_->SelectedDataRow(); }

void TDebugForm::SelectCodeRow(int dataRow) {
  // A negative row means there is nothing to select, for instance when a hit has no row; the
  // selection then stays where it was.
  if (dataRow < 0) return;
  filling_ = true;
  codeGrid_->selectRow(dataRow);
  filling_ = false;
}

// Makes the code list grow as the user reaches its ends: the first row loads code above, the last
// row code below. Rows in between return early, so moving among them costs no exchange with the
// target.
void TDebugForm::CodeGridSelectCell(int row) {
  const int index = currentSession_;
  if (!debugger_.sessions().Valid(index)) return;
  const auto& rows = debugger_.sessions().At(index).rows;
  if (rows.empty()) return;
  const bool first = row == 0;
  const bool last = row == static_cast<int>(rows.size()) - 1;
  if (!first && !last) return;
  int selected = row;
  std::string error;
  {
    // The block ends before the grid is refilled and before an error box opens, so the link is not
    // held busy while the user reads a message.
    const LinkBusy busy(channel_.link());
    if (first) {
      const auto change = debugger_.ExtendUp(index);
      // Rows added on top push the selected one down: with row 0 selected and 20 rows added, the
      // same instruction is now row 20.
      selected += static_cast<int>(change.addedAtTop);
      error = change.error;
    }
    // A list of one row is both first and last, and then extends both ways, but downwards only if
    // going up gave no error.
    if (last && error.empty()) {
      const auto change = debugger_.ExtendDown(index);
      // Extending down may drop rows at the top: with row 99 selected and 30 dropped, the same
      // instruction is row 69.
      selected -= static_cast<int>(change.droppedAtTop);
      error = change.error;
    }
  }
  ShowCode(index);
  // The selection is set again after the refill, and held at 0 in case more rows were dropped than
  // lay above it.
  SelectCodeRow(std::max(selected, 0));
  ReportError(error);
}

// The common path of the commands that act on the session shown. `marksChanges` is for those that
// let the process move, so that changed registers turn red; `touched` is the offset of a
// breakpoint the user changed. Without a valid session nothing happens at all.
void TDebugForm::Command(const std::function<std::string(int index)>& command, bool marksChanges,
                         std::optional<uint32_t> touched) {
  const int index = currentSession_;
  if (!debugger_.sessions().Valid(index)) return;
  // Must come before the command, as a stop may refresh the registers while it runs. Taken
  // afterwards, the new values would be compared with themselves and nothing would turn red.
  if (marksChanges) RemarkChanges(true);
  debugger_.ClearStopNote();
  const std::string note = OnLink(channel_, [&] { return command(index); });
  // The session is looked up again rather than remembered, because the command may have changed
  // it.
  const bool running = debugger_.sessions().Valid(index) && debugger_.sessions().At(index).running;
  // The command's own note comes first, then the note of a stop, then "Running". If none applies
  // the status line is emptied, so an old message does not outlast the next command.
  Say(!note.empty() ? note : !debugger_.stopNote().empty() ? debugger_.stopNote() : running ? kRunning : "");
  // Only once the command is over: a stop it reports on its way shows the
  // breakpoints as they were before it.
  if (touched) TouchKept(index, *touched);
  KeepBreakpoints(index);
  codeGrid_->viewport()->update();
  ShowBreakpoints();
  UpdateRunPoll();
}

void TDebugForm::Say(const std::string& note) { status_->setText(QString::fromStdString(note)); }

void TDebugForm::SayAboutSession(int index) {
  // With no session the line is cleared, so it does not speak of one that is gone.
  if (!debugger_.sessions().Valid(index)) return Say("");
  const DebugSession& s = debugger_.sessions().At(index);
  // A failed close outranks "Running", because the user still has to act on it.
  if (s.closeFailed)
    return Say(
        "Breakpoint codes of this session are still in the target: close the session to put them back");
  Say(s.running ? kRunning : "");
}

void TDebugForm::BKPTItemClick() {
  const int row = SelectedCodeRow();
  if (!debugger_.sessions().Valid(currentSession_)) return;
  const auto& rows = debugger_.sessions().At(currentSession_).rows;
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  // The offset is copied out, as it stays right even if the command changes the rows; a row number
  // might not.
  const uint32_t offset = rows[static_cast<size_t>(row)].offset;
  Command([this, offset](int index) { return debugger_.ToggleBreakpoint(index, offset); }, false, offset);
}

void TDebugForm::RunItemClick() {
  Command([this](int index) { return debugger_.Run(index); }, true);
}

void TDebugForm::ContinueItemClick() {
  Command([this](int index) { return debugger_.Continue(index); }, true);
}

void TDebugForm::StepItemClick() {
  Command([this](int index) { return debugger_.Step(index); }, true);
}

void TDebugForm::StepOverItemClick() {
  Command([this](int index) { return debugger_.StepOver(index); }, true);
}

void TDebugForm::GotoItemClick() {
  const int index = currentSession_;
  if (!debugger_.sessions().Valid(index)) return;
  const auto answer = inputBox_("Go To", "Offset:", QString());
  // No answer means the box was cancelled, which is different from an empty text: that is passed
  // on to GoTo.
  if (!answer) return;
  const Debugger::Jump jump = OnLink(channel_, [&] { return debugger_.GoTo(index, answer->toStdString()); });
  ShowJump(index, jump);
}

// Shows the outcome of GoTo and ShowOffset. After a move the rows may be new, so the code is
// refilled before jump.row is selected. Otherwise a message, if there is one, explains why the
// view stayed. An error is reported in either case.
void TDebugForm::ShowJump(int index, const Debugger::Jump& jump) {
  if (jump.kind == Debugger::Jump::Kind::kMoved) {
    ShowCode(index);
    SelectCodeRow(jump.row);
  } else if (!jump.message.empty()) {
    messageBox_(kCaption, QString::fromStdString(jump.message));
  }
  ReportError(jump.error);
}

void TDebugForm::BreakpointGridDblClick(int row, int column) {
  if (column == BreakpointListModel::kConditionColumn) {
    // The properties command reads the selected row, so the row clicked has to be selected first.
    breakpointGrid_->selectRow(row);
    return BreakpointPropertiesItemClick();
  }
  const int index = currentSession_;
  const BreakpointRecord* record = breakpointModel_->RecordAt(row);
  if (!debugger_.sessions().Valid(index) || record == nullptr) return;
  // Copied because the link is used next: a refresh of the list on the way would replace the
  // record.
  const uint32_t offset = record->offset;
  const Debugger::Jump jump = OnLink(channel_, [&] { return debugger_.ShowOffset(index, offset); });
  ShowJump(index, jump);
}

void TDebugForm::BreakpointPropertiesItemClick() {
  const int index = currentSession_;
  const BreakpointRecord* record = breakpointModel_->RecordAt(breakpointGrid_->SelectedDataRow());
  if (!debugger_.sessions().Valid(index) || record == nullptr) return;
  const int slot = record->slot;
  const HitRule rule = record->rule;
  const auto asked =
      propertiesBox_({QString::fromStdString(record->condition), rule, QString::fromStdString(record->log)});
  if (!asked) return;
  // Nothing changes unless all of it is taken.
  const std::string condition = asked->condition.toStdString();
  const std::string log = asked->log.toStdString();
  // Stops at the first text refused, the condition being checked before the log text. The user
  // then reads, for example, "The condition is refused." followed by the reason.
  for (const auto& [what, error] :
       {std::pair{"condition", ConditionError(condition)}, {"log text", LogTextError(log)}}) {
    if (error.empty()) continue;
    messageBox_("Breakpoint properties",
                QString("The %1 is refused. %2").arg(what, QString::fromStdString(error)));
    return;
  }
  debugger_.SetCondition(index, slot, condition);
  debugger_.SetLogText(index, slot, log);
  if (!(asked->rule == rule)) debugger_.SetHitRule(index, slot, asked->rule);
  TouchKept(index, record->offset);
  ShowBreakpoints();
  KeepBreakpoints(index);
}

// Turns the state of the selected breakpoint round: one that is on goes off, and the other way
// about. The new state is fixed before the command starts, so it follows what the user saw in the
// list.
void TDebugForm::EnableBreakpointItemClick() {
  const BreakpointRecord* record = breakpointModel_->RecordAt(breakpointGrid_->SelectedDataRow());
  if (record == nullptr) return;
  const int slot = record->slot;
  const bool on = !record->enabled;
  Command([this, slot, on](int index) { return debugger_.SetEnabled(index, slot, on); }, false,
          record->offset);
}

void TDebugForm::DisableKeptItemClick() {
  // All of them are switched off inside one Command, so the link stays busy throughout and the
  // list and the settings file are updated once at the end.
  Command(
      [this](int index) {
        std::string notes;
        for (const BreakpointRecord& r : debugger_.BreakpointList(index)) {
          if (!r.fromSettings || !r.enabled) continue;
          const std::string note = debugger_.SetEnabled(index, r.slot, false);
          // One refusal does not stop the others. The notes are joined by line breaks: "a" and "b"
          // become two lines in the status label.
          if (!note.empty()) notes += (notes.empty() ? "" : "\n") + note;
        }
        return notes;
      },
      false);
}

// Deleting uses the same toggle as the code view, with the offset of the selected record, so the
// breakpoint's row need not be among the code rows loaded.
void TDebugForm::DeleteBreakpointItemClick() {
  const BreakpointRecord* record = breakpointModel_->RecordAt(breakpointGrid_->SelectedDataRow());
  if (record == nullptr) return;
  const uint32_t offset = record->offset;
  Command([this, offset](int index) { return debugger_.ToggleBreakpoint(index, offset); }, false);
}

void TDebugForm::RTCItemClick() {
  const int row = SelectedCodeRow();
  Command(
      [this, row](int index) {
        // The rows are read inside the command, where Command has already checked the index. No
        // selected row gives an empty note and the process is not started.
        const auto& rows = debugger_.sessions().At(index).rows;
        if (row < 0 || row >= static_cast<int>(rows.size())) return std::string();
        return debugger_.RunToCursor(index, rows[row].offset);
      },
      true);
}

void TDebugForm::CloseItemClick() {
  const int index = currentSession_;
  if (!CloseSession(index)) return;
  // With the last tab gone the window empties itself and closes. The index is set to -1 first, so
  // that ShowCode also empties the breakpoints list.
  if (debugTab_->count() == 0) {
    currentSession_ = -1;
    ShowCode(-1);
    close();
    return;
  }
  {
    // If tab 0 is current already, setCurrentIndex emits nothing. Blocking the signal and calling
    // DebugTabChange directly refreshes the window exactly once in both cases.
    const QSignalBlocker blocker(debugTab_);
    debugTab_->setCurrentIndex(0);
  }
  DebugTabChange();
}

// Returns true only if the session is gone and its tab with it. On failure both stay, with the
// reason in the tab's tooltip and the status line, so the user can try again. The caller has to
// set currentSession_ afterwards, as the tab is removed with signals blocked.
bool TDebugForm::CloseSession(int index) {
  if (!debugger_.sessions().Valid(index)) return false;
  // Saved while the session still has its breakpoints; the key is copied next for the same reason,
  // since it is needed after Close.
  KeepBreakpoints(index);
  const uint32_t key = debugger_.sessions().At(index).key;
  const Debugger::CloseOutcome outcome = OnLink(channel_, [&] { return debugger_.Close(index); });
  UpdateRunPoll();
  if (!outcome.closed) {
    debugTab_->setTabToolTip(index, QString::fromStdString(outcome.note));
    Say(outcome.note);
    codeGrid_->viewport()->update();
    return false;
  }
  kept_.erase(key);
  const QSignalBlocker blocker(debugTab_);
  debugTab_->removeTab(index);
  return true;
}

void TDebugForm::CloseAll() {
  // Goes from the last tab to the first, because removing a tab shifts the ones after it: closing
  // tab 0 of three first would turn tab 1 into tab 0.
  for (int index = debugTab_->count() - 1; index >= 0; --index) CloseSession(index);
  currentSession_ = debugTab_->currentIndex();
  // Tabs still here belong to sessions that could not be closed, and one of them is shown with its
  // message.
  if (debugTab_->count() > 0) {
    DebugTabChange();
  } else {
    ShowCode(-1);
  }
  close();
}

// Ends every session even if the target no longer cooperates. CloseAll tries the proper way first;
// whatever remains is abandoned, and the note names each such session. An empty note means that
// all of them closed.
std::string TDebugForm::EndSessions() {
  CloseAll();
  std::string note;
  SessionTable& sessions = debugger_.sessions();
  while (sessions.Count() > 0) {
    const DebugSession& s = sessions.At(0);
    // Each set bit of inUse is one breakpoint slot: 0b1001 is reported as 2 codes. The text is
    // built before Abandon, because `s` refers to the entry about to go.
    note += (note.empty() ? "" : "\n") + std::string("The debug session ") + Hex(s.key, 8) + " ended with " +
            std::to_string(std::popcount(s.inUse)) + " breakpoint code(s) left in the target of the device " +
            channel_.link().deviceSerial() + ".";
    kept_.erase(s.key);
    // The loop always takes the first entry and ends only because Abandon removes it from the
    // table.
    debugger_.Abandon(0);
  }
  {
    const QSignalBlocker blocker(debugTab_);
    while (debugTab_->count() > 0) debugTab_->removeTab(debugTab_->count() - 1);
  }
  currentSession_ = -1;
  ShowCode(-1);
  Say("");
  UpdateRunPoll();
  return note;
}

// Lays the register grid out for an instruction mode: 13 columns for X16, 10 otherwise. The
// columns must exist before the heading and widths are set. Each width comes from a sample text,
// so it follows the font.
void TDebugForm::SetGPRGrid(InstructionMode mode) {
  const auto& header = GprHeader(mode);
  gprGrid_->cells().SetColumnCount(static_cast<int>(header.size()));
  gprGrid_->SetHeader(header);
  const bool x16 = mode == InstructionMode::kX16;
  const int plus = 4;
  const int height = TextHeight(*gprGrid_) + plus;
  SetRowHeight(*gprGrid_, height);
  gprGrid_->setColumnWidth(0, TextWidth(*gprGrid_, x16 ? "R15" : "R32") + 4);
  gprGrid_->setColumnWidth(1, TextWidth(*gprGrid_, QString(21, 'W')) + 4);
  if (x16) {
    gprGrid_->setColumnWidth(2, TextWidth(*gprGrid_, "DWORD") + 4);
    gprGrid_->setColumnWidth(3, TextWidth(*gprGrid_, "[R+AR]+os") + 4);
    gprGrid_->setColumnWidth(4, TextWidth(*gprGrid_, "00") + 4);
    gprGrid_->setColumnWidth(5, TextWidth(*gprGrid_, "DBF") + 6);
    for (int c = 6; c <= 11; ++c) gprGrid_->setColumnWidth(c, TextWidth(*gprGrid_, "NF") + 6);
    gprGrid_->setColumnWidth(12, TextWidth(*gprGrid_, "CF[15:0]") + 8);
  } else {
    for (int c = 2; c <= 8; ++c) gprGrid_->setColumnWidth(c, TextWidth(*gprGrid_, "DF") + 6);
    gprGrid_->setColumnWidth(9, TextWidth(*gprGrid_, "CF[15:0]") + 8);
  }
  // Comes after the sample widths, which it may only enlarge.
  WidenToHeadings(*gprGrid_, plus);
  gprGrid_->cells().SetRowCount(1 + RegisterCount(mode));
}

void TDebugForm::RefreshPSO() {
  {
    // Only the reading needs the link. ShowPSO works from what the session then holds, so it runs
    // with the link free.
    const LinkBusy busy(channel_.link());
    debugger_.RefreshPso(currentSession_);
  }
  ShowPSO(currentSession_);
}

void TDebugForm::ShowPSO(int index) {
  if (!debugger_.sessions().Valid(index)) return;
  const DebugSession& s = debugger_.sessions().At(index);
  const ContextFrame frame = s.Frame();
  // A different number of rows shows that the mode has changed, and with it the columns. The
  // comparison spares a new layout at each stop.
  if (gprGrid_->cells().RowCount() != 1 + RegisterCount(s.Mode())) SetGPRGrid(s.Mode());
  gprShown_ = GprRows(frame);
  adrShown_ = AdrRows(frame);
  csrShown_ = {CsrRow(frame)};
  ShowRows(*gprGrid_, gprShown_);
  ShowRows(*adrGrid_, adrShown_);
  ShowRows(*csrGrid_, csrShown_);
  ShowBreakpoints();  // the hit mark follows the instruction pointer
}

// keep: what is shown now becomes what later values are compared with;
// otherwise nothing is compared (another session is shown).
void TDebugForm::RemarkChanges(bool keep) {
  // A cell turns red when it differs from its counterpart here. With "0004" kept and "0005" shown
  // next, it is red until the next command that marks changes.
  if (keep) {
    gprBefore_ = gprShown_;
    adrBefore_ = adrShown_;
    csrBefore_ = csrShown_;
  } else {
    gprBefore_.clear();
    adrBefore_.clear();
    csrBefore_.clear();
  }
}

bool TDebugForm::CodeGridDrawCell(QPainter* painter, const QStyleOptionViewItem& option, int row,
                                  int column) const {
  // The grid can be repainted when no session is shown, or with more rows than the session has;
  // false then says that nothing was drawn here.
  if (!debugger_.sessions().Valid(currentSession_)) return false;
  const DebugSession& s = debugger_.sessions().At(currentSession_);
  if (row < 0 || row >= static_cast<int>(s.rows.size())) return false;
  const uint32_t offset = s.rows[static_cast<size_t>(row)].offset;
  QColor background = option.palette.base().color();
  if (s.InUseSlotAt(offset) >= 0) background = kBreakpointRow;
  // Tested last so that it wins: a process stopped on a breakpoint shows the instruction pointer's
  // colour. Until the image has been read no row is marked.
  if (s.imageRead && offset == s.InstructionPointer()) background = kInstructionPointerRow;
  const QRect cell = option.rect;
  painter->save();
  painter->setClipRect(cell);
  painter->fillRect(cell, background);
  if (option.state & QStyle::State_Selected) {
    // The selection shows as a frame, so a row keeps its breakpoint and
    // instruction pointer colours while selected.
    painter->setPen(option.palette.highlight().color());
    painter->drawLine(cell.topLeft(), cell.topRight());
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
  }
  painter->setPen(Qt::black);
  painter->setFont(option.font);
  // The hook counts data rows from 0, while the grid's cells have the heading as row 0.
  const QString text = codeGrid_->cells().Cell(row + 1, column);
  DrawText(painter, cell, text, QFontMetrics(option.font),
           column == kInstructionColumn ? kInstructionIndent : -1);
  painter->restore();
  return true;
}

bool TDebugForm::RegisterDrawCell(const StringGrid& grid, const std::vector<TextRow>& shown,
                                  const std::vector<TextRow>& before, bool shaded, QPainter* painter,
                                  const QStyleOptionViewItem& option, int row, int column) const {
  const QRect cell = option.rect;
  const size_t r = static_cast<size_t>(row);
  const size_t c = static_cast<size_t>(column);
  // Before the first command, or after another session was chosen, there is no earlier value; the
  // size tests then make the cell count as unchanged.
  const bool changed = r < shown.size() && r < before.size() && c < shown[r].size() && c < before[r].size() &&
                       shown[r][c] != before[r][c];
  painter->save();
  painter->setClipRect(cell);
  // Grid rows count the header as row 0: data row 0 is grid row 1, odd.
  if (shaded && column > 0)
    painter->fillRect(cell, (row + 1) % 2 == 1 ? kOddRow : kEvenRow);
  else
    painter->fillRect(cell, option.palette.button());
  painter->setPen(changed ? Qt::red : Qt::black);
  painter->setFont(option.font);
  DrawText(painter, cell, grid.cells().Cell(row + 1, column), QFontMetrics(option.font));
  painter->restore();
  return true;
}

void TDebugForm::ReportError(const std::string& error) {
  // An empty text means success, so callers can pass any result on without a test of their own.
  if (!error.empty() && errorBox_) errorBox_(QString::fromStdString(error));
}

void TDebugForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The event comes when activation is lost as well as gained; isActiveWindow lets only the gain
  // through.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TDebugForm::closeEvent(QCloseEvent* event) {
  // The sessions stay open when the window closes. A hit on the session shown is then left pending
  // until FormActivate sets the flag again and handles it.
  debugWindowActive_ = false;
  QWidget::closeEvent(event);
}

}  // namespace veltrane
