/*
 * Shows the watch list in a window with a grid, a graph, a status line and buttons to edit, pause,
 * save and log. The timer drives the sampler, and each sampled tick then goes to the grid, the
 * graph, the CSV log and the status line. The model keeps no values of its own and asks the
 * sampler, so a change to the list has to be followed by ListChanged. A typed value travels from
 * the model's edit handler to the sampler's WriteValue. graphed_ holds indexes into the sampler's
 * list and has to be kept in step when entries leave it.
 */
#include "watch/qt/WatchForm.h"

#include <QBrush>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "common/qt/StringGrid.h"
#include "link/HexText.h"
#include "watch/qt/WatchGraph.h"

namespace veltrane {
namespace {

// In the order of WatchModel::Column, whose values index this array; a new column needs its
// heading at the same place and a larger kColumns.
constexpr const char* kHeadings[WatchModel::kColumns] = {"Name", "Core",    "Selector",   "Offset",
                                                         "Type", "Value",   "Previous",   "Min",
                                                         "Max",  "Changes", "Last change"};
// The wire the watch shares with every other exchange: 921600 baud, ten bits a byte.
constexpr double kWireBytesPerSecond = 921600.0 / 10.0;

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString ValueOrEmpty(const WatchType& type, const std::optional<uint64_t>& value) {
  return value ? Q(WatchValueText(type, *value)) : QString();
}

// Milliseconds since the epoch. The sampler takes its times from here, which is what lets the
// "Last change" column show a time of day.
int64_t WallMs() { return QDateTime::currentMSecsSinceEpoch(); }

QString WriteOutcome(const WatchSampler::WriteResult& r) {
  using W = WatchSampler::Write;
  // Stays empty unless the result carries an error, which WriteValue gives only with
  // kLengthUnknown and kFailed.
  const QString why = r.error ? ": " + Q(r.error->Describe()) : QString();
  switch (r.result) {
    case W::kWritingOff:
      return "Writing is not allowed";
    case W::kNoCores:
      return "The core list is not known yet: nothing written";
    case W::kNotParsed:
      return "Not a value of the entry's type: nothing written";
    case W::kNotRead:
      return "The bit field's word was never read: nothing written";
    case W::kUnchanged:
      return "Unchanged: nothing written";
    case W::kLengthUnknown:
      return "The object's length could not be read" + why;
    case W::kPastEnd:
      return "The entry lies past the object's end: nothing written";
    case W::kWritten:
      return "Written";
    case W::kFailed:
      return "The write failed" + why;
  }
  return {};
}

}  // namespace

WatchModel::WatchModel(const WatchSampler& sampler, QObject* parent)
    : QAbstractTableModel(parent), sampler_(sampler) {}

// Called after the sampler's list has changed. The reset makes the views ask for all rows again,
// since both their number and their meaning may differ.
void WatchModel::ListChanged() {
  beginResetModel();
  endResetModel();
}

void WatchModel::ValuesChanged() {
  // With no rows the last row would be -1, which makes no valid index.
  if (rowCount() == 0) return;
  // Value to Last change are the columns a sample can alter; the ones before them come from the
  // entry itself.
  emit dataChanged(index(0, kValue), index(rowCount() - 1, kLastChange));
}

int WatchModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no rows below them.
  return parent.isValid() ? 0 : static_cast<int>(sampler_.entries().size());
}

int WatchModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QString WatchModel::Text(size_t entry, int column) const {
  const WatchEntry& e = sampler_.entries()[entry];
  const WatchState& s = sampler_.State(entry);
  switch (column) {
    case kName:
      return Q(e.name);
    case kCore:
      return Q(e.core);
    case kSelector:
      return Q(Hex(e.selector, 6));
    case kOffset:
      return Q(Hex(e.offset, 8));
    case kType:
      return Q(WatchTypeName(e.type));
    case kValue:
      // A cell is blank until the entry's first sample and says "not read" when the latest sample
      // brought no value.
      if (!s.current) return s.history.size() == 0 ? QString() : QString("not read");
      return ValueOrEmpty(e.type, s.current);
    case kPrevious:
      return ValueOrEmpty(e.type, s.previous);
    case kMin:
      return ValueOrEmpty(e.type, s.minimum);
    case kMax:
      return ValueOrEmpty(e.type, s.maximum);
    case kChanges:
      return QString::number(s.changes);
    case kLastChange:
      return s.lastChangeMs ? QDateTime::fromMSecsSinceEpoch(*s.lastChangeMs).toString("HH:mm:ss.zzz")
                            : QString();
  }
  return {};
}

