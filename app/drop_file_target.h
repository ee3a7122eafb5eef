// DropFileTarget: accepts files dragged from the desktop onto one widget.
//
// Registered on a single widget (the song list), it accepts a drag that
// carries local files with the copy action and, on the drop, hands the
// files' full paths on in the order of the drag's list, while it accepts
// drops at all (SetAccepting). Other widgets of
// the window do not accept drops.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <utility>

namespace spinvert {

class DropFileTarget : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Makes `target` the widget that receives dropped files (one at a time).
  void Register(QWidget* target);
  void Unregister();
  QWidget* Target() const { return target_; }
  // Asked at each drag and drop; while it answers false the drag is refused
  // (no copy effect) and a drop adds nothing. Accepts always by default.
  void SetAccepting(std::function<bool()> accepting) { accepting_ = std::move(accepting); }

 signals:
  void Drop(const QStringList& paths);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Accepting() const;
  QPointer<QWidget> target_;
  std::function<bool()> accepting_;
};

}  // namespace spinvert
