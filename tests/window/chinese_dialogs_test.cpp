// The window's file dialogs speak Chinese: Qt's own texts come from its Chinese translations,
// which the program loads whatever the locale. The suite runs this test once more in a zh_CN
// locale (tests/window/CMakeLists.txt).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "window_fixture.hpp"

namespace radcal {
namespace {

// The texts of the buttons and labels of the dialog that the click opens, which is then cancelled.
QStringList texts_of_dialog_opened_by(QAbstractButton* button) {
  QStringList texts;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll.stop();
    for (const QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
      if (b->isVisible() && !b->text().isEmpty()) texts << b->text();
    }
    for (const QLabel* l : dialog->findChildren<QLabel*>()) {
      if (l->isVisible() && !l->text().isEmpty()) texts << l->text();
    }
    dialog->reject();
  });
  poll.start(10);
  button->click();
  return texts;
}

TEST(ChineseDialogs, TheFileDialogsButtonsAndLabelsAreChinese) {
  testing::ensure_qapplication();
  ASSERT_TRUE(install_chinese_translations());
  MainWindow window;  // the platform's own dialogs
  window.show();
  const struct {
    const char* picker;
    QAbstractButton* button;
    const char* accept;  // the accepting button of that kind of dialog
  } cases[] = {
      {"input folder", window.tif_input_button, "选择"},
      {"flat-field file", window.NU_input_button, "打开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picker);
    const QStringList texts = texts_of_dialog_opened_by(c.button);
    const QString all = texts.join(QStringLiteral(" | "));
    EXPECT_TRUE(all.contains(QString::fromUtf8(c.accept))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("取消"))) << all.toStdString();
    for (const char* english : {"Choose", "Open", "Cancel", "Look in", "Files of type"}) {
      EXPECT_FALSE(all.contains(QLatin1String(english))) << english << " in " << all.toStdString();
    }
  }
}

}  // namespace
}  // namespace radcal