QVariant WatchModel::data(const QModelIndex& index, int role) const {
  // An index may be older than the list, so its row is checked against the present size before it
  // reaches the sampler.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto entry = static_cast<size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return Text(entry, index.column());
    case Qt::EditRole: {
      // The editor starts from the exact value, never from "not read".
      const WatchState& s = sampler_.State(entry);
      return s.current ? ValueOrEmpty(sampler_.entries()[entry].type, s.current) : QString();
    }
    case Qt::ForegroundRole:
      // The red stays until the entry's next sample clears the flag, as skipped ticks do not touch
      // it. The read-back of a write counts as a sample and can turn the cell red too.
      return index.column() == kValue && sampler_.State(entry).changed ? QVariant(QBrush(Qt::red))
                                                                       : QVariant();
    default:
      return {};
  }
}

QVariant WatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
    return {};
  return QString(kHeadings[section]);
}

Qt::ItemFlags WatchModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  // Read each time the view asks, so SetEditable works without a signal to the view.
  if (editable_ && index.column() == kValue) flags |= Qt::ItemIsEditable;
  return flags;
}

bool WatchModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != kValue || !editHandler_) return false;
  editHandler_(static_cast<size_t>(index.row()), value.toString());
  // True means only that the text was handed over, not that the target took it. The handler
  // refreshes the values and reports the outcome, so no dataChanged is emitted here.
  return true;
}

TWatchForm::TWatchForm(Channel& channel, QWidget* parent)
    : QWidget(parent, Qt::Window), channel_(channel), sampler_(channel, WallMs) {
  setObjectName("WatchForm");
  setWindowTitle("Watch list");
  boxes_ = WindowBoxes(this);

  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout();
  // Each call also adds the button to the bar, so the order of the calls is the order on screen.
  // The pointer is kept for the buttons whose text changes later.
  const auto button = [&](const char* name, const char* text, void (TWatchForm::*slot)()) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, slot);
    bar->addWidget(b);
    return b;
  };
  button("AddButton", "Add...", &TWatchForm::AddButtonClick);
  button("RemoveButton", "Remove", &TWatchForm::RemoveButtonClick);
  button("GraphButton", "Graph", &TWatchForm::GraphButtonClick);
  pause_ = button("PauseButton", "Pause", &TWatchForm::PauseButtonClick);
  auto* periodLabel = new QLabel("Period, ms:", this);
  bar->addWidget(periodLabel);
  period_ = new QSpinBox(this);
  period_->setObjectName("PeriodBox");
  period_->setRange(kMinWatchPeriodMs, kMaxWatchPeriodMs);
  period_->setSingleStep(100);
  // Set before valueChanged is connected, as its handler uses timer_, which does not exist yet at
  // this point.
  period_->setValue(kDefaultWatchPeriodMs);
  bar->addWidget(period_);
  allowWriting_ = new QCheckBox("Allow writing", this);
  allowWriting_->setObjectName("AllowWritingBox");
  bar->addWidget(allowWriting_);
  bar->addStretch();
  log_ = button("LogButton", "Log to CSV...", &TWatchForm::LogButtonClick);
  button("SaveListButton", "Save list...", &TWatchForm::SaveListClick);
  button("OpenListButton", "Open list...", &TWatchForm::OpenListClick);
  layout->addLayout(bar);

  model_ = new WatchModel(sampler_, this);
  grid_ = new StringGrid(model_, 1, this);
  grid_->setObjectName("WatchGrid");
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName("WatchSplitter");
  splitter->addWidget(grid_);
  graph_ = new WatchGraph(splitter);
  splitter->addWidget(graph_);
  layout->addWidget(splitter);
  status_ = new QLabel(this);
  status_->setObjectName("WatchStatus");
  layout->addWidget(status_);

  timer_ = new QTimer(this);
  timer_->setObjectName("WatchTimer");
  // Only the interval is set here; showEvent starts the timer.
  timer_->setInterval(kDefaultWatchPeriodMs);
  connect(timer_, &QTimer::timeout, this, &TWatchForm::WatchTimerTimer);
  // The status line is redone because the share of the wire depends on the period.
  connect(period_, &QSpinBox::valueChanged, this, [this](int ms) {
    timer_->setInterval(ClampWatchPeriod(ms));
    ShowStatus();
  });
  connect(allowWriting_, &QCheckBox::toggled, this, [this](bool on) {
    // An open editor is ended first, so that none outlives the permission it was opened under.
    grid_->FinishEditing(false);
    model_->SetEditable(on);
  });
  model_->SetEditHandler([this](size_t entry, const QString& text) { ValueEdited(entry, text); });
  resize(900, 500);
  // Comes last, so that no link change reaches a form that is only half built.
  channel_.link().AddObserver(this);
}

// The link holds a pointer to this form, so it has to be taken back before the form goes; the
// channel must outlive the form.
TWatchForm::~TWatchForm() { channel_.link().RemoveObserver(this); }

