#pragma once
// The window's file dialogs and warnings, behind an interface so that tests can answer them.

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace radcal {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each dialog opens in `start`, or in the working folder when `start` is empty.
  // Modal folder dialog; none when cancelled.
  virtual std::optional<std::filesystem::path> choose_folder(
      QWidget* parent, const QString& title, const std::filesystem::path& start) = 0;
  // Modal single-file dialog with one filter ("name (*.ext)"); none when cancelled.
  virtual std::optional<std::filesystem::path> choose_file(QWidget* parent, const QString& title,
                                                           const QString& filter,
                                                           const std::filesystem::path& start) = 0;
  // Modal multi-file dialog; empty when cancelled.
  virtual std::vector<std::filesystem::path> choose_files(QWidget* parent, const QString& title,
                                                          const QString& filter,
                                                          const std::filesystem::path& start) = 0;
  // Modal warning titled "Warning" with an OK button.
  virtual void warn(QWidget* parent, const QString& text) = 0;
};

// The platform's own dialogs and message boxes.
std::unique_ptr<Dialogs> make_native_dialogs();

// Loads Qt's own Chinese texts (dialog buttons, labels, its error messages) into the application,
// so that the dialogs speak the window's language whatever the locale. Returns false, after a
// note on stderr naming the file it looked for, when they are not installed.
bool install_chinese_translations();

std::filesystem::path to_path(const QString& text);
QString to_qstring(const std::filesystem::path& path);

}  // namespace radcal
