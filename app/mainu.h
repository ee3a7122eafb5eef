// TfrmMain: the main window, the program's one working surface.
//
// From top to bottom: the menu bar, the toolbar, the "Songs" strip, the song
// list SongList (the collection), the export progress panel (hidden until
// an export runs) and the status bar. The window owns the analyser that
// measures every song entering the collection and the two engine instances,
// Player (listening) and DiskWriter (export).
//
// Every song enters through AddSong: the add dialog, files dropped on the
// list, the command line and the playlist import all call it. A row holds
// the song's path (caption; the exact bytes in Qt::UserRole) and the
// duration and size texts measured when it was added.
//
// The analyser keeps the window alive while it searches a large file by
// letting Qt process events, so handlers can run in the middle of a scan.
// The window never starts a second scan meanwhile: work for the analyser
// (rows to measure, the selected song) goes through an AnalysisQueue
// (analysis_queue.h), which the window answers by row serial.
//
// Playback: Play, Pause and Stop drive the Player engine; the flags
// IsPlaying and IsPaused, the track bar and the time in panel 2 follow only
// the engine's notifications.
//
// Export: "&Decode MP3s" decodes the whole collection, in the order shown,
// into WAV files in one chosen folder through the DiskWriter engine. An
// audio::ExportBatch with that one engine owns the run (names, clean-up,
// counts); the window forwards DiskWriter's notifications to it and shows
// what it reports: a row leaves when its song is done (its WAV file in
// place, or the song given up with the engine's reason, listed at the end).
// Commands that change the collection or start an export are disabled while
// one runs.
//
// Engine notifications arrive through the bridges as queued Qt signals, in
// the order the engine sent them.
//
// Idle rule: ApplicationEvents1Idle recomputes which commands are enabled
// each time Qt's event queue runs empty, after each selection change and
// after each turn of the analyser's pump, so the states are right also
// while a song is measured.
//
// Beyond the three measured columns the list shows the song's merged tags
// (Title, Artist, Album, Track), read when the row is measured; the
// header's popup hides or shows each, remembered in the settings. A click on
// a header sorts the rows, and the export takes them in the order shown.
// Folders (Add Folder, drops, command-line arguments) are walked on a worker
// thread; their rows arrive at once and are measured in the background, a
// slice per turn of the event loop, until done (a close drops the rest).
//
// The handlers live in mainu.cpp; the widgets are built in mainu_layout.cpp.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/analysis_queue.h"
#include "analysis/mpeg_audio.h"
#include "analysis/playlist.h"
#include "analysis/song_tags.h"
#include "app/engine_bridge.h"
#include "app/help_window.h"
#include "audio/export_batch.h"

class QAction;
class QFrame;
class QGroupBox;
class QItemSelection;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QStatusBar;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;

namespace spinvert {

class DropFileTarget;
class TAboutBox;
class TfrmProps;
class UiServices;

// Where the output-folder dialog opens: `last` (the folder chosen last in
// this run) while it exists, else the desktop folder when there is one,
// else the home folder; always a folder the user can confirm at once.
QString OutputFolderStart(const QString& last);

class TfrmMain : public QMainWindow, private audio::ExportBatchListener {
  Q_OBJECT

 public:
  struct Options {
    // Command-line arguments: each one a song path, added in order.
    std::vector<std::string> songs;
    // Starts an engine instance (FormCreate step 2); empty for
    // audio::AudioEngine::Init. Tests hand in a start that fails.
    std::function<void(audio::AudioEngine&)> start_engine;
    // Reads a song's tags for its row; empty for ReadSongTags.
    std::function<SongTags(const std::string&)> read_tags;
  };

  // The list's columns: the three the collection always had, then the tags.
  enum Column { kFilename, kDuration, kFileSize, kTitle, kArtist, kAlbum, kTrack, kColumnCount };