void TWatchForm::LinkChanged(LinkChange change) {
  // A window that was already hidden does not set reopen_, so the next bridge does not bring up
  // one the user had closed.
  if (change == LinkChange::DeviceClosed && isVisible()) {
    reopen_ = true;
    close();
  } else if (change == LinkChange::DeviceOpened && reopen_) {
    reopen_ = false;
    WatchItemClick();
  }
}

void TWatchForm::UseSettings(const SettingsFiles& files) {
  IniFile file(files.read);
  if (file.Load().ok()) {
    settingsFiles_ = files;
  } else {
    // Without settingsFiles_ closeEvent saves nothing, so a file that could not be loaded is not
    // written over with this list.
    settingsFiles_.reset();
  }
  const WatchList list = ReadWatchList(file);
  // The box holds the value within its range, and its valueChanged handler carries a new period to
  // the timer.
  period_->setValue(list.periodMs);
  SetEntries(list.entries, list.graphed);
}

void TWatchForm::WatchItemClick() {
  show();
  raise();
}

void TWatchForm::AddToWatch(const WatchEntry& entry) {
  // The entry goes to the end of the list, so the indexes in graphed_ stay right and the other
  // entries keep their histories.
  sampler_.Add(entry);
  logHeadingDue_ = true;
  model_->ListChanged();
  ShowStatus();
  WatchItemClick();
}

bool TWatchForm::SamplingRunning() const { return timer_->isActive(); }

void TWatchForm::SetSampling(bool running) {
  // A request to run while the window is hidden or paused does nothing, so a caller that restores
  // sampling cannot undo the user's pause.
  if (running && isVisible() && !paused_) {
    timer_->start();
  } else if (!running) {
    timer_->stop();
  }
}

void TWatchForm::WatchTimerTimer() {
  const auto tick = sampler_.Tick();
  // A skipped tick adds no graph point and no log line, and leaves the last note in the status
  // line.
  if (!tick.sampled) return;
  model_->ValuesChanged();
  graph_->Append(sampler_);
  LogTick();
  ShowStatus();
}

void TWatchForm::LogButtonClick() {
  if (logFile_) {
    StopLog();
    return;
  }
  if (!boxes_.save) return;
  const auto name = boxes_.save("Log to CSV", "watch.csv");
  if (!name) return;
  auto file = std::make_unique<QFile>(*name);
  // Append keeps the lines of an earlier run when the same file is chosen again.
  if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) return;
  logHeadingDue_ = true;
  logFile_ = std::move(file);
  log_->setText("Stop log");
}

void TWatchForm::StopLog() {
  // Destroying the QFile closes it.
  logFile_.reset();
  log_->setText("Log to CSV...");
}

void TWatchForm::LogTick() {
  if (!logFile_) return;
  std::string text;
  // Each start and each change of the list heads the lines that follow, so
  // that a file appended to in several runs still says what its columns are.
  if (logHeadingDue_) text = WatchCsvHeading(sampler_.entries());
  logHeadingDue_ = false;
  text +=
      WatchCsvLine(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString(), sampler_);
  // The flush is part of the check because write may only fill the buffer, and a full disk can
  // show up first when the buffer goes out.
  if (logFile_->write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !logFile_->flush()) {
    // The name is copied first because StopLog destroys the file object. The log is stopped before
    // the message, so a tick that comes while the box is open finds no log and raises no second
    // message.
    const QString name = logFile_->fileName();
    StopLog();
    if (boxes_.error) boxes_.error("The log could not be written to " + name);
  }
}

std::string TWatchForm::SelectedCore() const {
  const Route& route = channel_.link().route();
  // The prefix without its first character is the core's id. With no route it is the attached
  // core, or "01" until the core list is known.
  if (!route.attached()) return route.prefix().substr(1);
  const auto& list = channel_.link().coreList();
  return list.size() >= 2 ? list[1] : "01";
}

void TWatchForm::AddButtonClick() {
  if (!boxes_.input) return;
  const auto answer =
      boxes_.input("Add to watch", "SEL:OFF:TYPE[=NAME], NN/ before it for another core:", {});
  if (!answer || answer->trimmed().isEmpty()) return;
  // SelectedCore stands in for the core when the text has no "NN/" before it.
  const ParsedEntry parsed = ParseWatchEntry(answer->trimmed().toStdString(), SelectedCore());
  if (!parsed.entry) {
    if (boxes_.error) boxes_.error(Q(parsed.error));
    return;
  }
  AddToWatch(*parsed.entry);
}

