#include "app/run_driver.hpp"

#include <exception>
#include <numeric>

#include "common/error.hpp"

namespace radcal {

namespace {

template <typename Stage>
const Stage& offered(const Stage& stage, const char* name) {
  if (!stage) throw Error(std::string("stage ") + name + " is not available in this build");
  return stage;
}

// Steps after the lock. Returns how the run ended; a throw means a stage failed.
RunOutcome run_locked(const Settings& settings, const RunStages& stages, RunUi& ui,
                      Progress& progress) {
  const int channel_num = settings.channel_num;
  const bool panel_needed = settings.panel_needed();

  if (panel_needed) {
    const auto& groups = settings.gray_area.groups;
    if (!settings.gray_path || !groups || groups->empty()) {
      ui.warn(kWarnNoPanel);
      ui.enable_widgets();
      return RunOutcome::Refused;
    }
    const std::size_t images = settings.gray_path->size();
    if (images % channel_num != 0 || groups->size() != images / channel_num) {
      ui.warn(kWarnWrongPanel);
      ui.enable_widgets();
      return RunOutcome::Refused;
    }
  }

  PanelRadiance panel;
  std::array<double, 8> gray_f{};
  if (panel_needed) {
    progress.append_status("-> 定标板数据提取中...\n");
    panel = offered(stages.cal_gray_L, "cal_gray_L")(
        PanelStageArgs{*settings.gray_path, *settings.gray_area.groups, settings.homography_gray,
                       *settings.NU_input_path, settings.NU_gray_path, channel_num});
    gray_f = settings.gray_f();
  }

  const fs::path& output = *settings.tif_output_path;
  std::optional<Irradiance> irradiance;
  if (settings.DIS_out == 1) {
    progress.append_status("-> DIS太阳入射辐照度提取中...\n");
    progress.set_value(0);
    progress.process_events();
    irradiance = offered(stages.cal_DIS, "cal_DIS")(
        IrradianceStageArgs{*settings.tif_input_path, output, channel_num, *settings.gray_path,
                            panel.gray_L_all, gray_f, settings.point_out},
        progress);
    if (!irradiance) {
      progress.append_status("-> 数据异常停止处理！\n");
      ui.enable_widgets();
      return RunOutcome::Stopped;
    }
    // Every gain must be 1: a sum of 0 means the sensor never responded, any other sum that
    // differs from the count means some exposures saturated it.
    const auto& gains = irradiance->Gain_dls_all;
    const double sum = std::accumulate(gains.begin(), gains.end(), 0.0);
    if (sum == 0) {
      progress.append_status("-> DIS辐照度响应异常！\n-> 数据异常停止处理 \n");
      ui.enable_widgets();
      return RunOutcome::Stopped;
    }
    if (sum != static_cast<double>(gains.size())) {
      progress.append_status("-> DIS辐照度过曝！！\n-> 数据异常停止处理！\n");
      ui.enable_widgets();
      return RunOutcome::Stopped;
    }
  }

  const fs::path radiance_folder = output / kRadianceFolder;
  progress.append_status("-> 相机图像配准中...\n");
  StackStageArgs stack{*settings.tif_input_path,
                       radiance_folder,
                       std::nullopt,
                       *settings.NU_input_path,
                       settings.NU_gray_path,
                       channel_num,
                       {},
                       {},
                       output,
                       settings.exiftool_path,
                       settings.config_path};
  if (settings.radiation_f == 1) {
    stack.reflectance_folder = output / kReflectanceFolder;
    stack.panel_radiance = panel.gray_L;
    stack.standard_reflectance.assign(gray_f.begin(), gray_f.end());
  } else {
    // Read only with a reflectance folder; they just fill the places.
    stack.panel_radiance.assign(channel_num + 3, 1.0);
    stack.standard_reflectance.assign(channel_num + 3, 1.0);
  }
  offered(stages.cal_Image, "cal_Image")(stack, progress);

  if (settings.SIF_out == 1 && irradiance) {
    progress.append_status("-> SIF日光诱导叶绿素荧光计算中...\n");
    progress.set_value(0);
    progress.process_events();
    offered(stages.cal_SIF, "cal_SIF")(
        SifStageArgs{*settings.tif_input_path, radiance_folder, output / kSifFolder, channel_num,
                     irradiance->E_all, irradiance->Gain_dls_all},
        progress);
  }

  progress.append_status("-> 数据处理已完成...\n");
  ui.enable_widgets();
  return RunOutcome::Finished;
}

// The fault as one status line, then the controls back.
RunOutcome report_fault(const std::string& fault, RunUi* ui, Progress& progress) {
  try {
    progress.append_status("-> " + fault + "\n");
    if (ui) ui->enable_widgets();
  } catch (const RunAbandoned&) {
    return RunOutcome::Abandoned;
  } catch (...) {
    // The window itself failed; nothing more can be shown.
  }
  return RunOutcome::Failed;
}

}  // namespace

RunOutcome start_cal(Settings& settings, const RunStages& stages, RunUi& ui, Progress& progress) {
  // Before the checks, so that a refused run still leaves ExifTool where the next one finds it.
  try {
    if (stages.place_exiftool) stages.place_exiftool(settings.exiftool_path, settings.config_path);
  } catch (const std::exception& e) {
    return report_fault(e.what(), nullptr, progress);
  }

  try {
    // The window's option handlers never allow the last two; other callers might.
    const bool options_valid = (settings.channel_num == 3 || settings.channel_num == 5) &&
                               (settings.SIF_out == 0 || settings.DIS_out == 1);
    if (!settings.tif_input_path || !settings.tif_output_path || !settings.NU_input_path ||
        !options_valid) {
      ui.warn(kWarnPaths);
      return RunOutcome::Refused;
    }
    ui.disable_widgets();
    ui.clear_status();
  } catch (const RunAbandoned&) {
    return RunOutcome::Abandoned;
  } catch (const std::exception& e) {
    return report_fault(e.what(), nullptr, progress);
  }

  try {
    return run_locked(settings, stages, ui, progress);
  } catch (const RunAbandoned&) {
    return RunOutcome::Abandoned;
  } catch (const std::exception& e) {
    return report_fault(e.what(), &ui, progress);
  } catch (...) {
    return report_fault(message_text(Message{MessageId::unknown_fault}), &ui, progress);
  }
}

}  // namespace radcal
