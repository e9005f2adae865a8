#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <memory>
#include <optional>

#include "common/qt/DialogBoxes.h"
#include "link/Channel.h"
#include "link/SettingsLocation.h"
#include "watch/WatchList.h"
#include "watch/WatchSampler.h"

class QCheckBox;
class QFile;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

namespace veltrane {

class StringGrid;
class WatchGraph;

// The entries as WatchGrid's rows: texts formatted when the view asks. The
// Value cell is editable while writing is allowed; what the user enters goes
// to the edit handler. A value that changed on the last tick is red.
class WatchModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kName,
    kCore,
    kSelector,
    kOffset,
    kType,
    kValue,
    kPrevious,
    kMin,
    kMax,
    kChanges,
    kLastChange
  };
  static constexpr int kColumns = 11;
  using EditHandler = std::function<void(size_t entry, const QString& text)>;

  explicit WatchModel(const WatchSampler& sampler, QObject* parent = nullptr);
  void SetEditHandler(EditHandler handler) { editHandler_ = std::move(handler); }
  void SetEditable(bool editable) { editable_ = editable; }
  void ListChanged();
  void ValuesChanged();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  QString Text(size_t entry, int column) const;

  const WatchSampler& sampler_;
  EditHandler editHandler_;
  bool editable_ = false;
};

// The watch list ("Watch list"): typed values of any object on any core,
// read on WatchTimer while the target runs. Sampling lives in WatchSampler.
class TWatchForm final : public QWidget, private LinkObserver {
  Q_OBJECT

 public:
  explicit TWatchForm(Channel& channel, QWidget* parent = nullptr);
  ~TWatchForm() override;

  // The list is read from the file now and written there when the window closes.
  void UseSettings(const SettingsFiles& files);
  void SetBoxes(DialogBoxes boxes) { boxes_ = std::move(boxes); }

  // "View" / "Watch list".
  void WatchItemClick();
  // Adds an entry and shows the window.
  void AddToWatch(const WatchEntry& entry);
  // The page refresh holds the timer for its run and restores it.
  bool SamplingRunning() const;
  void SetSampling(bool running);

  void WatchTimerTimer();
  void AddButtonClick();
  void RemoveButtonClick();
  void PauseButtonClick();
  void SaveListClick();
  void OpenListClick();
  // Starts appending one line per tick to a CSV file, or stops it.
  void LogButtonClick();
  // Shows the selected entry in the graph, or takes it out.
  void GraphButtonClick();
  const std::vector<size_t>& graphed() const { return graphed_; }

  const WatchSampler& sampler() const { return sampler_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ValueEdited(size_t entry, const QString& text);
  void SetEntries(std::vector<WatchEntry> entries, std::vector<size_t> graphed = {});
  void ShowStatus(const QString& note = {});
  // Closes with the lost bridge and comes back with the next one.
  void LinkChanged(LinkChange change) override;
  std::string SelectedCore() const;
  void LogTick();
  void StopLog();

  Channel& channel_;
  WatchSampler sampler_;
  std::optional<SettingsFiles> settingsFiles_;
  DialogBoxes boxes_;
  bool paused_ = false;
  bool reopen_ = false;  // closed because the bridge went

  WatchModel* model_ = nullptr;
  StringGrid* grid_ = nullptr;
  QCheckBox* allowWriting_ = nullptr;
  QSpinBox* period_ = nullptr;
  QPushButton* pause_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* timer_ = nullptr;
  QPushButton* log_ = nullptr;
  WatchGraph* graph_ = nullptr;
  std::vector<size_t> graphed_;
  std::unique_ptr<QFile> logFile_;
  bool logHeadingDue_ = false;
};

}  // namespace veltrane
