#pragma once
// `ToolTip`: hover help attached to one control. Entering the control opens a small borderless
// popup 10 px right of and below the pointer; leaving it closes the popup.

#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

namespace radcal {

class ToolTip : public QObject {
 public:
  ToolTip(QWidget* widget, const QString& text);

  // Opens the popup for a pointer at `global_pos` (screen coordinates).
  void show(const QPoint& global_pos);
  // Closes the popup, if one is open; closing twice does no harm.
  void hide();

  QWidget* widget() const { return widget_; }
  const QString& text() const { return text_; }
  // The open popup, or null.
  QLabel* tooltip() const { return tooltip_.data(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* widget_;
  QString text_;
  QPointer<QLabel> tooltip_;
};

}  // namespace radcal
