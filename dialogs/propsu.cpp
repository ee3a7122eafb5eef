#include "dialogs/propsu.h"

#include <QPushButton>
#include <QTabWidget>

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

TfrmProps::TfrmProps(UiServices& ui, QWidget* parent) : QDialog(parent), ui_(&ui) {
  setObjectName(u"frmProps"_s);
  setWindowTitle(u"File Information"_s);
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(417, 373);

  pgTabs = new QTabWidget(this);
  pgTabs->setObjectName(u"pgTabs"_s);
  pgTabs->setGeometry(0, 0, 417, 329);
  pgStandard = new QWidget;
  pgStandard->setObjectName(u"pgStandard"_s);
  pgInformation = new QWidget;
  pgInformation->setObjectName(u"pgInformation"_s);
  pgTabs->addTab(pgStandard, u"Standard"_s);
  pgTabs->addTab(pgInformation, u"Information"_s);

  btnSave = new QPushButton(u"&Save"_s, this);
  btnSave->setObjectName(u"btnSave"_s);
  btnSave->setGeometry(248, 341, 75, 25);
  btnSave->setDefault(true);
  btnCancel = new QPushButton(u"&Cancel"_s, this);
  btnCancel->setObjectName(u"btnCancel"_s);
  btnCancel->setGeometry(328, 341, 75, 25);
  connect(btnSave, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace spinvert
