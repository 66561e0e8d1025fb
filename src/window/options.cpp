// The option handlers: each check box and reflectance entry writes its setting, and the panel
// controls and reflectance rows follow the settings.

#include "window/main_window.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "app/decimal_input.hpp"
#include "common/decimal_text.hpp"

namespace radcal {

void MainWindow::apply_panel() {
  const bool needed = settings.panel_needed();
  gray_button->setEnabled(needed);
  gray_area_button->setEnabled(needed);
  label_f->setEnabled(needed);
}

void MainWindow::apply_rows() {
  const bool needed = settings.panel_needed();
  for (const ReflectanceRow& row : rows_) {
    const bool enabled = needed && band_in_mode(row.band, settings.mode);
    row.label->setEnabled(enabled);
    row.entry->setEnabled(enabled);
    // Clearing never touches the stored value, so a typed value comes back with the row.
    const double stored = settings.gray_f[static_cast<std::size_t>(row.band)];
    row.entry->setText(enabled ? QString::fromStdString(shortest_decimal(stored)) : QString());
  }
}

void MainWindow::band_checkbutton() {
  const bool three_band = band_number_button->isChecked();
  settings.mode = three_band ? Mode::kThreeBand : Mode::kAllBand;
  all_band_number_button->setChecked(!three_band);
  apply_rows();
}

void MainWindow::all_band_checkbutton() {
  const bool all_band = all_band_number_button->isChecked();
  settings.mode = all_band ? Mode::kAllBand : Mode::kThreeBand;
  band_number_button->setChecked(!all_band);
  apply_rows();
}

void MainWindow::radiation_checkbutton() {
  settings.radiation_f = radiation_number_button->isChecked() ? 1 : 0;
  apply_panel();
  apply_rows();
}

void MainWindow::DIS_checkbutton() {
  if (DIS_number_button->isChecked()) {
    settings.DIS_out = 1;
    SIF_number_button->setEnabled(true);
  } else {
    settings.DIS_out = 0;
    SIF_number_button->setEnabled(false);
    SIF_number_button->setChecked(false);
    settings.SIF_out = 0;
  }
  apply_panel();
  apply_rows();
}

void MainWindow::SIF_checkbutton() {
  settings.SIF_out = SIF_number_button->isChecked() ? 1 : 0;
}

void MainWindow::point_checkbutton() {
  settings.point_out = point_number_button->isChecked() ? 1 : 0;
}

void MainWindow::read_input(int nm) {
  const auto row = std::find_if(rows_.begin(), rows_.end(), [nm](const ReflectanceRow& r) {
    return wavelength_nm(r.band) == nm;
  });
  if (row == rows_.end()) return;
  // A text that is not (yet) a number, such as "" or "+", keeps the value last stored.
  if (const auto value = reflectance_entry_value(row->entry->text().toStdString())) {
    settings.gray_f[static_cast<std::size_t>(row->band)] = *value;
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    for (const ReflectanceRow& row : rows_) {
      if (watched == row.entry) read_input(wavelength_nm(row.band));
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace radcal
