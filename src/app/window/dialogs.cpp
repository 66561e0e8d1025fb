/*
 * Implements the Dialogs interface with Qt's modal file dialogs and a warning message box. It
 * converts between QString and std::filesystem::path through QFile::encodeName and decodeName, the
 * file-name encoding Qt uses for the local file system.
 */
#include "app/window/dialogs.hpp"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace radcal {

std::filesystem::path to_path(const QString& text) {
  return std::filesystem::path(QFile::encodeName(text).toStdString());
}

QString to_qstring(const std::filesystem::path& path) {
  return QFile::decodeName(path.c_str());
}

namespace {

class NativeDialogs final : public Dialogs {
 public:
  std::optional<std::filesystem::path> choose_folder(QWidget* parent,
                                                     const QString& title) override {
    const QString folder = QFileDialog::getExistingDirectory(parent, title);
    // The Qt dialog returns an empty string on cancel, so an empty string becomes no path.
    if (folder.isEmpty()) return std::nullopt;
    return to_path(folder);
  }

  std::optional<std::filesystem::path> choose_file(QWidget* parent, const QString& title,
                                                   const QString& filter) override {
    const QString file = QFileDialog::getOpenFileName(parent, title, QString(), filter);
    if (file.isEmpty()) return std::nullopt;
    return to_path(file);
  }

  std::vector<std::filesystem::path> choose_files(QWidget* parent, const QString& title,
                                                  const QString& filter) override {
    std::vector<std::filesystem::path> files;
    // getOpenFileNames gives an empty list on cancel, so the vector stays empty.
    for (const QString& file : QFileDialog::getOpenFileNames(parent, title, QString(), filter)) {
      files.push_back(to_path(file));
    }
    return files;
  }

  void warn(QWidget* parent, const QString& text) override {
    QMessageBox::warning(parent, QStringLiteral("Warning"), text);
  }
};

}  // namespace

// Each call returns a new instance with its own owner, and NativeDialogs keeps no state between
// calls.
std::unique_ptr<Dialogs> make_native_dialogs() {
  return std::make_unique<NativeDialogs>();
}

}  // namespace radcal
