/*
 * Translates between remembered export choices, the widgets that edit them and the options a batch
 * runs with. The dialog fills its widgets from an ExportChoices, and Choices reads them back.
 * Edits that can alter the output names lead to UpdatePreview, which passes the current choices to
 * a callback and shows the paths it returns. BatchOptionsFor, TreeFolderOf and PreviewPaths work
 * without the dialog: they build the batch's options, place a song below a base folder and list
 * the first output names.
 */
#include "app/export_settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "analysis/playlist.h"
#include "audio/output_namer.h"
#include "ui/ui_services.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

// hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the clamp and
// the spin box range valid.
int CoreCount() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Zero or less asks for as many jobs as cores. With 8 cores, 0 gives 8, 3 stays 3 and 12 is cut to
// 8.
int ExportJobs(int jobs) {
  return jobs <= 0 ? CoreCount() : std::clamp(jobs, 1, CoreCount());
}

audio::BatchOptions BatchOptionsFor(const settings::ExportChoices& choices) {
  audio::BatchOptions options;
  // Qt's dialogs give "/" on Windows too; the names joined to the folder
  // take the system's own separator, so the paths shown keep one kind.
  options.output_folder = ToLocal8Bit(QDir::toNativeSeparators(choices.output_folder));
  options.cd = choices.cd;
  // At most one of these two flags is set; any other choice leaves both false.
  options.no_clobber = choices.existing == settings::ExistingWavs::kSkipUnchanged;
  options.update = choices.existing == settings::ExistingWavs::kUpdate;
  options.tags = choices.tags;
  options.cores = static_cast<unsigned>(ExportJobs(choices.jobs));
  options.names.keep_tree = choices.layout == settings::ExportLayout::kKeepTree;
  // A template the user typed wins under every layout. The tag layout's own template steps in only
  // when that field is empty, and otherwise the options keep their default.
  if (!choices.name_template.isEmpty()) {
    options.names.name_template = choices.name_template.toStdString();
  } else if (choices.layout == settings::ExportLayout::kFromTags) {
    options.names.name_template = kTagLayoutTemplate;
  }
  options.names.portable_names = choices.portable_names;
  return options;
}

namespace {

// Works on the text of the path: "." and ".." are folded but symbolic links are not resolved, and
// the file need not exist. If the absolute form cannot be had, the path is used as given.
std::filesystem::path AbsoluteNormal(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  return absolute.lexically_normal();
}

}  // namespace

// No value means the song lies outside the base, while an empty string means it lies directly in
// it. With base "/music/", the source "/music/a/b.mp3" gives "a", "/music/b.mp3" gives "" and
// "/other/b.mp3" gives no value. Without a base the folder recorded when the song was added is
// returned unchanged.
std::optional<std::string> TreeFolderOf(const std::string& source, const std::string& below_added,
                                        const std::string& base) {
  if (base.empty()) return below_added;
  const std::filesystem::path folder = AbsoluteNormal(source).parent_path();
  std::filesystem::path root = AbsoluteNormal(base);
  // "/music/" and "/music" name one folder.
  if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) {
    root = root.parent_path();
  }
  const std::filesystem::path relative = folder.lexically_relative(root);
  // lexically_relative gives an empty path when no relative one exists, as between two Windows
  // drives.
  if (relative.empty()) return std::nullopt;
  const std::string text = relative.generic_string();
  if (text == ".") return std::string();
  // Tested with the slash, so a folder inside the base whose name merely begins with two dots is
  // still accepted.
  if (text == ".." || text.starts_with("../")) return std::nullopt;
  return text;
}

// Names are claimed in the order of the songs, with a separate set per folder, so equal names in
// different folders do not compete. The loop ends at `count` paths, and a count of 0 or less gives
// an empty list.
QStringList PreviewPaths(const audio::BatchOptions& options,
                         const std::vector<audio::BatchSong>& songs, int count) {
  QStringList paths;
  std::map<std::string, UniqueNames> folders;  // the names taken in each folder
  for (const audio::BatchSong& song : songs) {
    if (paths.size() >= count) break;
    const audio::OutputName name =
        audio::WantedOutputName(song.source, song.relative_folder, options.names);
    const std::string file = folders[name.folder].Claim(name.file);
    paths << FromLocal8Bit(name.folder.empty() ? file : name.folder + "/" + file);
  }
  return paths;
}

// --- The dialog ---------------------------------------------------------------

