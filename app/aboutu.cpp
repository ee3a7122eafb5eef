/*
 * Builds a fixed-size dialog once, in the constructor, and refills only its link each time it is
 * shown. The widgets sit at set pixel positions, most of them inside a sunken panel, and Qt's
 * parent ownership deletes them with the dialog.
 */
#include "app/aboutu.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "app/icons.h"
#include "ui/settings.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {
// The name ProgramIcon means the icon function here, but inside TAboutBox the label member of that
// name hides it, so this body cannot move into the class unchanged.
QLabel* Picture(QWidget* parent, int left) {
  auto* picture = new QLabel(parent);
  picture->setGeometry(left, 96, 73, 57);
  picture->setAlignment(Qt::AlignCenter);
  picture->setPixmap(ProgramIcon().pixmap(48, 48));
  return picture;
}
}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName(u"AboutBox"_s);
  setWindowTitle(u"About Spinvert..."_s);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(298, 213);

  Panel1 = new QFrame(this);
  Panel1->setGeometry(8, 8, 281, 161);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setLineWidth(1);

  ProductName = new QLabel(u"Product Name: Spinvert"_s, Panel1);
  ProductName->move(16, 16);
  Version = new QLabel(u"Version: 1.00"_s, Panel1);
  Version->move(16, 40);
  Copyright = new QLabel(u"Copyright \u00a9 the Spinvert developers"_s, Panel1);
  Copyright->move(16, 64);
  // Stays without text here; showEvent fills it in before the box appears.
  WebSite = new QLabel(Panel1);
  WebSite->setObjectName(u"WebSite"_s);
  WebSite->setGeometry(16, 82, 249, 17);
  WebSite->setTextFormat(Qt::RichText);
  // The label opens a clicked link by itself, so no slot is connected for it.
  WebSite->setOpenExternalLinks(true);
  ProgramIcon = Picture(Panel1, 16);
  Image1 = Picture(Panel1, 104);
  Image3 = Picture(Panel1, 192);

  OKButton = new QPushButton(u"OK"_s, this);
  OKButton->setGeometry(111, 180, 75, 25);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

// The link follows the manual's place, which is settled after start-up.
void TAboutBox::showEvent(QShowEvent* event) {
  const QString address = settings::HomePageAddress();
  const QString text = QUrl(address).isLocalFile() ? u"About Spinvert: source and web site"_s
                                                   : u"Visit the Spinvert web site"_s;
  // The address stands inside a quoted attribute, so quotes and ampersands must be escaped.
  // Passing both values to one arg call matters too: with chained calls, a "%2F" in the address
  // would be taken for the second placeholder.
  WebSite->setText(u"<a href=\"%1\">%2</a>"_s.arg(address.toHtmlEscaped(), text));
  QDialog::showEvent(event);
}

}  // namespace spinvert
