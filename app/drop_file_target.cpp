/*
 * Watches one widget's drag events through a Qt event filter and turns an accepted drop into the
 * Drop signal. Enter, move and drop share two tests, Accepting and a nonempty list from
 * LocalFiles; while dragging, the source must also offer a copy.
 */
#include "app/drop_file_target.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace spinvert {

namespace {
QStringList LocalFiles(const QMimeData* data) {
  QStringList paths;
  if (data == nullptr) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}
}  // namespace

void DropFileTarget::Register(QWidget* target) {
  // Releasing the former widget first keeps the filter on one widget at a time.
  Unregister();
  target_ = target;
  target_->setAcceptDrops(true);
  target_->installEventFilter(this);
}

void DropFileTarget::Unregister() {
  // The QPointer is also null once the widget was destroyed; nothing is left to undo then.
  if (target_ == nullptr) return;
  target_->removeEventFilter(this);
  target_->setAcceptDrops(false);
  target_ = nullptr;
}

bool DropFileTarget::Accepting() const {
  return !accepting_ || accepting_();
}

bool DropFileTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != target_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!Accepting() || LocalFiles(drag->mimeData()).isEmpty() ||
          !(drag->possibleActions() & Qt::CopyAction)) {
        drag->ignore();
        // True ends the event here, ahead of the widget's own handling.
        return true;
      }
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QStringList paths = LocalFiles(drop->mimeData());
      if (!Accepting() || paths.isEmpty()) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      emit Drop(paths);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace spinvert