ExportSettingsDialog::ExportSettingsDialog(UiServices& ui, const settings::ExportChoices& choices,
                                           Preview make_preview, QWidget* parent)
    : QDialog(parent), ui_(ui), preview_(std::move(make_preview)) {
  // The widgets get their values before any signal is connected, so filling them triggers no
  // preview; one UpdatePreview at the end sets the first one.
  setObjectName(u"ExportSettings"_s);
  setWindowTitle(u"Export Settings"_s);
  setMinimumWidth(560);

  outputFolder = new QLineEdit(choices.output_folder, this);
  outputFolder->setObjectName(u"outputFolder"_s);
  browseOutput = new QPushButton(u"&Browse..."_s, this);
  browseOutput->setAccessibleName(u"Choose the output folder"_s);
  auto* output_row = new QHBoxLayout;
  output_row->addWidget(outputFolder, 1);
  output_row->addWidget(browseOutput);

  auto* layout_box = new QGroupBox(u"Layout"_s, this);
  layout = new QButtonGroup(this);
  auto* one = new QRadioButton(u"&One folder"_s, layout_box);
  auto* tree = new QRadioButton(u"&Keep the source folders below:"_s, layout_box);
  auto* from_tags =
      new QRadioButton(u"Folders and names from &tags (the name template)"_s, layout_box);
  // The button ids are the enum's values, which lets Choices cast the checked id straight back.
  layout->addButton(one, static_cast<int>(settings::ExportLayout::kOneFolder));
  layout->addButton(tree, static_cast<int>(settings::ExportLayout::kKeepTree));
  layout->addButton(from_tags, static_cast<int>(settings::ExportLayout::kFromTags));
  // A remembered value that matches no button gives null here, and the group starts with nothing
  // checked.
  if (QAbstractButton* chosen = layout->button(static_cast<int>(choices.layout))) {
    chosen->setChecked(true);
  }
  treeBase = new QLineEdit(choices.tree_base, layout_box);
  treeBase->setObjectName(u"treeBase"_s);
  treeBase->setPlaceholderText(u"the folder each song was added from"_s);
  treeBase->setAccessibleName(u"Base folder of the source folders"_s);
  browseBase = new QPushButton(u"B&ase..."_s, layout_box);
  browseBase->setAccessibleName(u"Choose the base folder"_s);
  auto* base_row = new QHBoxLayout;
  base_row->setContentsMargins(24, 0, 0, 0);
  base_row->addWidget(treeBase, 1);
  base_row->addWidget(browseBase);
  auto* layout_column = new QVBoxLayout(layout_box);
  layout_column->addWidget(one);
  layout_column->addWidget(tree);
  layout_column->addLayout(base_row);
  layout_column->addWidget(from_tags);

  nameTemplate = new QLineEdit(choices.name_template, this);
  nameTemplate->setObjectName(u"nameTemplate"_s);
  nameTemplate->setPlaceholderText(u"the song's own name"_s);
  nameTemplate->setAccessibleName(u"Name template"_s);
  nameTemplate->setToolTip(
      u"Keywords as in spinvert-cli info --format, e.g. %A,T% - %T,T%; "
      u"with folders and names from tags, \"/\" makes folders (empty: %1)"_s.arg(
          QString::fromLatin1(kTagLayoutTemplate)));
  existing = new QComboBox(this);
  existing->setObjectName(u"existing"_s);
  // The order of the items must follow the values of ExistingWavs, because the index is cast to
  // and from that enum.
  existing->addItem(u"Replace them"_s);
  existing->addItem(u"Skip those unchanged since"_s);
  existing->addItem(u"Update what changed (retag, move or decode again)"_s);
  existing->setCurrentIndex(static_cast<int>(choices.existing));
  existing->setAccessibleName(u"Songs already exported"_s);
  jobs = new QSpinBox(this);
  jobs->setObjectName(u"jobs"_s);
  jobs->setRange(1, CoreCount());
  // A remembered 0 appears as the actual core count, since ExportJobs resolves it first.
  jobs->setValue(ExportJobs(choices.jobs));
  jobs->setAccessibleName(u"Songs decoded at the same time"_s);
  cd = new QCheckBox(u"&CD format (44,100 Hz, 16-bit, stereo)"_s, this);
  cd->setChecked(choices.cd);
  tags = new QCheckBox(u"Write ta&gs into the WAV files"_s, this);
  tags->setChecked(choices.tags);
  portableNames = new QCheckBox(u"&Portable names (FAT, exFAT, NTFS)"_s, this);
  portableNames->setChecked(choices.portable_names);
  keepRows = new QCheckBox(u"Keep every &row in the list after the export"_s, this);
  keepRows->setChecked(choices.keep_rows);

  auto* form = new QFormLayout;
  auto* output_label = new QLabel(u"O&utput folder:"_s, this);
  // The field of this row is a layout, for which QFormLayout sets no buddy, so the label is tied
  // to the edit by hand to make its Alt key work.
  output_label->setBuddy(outputFolder);
  outputFolder->setAccessibleName(u"Output folder"_s);
  form->addRow(output_label, output_row);
  form->addRow(layout_box);
  form->addRow(u"&Name template:"_s, nameTemplate);
  form->addRow(u"Songs already e&xported:"_s, existing);
  form->addRow(u"Songs at the &same time:"_s, jobs);
  form->addRow(cd);
  form->addRow(tags);
  form->addRow(portableNames);
  form->addRow(keepRows);

  auto* preview_box = new QGroupBox(u"First output files"_s, this);
  preview = new QLabel(preview_box);
  preview->setObjectName(u"preview"_s);
  preview->setTextFormat(Qt::PlainText);
  preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Room for three lines keeps the box from changing height while up to three paths come and go.
  preview->setMinimumHeight(3 * preview->fontMetrics().lineSpacing());
  preview->setAccessibleName(u"First output files"_s);
  auto* preview_column = new QVBoxLayout(preview_box);
  preview_column->addWidget(preview);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  exportButton = buttons->button(QDialogButtonBox::Ok);
  // Only the caption changes; the button keeps its Ok role and still ends the dialog through
  // accepted.
  exportButton->setText(u"&Export"_s);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* column = new QVBoxLayout(this);
  column->addLayout(form);
  column->addWidget(preview_box);
  column->addWidget(buttons);

  connect(browseOutput, &QPushButton::clicked, this, [this] {
    const QString folder =
        ui_.GetExistingDirectory(this, u"Select an output directory..."_s, outputFolder->text());
    // An empty answer leaves the path alone. Setting a new one emits textChanged, which refreshes
    // the preview and the Export button without further calls.
    if (!folder.isEmpty()) outputFolder->setText(folder);
  });
  connect(browseBase, &QPushButton::clicked, this, [this] {
    const QString folder = ui_.GetExistingDirectory(this, u"Base folder"_s, treeBase->text());
    if (!folder.isEmpty()) treeBase->setText(folder);
  });
  for (QLineEdit* edit : {outputFolder, treeBase, nameTemplate}) {
    connect(edit, &QLineEdit::textChanged, this, &ExportSettingsDialog::UpdatePreview);
  }
  for (QCheckBox* box : {cd, tags, portableNames, keepRows}) {
    connect(box, &QCheckBox::toggled, this, &ExportSettingsDialog::UpdatePreview);
  }
  connect(layout, &QButtonGroup::idToggled, this, [this](int, bool on) {
    // Switching layouts toggles one button off and another on; reacting to the second alone
    // refreshes the preview once.
    if (on) UpdatePreview();
  });
  connect(outputFolder, &QLineEdit::textChanged, this,
          [this](const QString& text) { exportButton->setEnabled(!text.trimmed().isEmpty()); });
  // The text given at construction emitted no signal to the connection above, so the first state
  // is set directly.
  exportButton->setEnabled(!outputFolder->text().trimmed().isEmpty());
  UpdatePreview();
}

