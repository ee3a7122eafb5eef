// TfrmMain: the main window, the program's one working surface.
//
// From top to bottom: the menu bar, the toolbar, the "Songs" strip, the song
// list SongList (the collection), the export progress panel Panel3 (hidden
// until an export runs) and the status bar. The window owns the analyser
// that measures every song entering the collection and the two engine
// instances, Player (listening) and DiskWriter (export).
//
// The window keeps the menus, the commands, the idle rule and the wiring;
// the work lives in classes of its own, which it builds and connects:
//   - SongCollection (song_collection.h): the rows of SongList, found by
//     serial; sorting and the tag columns.
//   - SongIntake (song_intake.h): every song enters through it (AddSong):
//     the add dialog, drops, the command line and playlist lines; folders
//     are walked on worker threads (analysis/folder_walker.h), and rows are
//     measured through one AnalysisQueue, so the analyser, which lets Qt
//     process events while it searches a large file, never runs two scans.
//   - ExportPanel (export_panel.h): the progress panel and the closing
//     box's words.
//   - CollectionExport (collection_export.h): "&Decode MP3s" (the whole
//     collection), "Decode Selected" and "Retry Failed", in the order shown,
//     with the export settings (export_settings.h) confirmed first, through
//     DiskWriter and as many more engines as the settings ask for and an
//     audio::ExportBatch; a written song's row leaves, a failed one stays
//     marked.
// Commands that change the collection or start an export are disabled while
// one runs.
//
// Playback: Play, Pause and Stop drive the Player engine; the flags
// IsPlaying and IsPaused, the track bar and the time in panel 2 follow only
// the engine's notifications. Engine notifications arrive through the
// bridges as queued Qt signals, in the order the engine sent them.
//
// Idle rule: ApplicationEvents1Idle recomputes which commands are enabled
// each time Qt's event queue runs empty, after each selection change and
// after each turn of the analyser's pump, so the states are right also
// while a song is measured.
//
// The handlers live in mainu.cpp; the widgets and the window's sizes in
// mainu_layout.cpp.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_queue.h"
#include "analysis/mpeg_audio.h"
#include "analysis/song_tags.h"
#include "app/collection_export.h"
#include "app/engine_bridge.h"
#include "app/export_panel.h"
#include "app/help_window.h"
#include "app/song_collection.h"
#include "app/song_intake.h"
#include "audio/engine.h"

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

namespace spinvert {

class DropFileTarget;
class TAboutBox;
class TfrmProps;
class UiServices;

class TfrmMain : public QMainWindow {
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

  // The list's columns (SongCollection::Column).
  using enum SongCollection::Column;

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
  QAction* DecodeSelected1;  // the selected rows only
  QAction* RetryFailed1;     // the rows the last exports marked failed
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

  // The export's progress panel and, as the form names them, its controls.
  ExportPanel* Panel3;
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
  // The one way into the collection (SongIntake::AddSong). `path` is kept
  // byte for byte.
  void AddSong(const std::string& path) { intake_->AddSong(path); }
  void AddSong(const QString& path);
  // Every song beneath `folder` by the folder rules (song_folder.h): walked
  // on a worker thread, the rows appended in natural order and measured in
  // the background. Problems (link loops, unreadable folders) are reported
  // once, in one box.
  void AddFolder(const QString& folder) { intake_->AddFolder(folder); }
  // True while a folder is walked (rows waiting to be measured do not count).
  bool IsAddingFolder() const { return intake_->IsAddingFolder(); }
  // Folder walk threads still running, stopped ones included.
  int FolderWalksRunning() const { return intake_->FolderWalksRunning(); }
  // The rows the user selected, in the order shown.
  QList<QTreeWidgetItem*> SelectedRows() const { return songs_->SelectedRows(); }
  // The exact path bytes of a row (its caption in 8-bit form).
  static std::string SongPath(const QTreeWidgetItem* row) { return SongCollection::PathOf(row); }
  // The current row when it is selected, else the first selected; Play,
  // Song Information and the panels act on it.
  QTreeWidgetItem* SelectedRow() const { return songs_->SelectedRow(); }
  // Deletes every row without a question.
  void DeleteAllRows() { songs_->Clear(); }

