// DropFileTarget: accepts files dragged from the desktop onto one widget.
//
// Registered on a single widget (the song list), it accepts a drag that
// carries local files with the copy action and, on the drop, hands the
// files' full paths on in the order of the drag's list. Other widgets of
// the window do not accept drops.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace spinvert {

class DropFileTarget : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Makes `target` the widget that receives dropped files (one at a time).
  void Register(QWidget* target);
  void Unregister();
  QWidget* Target() const { return target_; }

 signals:
  void Drop(const QStringList& paths);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> target_;
};

}  // namespace spinvert
