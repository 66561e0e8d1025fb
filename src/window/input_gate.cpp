/*
 * Filters input events application-wide for one window: the constructor installs it on the
 * application, the destructor removes it, and in between eventFilter consumes each listed input
 * event aimed at a widget of that window that allowed_ refuses.
 */
#include "window/input_gate.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace radcal {

InputGate::InputGate(QWidget* window, std::function<bool(QWidget*)> allowed)
    : window_(window), allowed_(std::move(allowed)) {
  QCoreApplication::instance()->installEventFilter(this);
}

InputGate::~InputGate() {
  QCoreApplication::instance()->removeEventFilter(this);
}

bool InputGate::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      break;
    default:
      return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  // A dialog opened from the window is its own top-level window, so it stays usable.
  if (widget == nullptr || widget->window() != window_) return false;
  return !allowed_(widget);
}

}  // namespace radcal