  // Builds the window and runs FormCreate; the window is not shown yet.
  TfrmMain(UiServices& ui, Options options, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The dialogs created after the window at start-up.
  void AttachDialogs(TfrmProps* props, TAboutBox* about);

  // --- Fields -----------------------------------------------------------
  std::unique_ptr<TMPEGAudio> Analyser;
  QString CurrentSourcePath;
  QString CurrentOutputName;
  QString OutputFolder;
  bool IsPaused = false;
  bool IsPlaying = false;
  // The engines' notifications as Qt signals (see engine_bridge.h); each
  // bridge outlives its engine.
  EngineBridge* PlayerEvents = nullptr;
  EngineBridge* DiskWriterEvents = nullptr;
  std::unique_ptr<audio::AudioEngine> Player;
  std::unique_ptr<audio::AudioEngine> DiskWriter;

  // --- Controls ---------------------------------------------------------
  QMenu* File1;
  QAction* ImportWinampPlaylist1;
  QAction* AddFiles1;
  QAction* AddFolder1;
  QAction* RemoveFiles1;
  QAction* ClearCollection1;
  QAction* DecodeMP3s1;
  QAction* Exit1;
  QMenu* Audio1;
  QAction* Play1;
  QAction* Pause1;
  QAction* Stop1;
  QAction* FileProperties1;
  QAction* WriteWavTags1;  // checked: the export writes the tags into each WAV
  QMenu* Help1;
  QAction* Contents1;
  QMenu* Online1;
  QAction* VisitOurWebSite1;
  QAction* FindMP3s1;
  QAction* AboutSpinvert1;

  QToolBar* Toolbar971;
  QToolButton* ToolbarButton971;  // "&Add File"
  QToolButton* ToolbarButton977;  // "&Remove File"
  QToolButton* ToolbarButton974;  // play
  QToolButton* ToolbarButton975;  // pause
  QToolButton* ToolbarButton976;  // stop
  QSlider* TrackBar1;
  QToolButton* ToolbarButton972;  // "&Decode MP3s"

  QFrame* Panel1;
  QFrame* Panel2;
  QLabel* SongsCaption;
  QLabel* Image1;
  QTreeWidget* SongList;

  QFrame* Panel3;
  QGroupBox* GroupBox1;
  QLabel* lbCurrentSong;
  QProgressBar* pbCurrentSong;
  QLabel* lbTotal;
  QProgressBar* pbTotal;
  QPushButton* Button1;

  QStatusBar* StatusBar1;
  std::array<QLabel*, 3> StatusPanels{};
  // Shown while a folder is walked; its songs are then measured without it.
  QPushButton* StopAdding1;

  QMenu* PopupMenu1;
  QAction* Play2;
  QAction* SongInformation1;
  QAction* DecodeFiles1;
  QAction* AddFolder2;
  QAction* SelectAll1;
  QMenu* ColumnsMenu1;  // the header's popup: one checkable item per tag column

  DropFileTarget* DropFileTarget1;

  // --- Collection -------------------------------------------------------
  // The one way into the collection. `path` is kept byte for byte.
  void AddSong(const std::string& path);
  void AddSong(const QString& path);
  // Every song beneath `folder` by the folder rules (song_folder.h): walked
  // on a worker thread, the rows appended in natural order and measured in
  // the background. Problems (link loops, unreadable folders) are reported
  // once, in one box.
  void AddFolder(const QString& folder);
  // True while a folder is walked (rows waiting to be measured do not count).
  bool IsAddingFolder() const;
  // Folder walk threads still running, stopped ones included.
  int FolderWalksRunning() const;
  // The rows the user selected, in the order shown.
  QList<QTreeWidgetItem*> SelectedRows() const;
  // The exact path bytes of a row (its caption in 8-bit form).
  static std::string SongPath(const QTreeWidgetItem* row);
  // Deletes rows without a question; queued work for them is dropped.
  void DeleteRow(QTreeWidgetItem* row);
  void DeleteAllRows();
  // The current row when it is selected, else the first selected; Play,
  // Song Information and the panels act on it.
  QTreeWidgetItem* SelectedRow() const;

  QString PanelText(int panel) const;
  void SetPanelText(int panel, const QString& text);

  // Runs `handler` as a command: an error it raises ends it and is shown in
  // the application's error box; the window carries on.
  void RunHandler(const std::function<void()>& handler);

  // --- Handlers ---------------------------------------------------------
  void ToolbarButton971Click();  // Add
  void ToolbarButton977Click();  // Remove
  void AddFolder1Click();
  void StopAdding1Click();
  void WriteWavTags1Toggle(bool checked);
  void ClearCollection1Click();
  void ImportWinampPlaylist1Click();
  void DropFileTarget1Drop(const QStringList& paths);
  void SongListSelectItem(QTreeWidgetItem* row, bool selected);
  void ApplicationEvents1Idle();
  void Exit1Click();
  void Contents1Click();
  void VisitOurWebSite1Click();
  void FindMP3s1Click();
  void AboutSpinvert1Click();
  void SongInformation1Click();

  // Playback (Player).
  void ToolbarButton974Click();  // Play
  void ToolbarButton975Click();  // Pause
  void ToolbarButton976Click();  // Stop
  // The Player's reports, one event at a time on the window's thread.
  void PlayerEvent(const audio::EngineEvent& event);
  void PlayerNotifyPlayerState(int state);
  void PlayerNotifyInputPosition(unsigned offset);
  void PlayerNotifyInputTimecode(unsigned hours, unsigned minutes, unsigned seconds);
  void PlayerNotifyError(const QString& message);

  // Export (DiskWriter).
  void ToolbarButton972Click();  // "&Decode MP3s", also "&Decode Song(s)..."
  void Button1Click();           // Cancel
  // DiskWriter's reports go to the batch as they are.
  void DiskWriterEvent(const audio::EngineEvent& event);
  // True from a confirmed export start until the queue is done or cancelled.
  bool IsExporting() const { return export_.running; }

  UiServices& Ui() const { return *ui_; }
  THelpWindow* HelpWindow() const { return help_window_; }
  // True while the analyser's queue is being drained (a scan may be running).
  bool IsAnalysing() const { return analyses_.IsRunning(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateMenus();
  void CreateToolbar();
  void CreateClientArea();
  void CreateProgressPanel();
  void CreateStatusBar();
  void CreatePopupMenu();
  void ConnectHandlers();

  void ConnectEngines();
  void FormCreate(Options options);
  void FormConstrainedResize();
  // The window's sizes are outer sizes (frame included). Qt sizes the inside,
  // so once the window manager has given the window its frame, they are
  // applied again less the frame's margins (the offscreen platform has a
  // thin frame of its own; a window manager adds its frame after mapping).
  void ApplyFrameSizes();
  void FormClose();
  void FormDestroy();

  void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void ShowPopupAtCurrentRow();
  void SortByColumn(int column);
  void ShowColumnsMenu(const QPoint& pos);
  void ApplyHiddenColumns();
  void FitFilenameColumn();
  QTreeWidgetItem* NewRow(const std::string& path);
  void FillTags(QTreeWidgetItem* row);
  void PollFolderWalk();
  void ScheduleAnalysis();
  void EndAdding();
  void NotifyExportEnd(const QString& text);
  void UpdateTotalProgress();
  AnalysisQueue::Hooks AnalysisHooks();
  AnalysisQueue::Measured Analyse(const std::string& path);
  QTreeWidgetItem* FindRow(std::uint64_t serial) const;
  template <typename... Args>
  auto Guarded(void (TfrmMain::*handler)(Args...));

  // The export batch's reports (audio::ExportBatchListener).
  void OnSongStarted(std::size_t index, int slot, const std::string& output) override;
  void OnSongProgress(std::size_t index, int slot, unsigned offset, unsigned range) override;
  // A song has settled (written, with warnings, or failed): its row leaves.
  void OnSongSettled(const audio::SongReport& report) override;
  // The closing box.
  void OnBatchWarning(const std::string& message) override;
  void OnBatchFinished(const audio::BatchCounts& counts) override;
  // Ends the export: the panel is hidden and shows its starting texts.
  void EndExport();
  void ResetProgressPanel();
  UiServices* ui_;
  TfrmProps* props_ = nullptr;
  TAboutBox* about_ = nullptr;
  QPointer<THelpWindow> help_window_;

  std::uint64_t next_serial_ = 1;
  std::function<SongTags(const std::string&)> read_tags_;
  // Rows by serial; a row leaves it when it is deleted.
  std::unordered_map<std::uint64_t, QTreeWidgetItem*> rows_;
  AnalysisQueue analyses_;
  bool analysis_scheduled_ = false;
  // The order of the last header click; none before the first.
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  // The running slice of background measuring.
  QElapsedTimer slice_;
  // Set by a close during a scan: the pump ends the scan at its next turn.
  bool abandon_scan_ = false;
  // The folder walks asked for, in order, each on its worker thread.
  struct FolderWalk;
  std::deque<std::shared_ptr<FolderWalk>> walks_;
  // Walks told to stop whose threads are not joined yet.
  std::vector<std::shared_ptr<FolderWalk>> ending_walks_;
  // Asks every walk to stop and drops what they find.
  void StopFolderWalks();
  void JoinEndedFolderWalks();
  QTimer* folder_poll_ = nullptr;

  bool deleting_rows_ = false;
  // The frame margins the sizes were last applied for.
  QSize frame_margins_{0, 0};

  // Player: set by Stop until the engine reports the stop (state 0), so
  // positions and times it sent before taking the Stop do not move the
  // bar away from 0 again.
  bool player_stopping_ = false;

  // The folder Add Folder last confirmed; it opens there the next time.
  QString last_song_folder_;
  // Desktop notifications sent at the end of an export (for tests).
 public:
  int NotificationsSent() const { return notifications_sent_; }

 private:
  int notifications_sent_ = 0;
  // The folder last confirmed in BUDir; preselected the next time.
  QString budir_folder_;
  struct ExportRun {
    bool running = false;
    std::uint64_t serial = 0;         // tells one run from the next
    std::vector<std::uint64_t> rows;  // the serials of the songs, in the batch's order
    QStringList sources;              // and their paths as the list shows them
    int written = 0;                  // songs whose WAV file is in place
    std::uint64_t row = 0;            // serial of the row being exported
    qint64 started_ms = 0;            // when the run began
    bool song_started = false;        // the current song has reported a position
    QStringList damaged;              // songs written despite the engine's warnings, with them
    QStringList failures;             // songs given up, with the engine's reason
    QStringList warnings;             // about the output folder, not one song
  } export_;
  // The export over DiskWriter; it outlives a run, so that reports of a
  // cancelled song are dropped also when the next export has begun.
  std::unique_ptr<audio::BatchEngine> disk_writer_controls_;
  std::unique_ptr<audio::ExportBatch> export_batch_;
};

}  // namespace spinvert