// On a machine with 8 cores a setting of 8 is returned as 0, which a later run on 16 cores
// resolves to 16, while 3 stays 3. With no layout button checked the id is -1, raised to 0 so that
// the cast gets a usable value.
settings::ExportChoices ExportSettingsDialog::Choices() const {
  settings::ExportChoices choices;
  choices.output_folder = outputFolder->text();
  choices.layout = static_cast<settings::ExportLayout>(std::max(0, layout->checkedId()));
  choices.tree_base = treeBase->text();
  choices.name_template = nameTemplate->text();
  choices.cd = cd->isChecked();
  choices.tags = tags->isChecked();
  choices.existing = static_cast<settings::ExistingWavs>(existing->currentIndex());
  choices.portable_names = portableNames->isChecked();
  // The core count is remembered as "as many as cores".
  choices.jobs = jobs->value() == CoreCount() ? 0 : jobs->value();
  choices.keep_rows = keepRows->isChecked();
  return choices;
}

// Disabling the base field keeps its text, and Choices still returns it, so the base survives a
// change of layout and back.
void ExportSettingsDialog::EnableForLayout() {
  const bool tree = layout->checkedId() == static_cast<int>(settings::ExportLayout::kKeepTree);
  treeBase->setEnabled(tree);
  browseBase->setEnabled(tree);
  // An empty template means the songs' own names, but the tag layout's
  // template with folders and names from tags.
  const bool from_tags = layout->checkedId() == static_cast<int>(settings::ExportLayout::kFromTags);
  nameTemplate->setPlaceholderText(from_tags ? QString::fromLatin1(kTagLayoutTemplate)
                                             : u"the song's own name"_s);
}

void ExportSettingsDialog::UpdatePreview() {
  // Layout changes arrive here as well, so the fields are brought in line with the layout before
  // the preview is built.
  EnableForLayout();
  // Without a callback the list stays empty and the label says there are no songs.
  const QStringList paths = preview_ ? preview_(Choices()) : QStringList();
  preview->setText(paths.isEmpty() ? u"(no songs)"_s : paths.join(u'\n'));
}

}  // namespace spinvert
