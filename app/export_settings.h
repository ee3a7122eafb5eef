// The window's export settings: the remembered choices (ui/settings.h)
// turned into the batch's options, the songs' folders for the keep-tree
// layout, the preview of the first output paths, and the dialog that shows
// them before an export starts.
//
//   settings::ExportChoices choices = settings::LoadExportChoices();
//   ExportSettingsDialog dialog(ui, choices, preview, window);
//   if (ui.ExecDialog(dialog) == QDialog::Accepted) choices = dialog.Choices();
//   const audio::BatchOptions options = BatchOptionsFor(choices);
//
// The names come from the core's one namer (audio::WantedOutputName) and
// are numbered as the batch numbers them; the window makes none itself.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/export_batch.h"
#include "ui/settings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace spinvert {

class UiServices;

// The template of "folders and names from tags" when none is given:
// artist and album folders, the track number and title as the name.
inline constexpr const char* kTagLayoutTemplate = "%A,T%/%ALB,T%/%TR,T% %T,T%";

// The processor cores there are (at least 1).
int CoreCount();
// The songs exported at once for the setting `jobs` (0: as many as cores),
// within 1 and the core count.
int ExportJobs(int jobs);

// The batch options `choices` give, as spinvert-cli decode builds them
// from its options.
audio::BatchOptions BatchOptionsFor(const settings::ExportChoices& choices);

// The folder of `source` below its base for the keep-tree layout: below
// `base` when one is given (nothing when the song lies outside it), else
// `below_added` (the folder below the folder the song was added from).
// Paths are compared as written, "." and ".." resolved, links not followed.
std::optional<std::string> TreeFolderOf(const std::string& source, const std::string& below_added,
                                        const std::string& base);

// The first `count` output paths, relative to the output folder, that the
// batch gives `songs` under `options`: the wanted names, numbered " (2)",
// " (3)", ... within their folder in list order.
QStringList PreviewPaths(const audio::BatchOptions& options,
                         const std::vector<audio::BatchSong>& songs, int count = 3);

class ExportSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // The preview of the first output paths for the choices on show.
  using Preview = std::function<QStringList(const settings::ExportChoices&)>;

  ExportSettingsDialog(UiServices& ui, const settings::ExportChoices& choices, Preview make_preview,
                       QWidget* parent = nullptr);

  settings::ExportChoices Choices() const;
  // Shows the preview for the choices on show (each change does).
  void UpdatePreview();

  QLineEdit* outputFolder;
  QPushButton* browseOutput;
  QButtonGroup* layout;  // ids: settings::ExportLayout
  QLineEdit* treeBase;
  QPushButton* browseBase;
  QLineEdit* nameTemplate;
  QCheckBox* cd;
  QCheckBox* tags;
  QComboBox* existing;  // index: settings::ExistingWavs
  QCheckBox* portableNames;
  QSpinBox* jobs;
  QCheckBox* keepRows;
  QLabel* preview;
  QPushButton* exportButton;

 private:
  void EnableForLayout();

  UiServices& ui_;
  Preview preview_;
};

}  // namespace spinvert
