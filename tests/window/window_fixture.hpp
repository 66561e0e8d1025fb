#pragma once
// A QApplication for the window tests and a main window whose dialogs the test answers.

#include <QApplication>
#include <QMetaObject>
#include <QSettings>
#include <QStandardPaths>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "window/dialogs.hpp"
#include "window/main_window.hpp"

namespace radcal::testing {

inline void ensure_qapplication() {
  static int argc = 1;
  static char name[] = "window_tests";
  static char* argv[] = {name, nullptr};
  // The dialog folders the window keeps go to a folder of this test program alone: never the
  // user's settings, and never a file that tests running beside this one reset under it.
  QStandardPaths::setTestModeEnabled(true);
  static const TempDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(settings.path().string()));
  // Kept for the life of the test program: Qt wants one application, created once.
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

// Runs `call` on the window's thread and waits for it: what a stage, on the run's own thread,
// does to the window as the operator would.
inline void on_window_thread(QObject* window, const std::function<void()>& call) {
  QMetaObject::invokeMethod(window, call, Qt::BlockingQueuedConnection);
}

// Answers dialogs from queues the test fills, and remembers what was asked.
struct ScriptedDialogs final : Dialogs {
  struct Asked {
    std::string kind;
    QString title;
    QString filter;
    std::filesystem::path start;
  };
  std::deque<std::optional<std::filesystem::path>> answers;      // folder and file dialogs
  std::deque<std::vector<std::filesystem::path>> multi_answers;  // multi-file dialogs
  std::vector<Asked> asked;
  std::vector<QString> warnings;

  std::optional<std::filesystem::path> choose_folder(QWidget*, const QString& title,
                                                     const std::filesystem::path& start) override {
    asked.push_back({"folder", title, {}, start});
    return next();
  }
  std::optional<std::filesystem::path> choose_file(QWidget*, const QString& title,
                                                   const QString& filter,
                                                   const std::filesystem::path& start) override {
    asked.push_back({"file", title, filter, start});
    return next();
  }
  std::vector<std::filesystem::path> choose_files(QWidget*, const QString& title,
                                                  const QString& filter,
                                                  const std::filesystem::path& start) override {
    asked.push_back({"files", title, filter, start});
    if (multi_answers.empty()) return {};
    auto files = multi_answers.front();
    multi_answers.pop_front();
    return files;
  }
  void warn(QWidget*, const QString& text) override { warnings.push_back(text); }

 private:
  std::optional<std::filesystem::path> next() {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// A main window on a 1920 x 1080 screen; `dialogs` stays owned by the window.
struct WindowUnderTest {
  ScriptedDialogs* dialogs;
  std::unique_ptr<MainWindow> window;

  WindowUnderTest() {
    ensure_qapplication();
    // Every window starts as on a first launch: no dialog folder remembered.
    QSettings(QStringLiteral("radcal"), QStringLiteral("radcal")).remove(QStringLiteral("folders"));
    auto scripted = std::make_unique<ScriptedDialogs>();
    dialogs = scripted.get();
    window = std::make_unique<MainWindow>(std::move(scripted), QSize(1920, 1080));
  }
  MainWindow* operator->() const { return window.get(); }
};

}  // namespace radcal::testing