  QString PanelText(int panel) const;
  void SetPanelText(int panel, const QString& text);

  // Runs `handler` as a command: an error it raises ends it and is shown in
  // the application's error box; the window carries on.
  void RunHandler(const std::function<void()>& handler);

  // --- Handlers ---------------------------------------------------------
  void ToolbarButton971Click();  // Add
  void ToolbarButton977Click();  // Remove
  void AddFolder1Click();
  void StopAdding1Click() { intake_->StopAdding(); }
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
  // One song: the song dialog; several: the editor of their shared tags.
  // Every row shown refreshes its tag columns after a save.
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
  void ToolbarButton972Click();               // "&Decode MP3s": every row
  void DecodeSelected1Click();                // "Decode &Selected", "&Decode Song(s)..."
  void RetryFailed1Click();                   // "Re&try Failed"
  void Button1Click() { export_->Cancel(); }  // Cancel: asks first
  // True from a confirmed export start until the queue is done or cancelled.
  bool IsExporting() const { return export_->IsRunning(); }
  CollectionExport& Exporter() const { return *export_; }

  UiServices& Ui() const { return *ui_; }
  THelpWindow* HelpWindow() const { return help_window_; }
  // True while the analyser's queue is being drained (a scan may be running).
  bool IsAnalysing() const { return intake_->IsAnalysing(); }
  // Desktop notifications sent at the end of an export (for tests).
  int NotificationsSent() const { return export_->NotificationsSent(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The widgets (mainu_layout.cpp), built before the handlers are connected.
  void CreateMenus();
  void CreateToolbar();
  void CreateClientArea(SongCollection::ReadTags read_tags);
  void CreateStatusBar();
  void CreatePopupMenu();
  void ChainTabOrder();
  void ConnectHandlers();
  // The parts' reports: the intake's and the export's signals.
  void ConnectParts();
  void ConnectEngines();

  void FormCreate(Options options);
  void FormConstrainedResize();
  // The start size, centred on the screen.
  void PlaceAtStart();
  // The window's sizes are outer sizes (frame included). Qt sizes the inside,
  // so once the window manager has given the window its frame, they are
  // applied again less the frame's margins (the offscreen platform has a
  // thin frame of its own; a window manager adds its frame after mapping).
  void ApplyFrameSizes();
  void FormClose();
  void FormDestroy();

  void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void ShowPopupAtCurrentRow();
  void ShowColumnsMenu(const QPoint& pos);
  void ShowSongCount();
  void EditSelectedSongsTags(const QList<QTreeWidgetItem*>& rows);
  // Asks for the folder and the settings, then exports the rows of `scope`.
  void Decode(CollectionExport::Scope scope);
  AnalysisQueue::Measured Analyse(const std::string& path);
  template <typename... Args>
  auto Guarded(void (TfrmMain::*handler)(Args...));

  UiServices* ui_;
  TfrmProps* props_ = nullptr;
  TAboutBox* about_ = nullptr;
  QPointer<THelpWindow> help_window_;

  // The collection first: the intake and the export use it, and go before it.
  std::unique_ptr<SongCollection> songs_;
  std::unique_ptr<SongIntake> intake_;
  std::unique_ptr<CollectionExport> export_;

  // The frame margins the sizes were last applied for.
  QSize frame_margins_{0, 0};

  // Player: set by Stop until the engine reports the stop (state 0), so
  // positions and times it sent before taking the Stop do not move the
  // bar away from 0 again.
  bool player_stopping_ = false;

  // The folder Add Folder last confirmed; it opens there the next time.
  QString last_song_folder_;
};

}  // namespace spinvert