void TWatchForm::RemoveButtonClick() {
  const int row = grid_->SelectedDataRow();
  if (row < 0) return;
  // Ended before the rows move up, or the editor would sit on a different entry.
  grid_->FinishEditing(false);
  const auto removed = static_cast<size_t>(row);
  sampler_.Remove(removed);
  std::erase(graphed_, removed);
  // Indexes behind the removed entry move down by one. With 0, 2 and 3 graphed, removing entry 2
  // first leaves 0 and 3, and this makes them 0 and 2.
  for (size_t& g : graphed_) g -= g > removed ? 1 : 0;
  graph_->Show(sampler_, graphed_);
  logHeadingDue_ = true;
  model_->ListChanged();
  ShowStatus();
}

void TWatchForm::PauseButtonClick() {
  paused_ = !paused_;
  pause_->setText(paused_ ? "Resume" : "Pause");
  setWindowTitle(paused_ ? "Watch list /paused/" : "Watch list");
  // paused_ has to be set by now, since SetSampling checks it before it starts the timer.
  SetSampling(!paused_);
}

void TWatchForm::SaveListClick() {
  if (!boxes_.save) return;
  const auto name = boxes_.save("Save list", "watch.txt");
  if (!name) return;
  QFile file(*name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  const std::string text = WatchListText(sampler_.entries());
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !file.flush()) {
    if (boxes_.error) boxes_.error("The list could not be written whole to " + *name);
  }
}

void TWatchForm::OpenListClick() {
  if (!boxes_.openFile) return;
  const QString name = boxes_.openFile("Open list");
  if (name.isEmpty()) return;
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return;
  std::vector<std::string> errors;
  auto entries = ParseWatchListText(file.readAll().toStdString(), SelectedCore(), &errors);
  // The lines that parsed replace the whole list even when others failed, and the graph starts
  // empty. Only the first error is shown below.
  SetEntries(std::move(entries));
  if (!errors.empty() && boxes_.error) boxes_.error("Lines left out:\n" + Q(errors.front()));
}

void TWatchForm::GraphButtonClick() {
  const int row = grid_->SelectedDataRow();
  if (row < 0) return;
  const auto entry = static_cast<size_t>(row);
  // Nothing erased means that the entry was not in the graph, so it is added, behind those chosen
  // earlier.
  if (std::erase(graphed_, entry) == 0) graphed_.push_back(entry);
  graph_->Show(sampler_, graphed_);
}

void TWatchForm::SetEntries(std::vector<WatchEntry> entries, std::vector<size_t> graphed) {
  grid_->FinishEditing(false);
  // The sampler takes the list first, because the graph, the model and the status line all read
  // from it. The indexes in graphed refer to this new list.
  sampler_.SetEntries(std::move(entries));
  graphed_ = std::move(graphed);
  graph_->Show(sampler_, graphed_);
  logHeadingDue_ = true;
  model_->ListChanged();
  ShowStatus();
}

void TWatchForm::ValueEdited(size_t entry, const QString& text) {
  const auto result = sampler_.WriteValue(entry, text.toStdString(), allowWriting_->isChecked());
  // Done whatever the result, since a failed write is read back as well and may have changed the
  // entry's state.
  model_->ValuesChanged();
  ShowStatus(WriteOutcome(result));
}

void TWatchForm::ShowStatus(const QString& note) {
  const double seconds = timer_->interval() / 1000.0;
  // At 500 ms the wire carries 92160 * 0.5 = 46080 bytes a tick, so reads that cost 4608 bytes
  // show as 10.0%. The period never falls below 100 ms, which keeps the divisor above zero.
  const double share = 100.0 * static_cast<double>(WireBytesPerTick(sampler_.plan(), channel_.link())) /
                       (kWireBytesPerSecond * seconds);
  // The reads are those of the plan: one that is cut into several pieces counts once.
  QString text = QString("%1 entries, %2 reads a tick, %3% of the wire; %4 ticks, %5 failed reads")
                     .arg(sampler_.entries().size())
                     .arg(sampler_.plan().size())
                     .arg(share, 0, 'f', 1)
                     .arg(sampler_.ticks())
                     .arg(sampler_.failedReads());
  if (!note.isEmpty()) text += " | " + note;
  status_->setText(text);
}

void TWatchForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A paused window stays paused when it is shown again, since SetSampling looks at paused_.
  SetSampling(true);
}

void TWatchForm::closeEvent(QCloseEvent* event) {
  // Stopped directly and without touching paused_, so the next showing samples again unless the
  // user had paused it. A log, by contrast, has to be started anew.
  timer_->stop();
  StopLog();
  grid_->FinishEditing(false);
  if (settingsFiles_) {
    IniFile file(settingsFiles_->write);
    // The file is loaded before the list goes into it, and a failed load leaves the file on disk
    // as it was.
    if (LoadForWriting(file, *settingsFiles_).ok()) {
      WriteWatchList(file, {sampler_.entries(), period_->value(), graphed_});
      file.Save();
    }
  }
  QWidget::closeEvent(event);
}

}  // namespace veltrane
