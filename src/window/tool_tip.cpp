#include "window/tool_tip.hpp"

#include <QEnterEvent>
#include <QEvent>

namespace radcal {

namespace {
constexpr int kPointerOffset = 10;  // px right of and below the pointer
}

ToolTip::ToolTip(QWidget* widget, const QString& text)
    : QObject(widget), widget_(widget), text_(text) {
  widget_->installEventFilter(this);
}

void ToolTip::show(const QPoint& global_pos) {
  hide();
  // A top-level window owned by the control, so it goes when the control goes.
  tooltip_ = new QLabel(text_, widget_, Qt::ToolTip | Qt::FramelessWindowHint);
  tooltip_->setStyleSheet(QStringLiteral(
      "QLabel { background-color: #ffffe0; border: 1px solid black; padding: 2px 5px; }"));
  tooltip_->adjustSize();
  tooltip_->move(global_pos + QPoint(kPointerOffset, kPointerOffset));
  tooltip_->show();
}

void ToolTip::hide() {
  delete tooltip_.data();
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_) {
    if (event->type() == QEvent::Enter) {
      show(static_cast<QEnterEvent*>(event)->globalPos());
    } else if (event->type() == QEvent::Leave) {
      hide();
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace radcal
