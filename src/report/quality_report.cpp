#include "report/quality_report.hpp"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "app/run_driver.hpp"
#include "app/run_record.hpp"
#include "capture/listing.hpp"
#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "irradiance/flight_lines.hpp"
#include "report/charts.hpp"
#include "report/pictures.hpp"

namespace radcal::report {

namespace {

namespace fs = std::filesystem;

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string data_uri(const std::string& png) {
  const QByteArray bytes(png.data(), static_cast<int>(png.size()));
  return "data:image/png;base64," + bytes.toBase64().toStdString();
}

std::string data_uri(const QByteArray& png) {
  return "data:image/png;base64," + png.toBase64().toStdString();
}

std::string img(const std::string& uri, const std::string& alt, const char* cls = "") {
  return "<img class=\"" + std::string(cls) + "\" alt=\"" + escape(alt) + "\" src=\"" + uri + "\">";
}

std::string number(double v, int precision = 4) {
  if (!std::isfinite(v)) return "–";
  std::ostringstream s;
  s.precision(precision);
  s << v;
  return s.str();
}

std::string note(const std::string& text) {
  return "<p class=\"note\">" + escape(text) + "</p>\n";
}

// What the capture tags tell about one exposure.
struct ExposureTags {
  double lon = 0, lat = 0, yaw = 0, pitch = 0, roll = 0;
};

ExposureTags read_tags(const fs::path& file) {
  const TagTable table = getInfo(file);
  const XmpPacket packet = xmp_packet(table);
  return {decimal_degrees(table, "GPSLongitude"), decimal_degrees(table, "GPSLatitude"),
          read_xmp_value(packet, "<DLS:Yaw>"), read_xmp_value(packet, "<DLS:Pitch>"),
          read_xmp_value(packet, "<DLS:Roll>")};
}

const char* kStyle = R"(
body { font-family: "AR PL UMing CN", "Noto Sans CJK SC", "Liberation Sans", sans-serif;
       margin: 24px; color: #222; background: #fff; }
h1 { font-size: 26px; } h2 { font-size: 20px; border-bottom: 2px solid #ccc; margin-top: 32px; }
h3 { font-size: 16px; }
table { border-collapse: collapse; margin: 8px 0; }
td, th { border: 1px solid #bbb; padding: 3px 8px; font-size: 13px; text-align: right; }
th { background: #eee; } td.name { text-align: left; }
td.fallback, tr.fallback td { background: #f8c8c8; color: #a00000; font-weight: bold; }
.summary-ok { color: #176317; font-weight: bold; } .summary-bad { color: #b00000; font-weight: bold; }
.note { color: #7a5a00; } .tiles img, .sif img { margin: 4px; border: 1px solid #999; }
.chart { max-width: 100%; } pre { background: #f4f4f4; padding: 8px; font-size: 12px; }
)";

// Records in the page whether every picture loaded, for a browser check.
const char* kLoadCheck = R"(
<script>
window.addEventListener('load', function () {
  var images = document.images, loaded = 0, failed = [];
  for (var i = 0; i < images.length; ++i) {
    if (images[i].complete && images[i].naturalWidth > 0) ++loaded; else failed.push(images[i].alt);
  }
  var b = document.body;
  b.setAttribute('data-images-total', images.length);
  b.setAttribute('data-images-loaded', loaded);
  b.setAttribute('data-images-failed', failed.join('|'));
});
</script>
)";

class Page {
 public:
  Page(const fs::path& folder, RecordedRun record) : folder_(folder), r_(std::move(record)) {}

  std::string html() {
    std::string body;
    body += overview();
    body += track_and_irradiance();
    body += registration();
    body += panel();
    body += sif();
    body += stages_and_products();
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
           "质量报告</title>\n<style>" +
           std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>质量报告</h1>\n" + body +
           kLoadCheck + "</body>\n</html>\n";
  }

 private:
  static std::string text(const std::optional<fs::path>& path) {
    return path ? path->string() : std::string("–");
  }
  static std::string yes_no(bool value) { return value ? "true" : "false"; }

  std::string overview() {
    const auto& s = r_.settings;
    const auto& f = r_.fallbacks;
    std::string out = "<h2>运行概况</h2>\n<table>\n";
    const auto row = [&](const std::string& k, const std::string& v) {
      out += "<tr><th>" + escape(k) + "</th><td class=\"name\">" + escape(v) + "</td></tr>\n";
    };
    row("程序", "radcal " + r_.program_version);
    row("开始", r_.started);
    row("结束", r_.finished);
    row("结果", r_.outcome);
    row("输入文件夹", text(s.input_folder));
    row("输出文件夹", text(s.output_folder));
    row("平场文件", text(s.flat_field));
    row("灰板图像", text(s.grey_panel));
    row("模式", s.mode);
    row("反射率 / 辐照度 / SIF",
        yes_no(s.reflectance) + " / " + yes_no(s.irradiance) + " / " + yes_no(s.sif));
    if (r_.record_version != kRunRecordVersion)
      row("记录版本", std::to_string(r_.record_version) + " (本程序写入版本 " +
                          std::to_string(kRunRecordVersion) + ")");
    out += "</table>\n";
    const bool clean = f.panel_fallbacks == 0 && f.capture_fallbacks == 0;
    out += std::string("<p class=\"") + (clean ? "summary-ok" : "summary-bad") + "\">" +
           escape(f.summary) + "</p>\n";
    if (!clean) {
      out += "<table>\n";
      for (const auto& line : f.lines)
        out += "<tr class=\"fallback\"><td class=\"name\">" + escape(line) + "</td></tr>\n";
      out += "</table>\n";
    }
    return out;
  }

  // Row of the irradiance matrix that holds `band` nm, or -1.
  int irradiance_row(int band) const {
    if (!r_.irradiance) return -1;
    const auto& bands = r_.irradiance->bands;
    const auto it = std::find(bands.begin(), bands.end(), band);
    return it == bands.end() ? -1 : static_cast<int>(it - bands.begin());
  }

  std::string track_and_irradiance() {
    std::string out = "<h2>航迹与辐照度</h2>\n";
    std::vector<ExposureTags> tags;
    for (const auto& g : r_.captures) {
      try {
        if (g.files.empty()) throw Error(Message(MessageId::capture_group_empty));
        tags.push_back(read_tags(g.files.front()));
      } catch (const std::exception& e) {
        out += note(std::string("航迹缺少曝光: ") + e.what());
        tags.clear();
        break;
      }
    }
    std::vector<double> yaw;
    for (const auto& t : tags) yaw.push_back(t.yaw);
    const std::vector<FlightLine> lines = get_course(yaw);
    std::vector<int> line_of(tags.size(), -1);
    std::vector<std::pair<int, int>> spans;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      for (std::size_t k : lines[l]) line_of[k] = static_cast<int>(l);
      spans.emplace_back(static_cast<int>(lines[l].front()), static_cast<int>(lines[l].back()));
    }

    // The track is coloured by the 761 nm irradiance only when the record holds one value for
    // each exposure drawn (a run that stopped in the stack stage registered fewer).
    int row761 = irradiance_row(761);
    if (row761 >= 0 &&
        r_.irradiance->values[static_cast<std::size_t>(row761)].size() != tags.size())
      row761 = -1;
    std::vector<TrackPoint> points;
    for (std::size_t k = 0; k < tags.size(); ++k) {
      double value = 0;
      if (row761 >= 0) value = r_.irradiance->values[static_cast<std::size_t>(row761)][k];
      points.push_back({tags[k].lon, tags[k].lat, value, line_of[k]});
    }
    std::vector<TrackPoint> panel_points;
    if (r_.panel) {
      for (const auto& g : r_.panel->groups) {
        try {
          if (g.files.empty()) throw Error(Message(MessageId::capture_group_empty));
          const ExposureTags t = read_tags(g.files.front());
          panel_points.push_back({t.lon, t.lat, 0, -1});
        } catch (const std::exception& e) {
          out += note(std::string("航迹缺少定标板拍摄: ") + e.what());
        }
      }
    }
    out += img(data_uri(track_chart(points, panel_points, row761 >= 0)), "航迹", "chart") + "\n";
    if (row761 < 0) out += note("本次运行未计算辐照度: 航迹未着色。");

    if (r_.irradiance) {
      std::vector<Series> series;
      const auto& e = *r_.irradiance;
      for (std::size_t b = 0; b < e.bands.size(); ++b)
        series.push_back({QStringLiteral("%1 nm").arg(e.bands[b]), e.values[b]});
      out += "<h3>各波段辐照度</h3>\n" +
             img(data_uri(exposure_chart(QStringLiteral("各波段辐照度"),
                                         QStringLiteral("辐照度 (W m⁻² nm⁻¹)"), series, spans)),
                 "各波段辐照度", "chart") +
             "\n";
    }
    out += sun_correction(spans);
    if (!tags.empty()) {
      std::vector<double> pitch, roll;
      for (const auto& t : tags) pitch.push_back(t.pitch), roll.push_back(t.roll);
      out += "<h3>DLS 俯仰与横滚</h3>\n" +
             img(data_uri(exposure_chart(
                     QStringLiteral("DLS 俯仰与横滚 (读数)"), QStringLiteral("角度 (°)"),
                     {{QStringLiteral("俯仰"), pitch}, {QStringLiteral("横滚"), roll}}, spans)),
                 "DLS 俯仰与横滚", "chart") +
             "\n";
    }
    return out;
  }

  // The factors the sun-corrected reflectance was scaled with, along the flight, and the one line
  // that says which reflectance the maps take.
  std::string sun_correction(const std::vector<std::pair<int, int>>& spans) {
    if (!r_.settings.reflectance) return {};
    if (!r_.sun_corrected) {
      return "<p>反射率地图使用反射率配准图像（本次运行未做辐照度校正）。</p>\n";
    }
    const auto& s = *r_.sun_corrected;
    std::vector<Series> series;
    for (std::size_t b = 0; b < s.bands.size(); ++b) {
      Series band{QStringLiteral("%1 nm").arg(s.bands[b]), {}};
      for (const auto& c : s.captures)
        band.values.push_back(c.factors ? (*c.factors)[b] : std::nan(""));
      series.push_back(std::move(band));
    }
    std::string out =
        "<h3>辐照度校正系数</h3>\n" +
        img(data_uri(exposure_chart(QStringLiteral("辐照度校正系数 (定标板处 / 曝光时辐照度)"),
                                    QStringLiteral("系数"), series, spans)),
            "辐照度校正系数", "chart") +
        "\n";
    for (const auto& c : s.captures)
      if (c.refused) out += note(*c.refused);
    return out + "<p>反射率地图优先使用辐照度校正反射率（反射率配准图像_辐照度校正" +
           (s.fluorescence_free_761 ? "，761 nm 已去除荧光" : "") +
           "），无则使用反射率配准图像。</p>\n";
  }

  std::string registration() {
    std::string out = "<h2>配准</h2>\n";
    if (r_.captures.empty()) return out + note("本次运行没有配准任何曝光。");
    out += "<p>每格: 内点数, 配准结果; 红色为回退。</p>\n<table>\n<tr><th>曝光</th>";
    for (const auto& b : r_.captures.front().bands) out += "<th>" + escape(b.band) + "</th>";
    out += "</tr>\n";
    for (const auto& g : r_.captures) {
      out += "<tr><td class=\"name\">" + escape(g.prefix) + "</td>";
      for (const auto& b : g.bands) {
        std::string cell = std::to_string(b.registration.inliers) + ", " + b.registration.outcome;
        if (b.fallback) cell += " → " + *b.fallback;
        out += std::string("<td") + (b.fallback ? " class=\"fallback\"" : "") + ">" + escape(cell) +
               "</td>";
      }
      out += "</tr>\n";
    }
    return out + "</table>\n";
  }

  std::string panel() {
    std::string out = "<h2>定标板</h2>\n";
    if (!r_.panel) return out + note("本次运行未使用定标板。");
    const auto& p = *r_.panel;
    out += "<p>单应矩阵来源: " + escape(p.homographies_from) + "</p>\n";
    if (p.regions_from) out += "<p>标定板范围来源: " + escape(*p.regions_from) + "</p>\n";
    for (const auto& g : p.groups) {
      out += "<h3>" + escape(g.prefix) + "</h3>\n<div class=\"tiles\">";
      std::string table =
          "<table><tr><th>波段</th><th>结果</th><th>参考描述子</th><th>描述子</th>"
          "<th>良好匹配</th><th>内点</th></tr>\n";
      for (const auto& t : g.tiles) {
        const fs::path& file = g.files[static_cast<std::size_t>(t.tile)];
        const bool fallback = t.fallback.has_value();
        try {
          out +=
              img(data_uri(panel_tile_png(file, t.tile, t.homography,
                                          t.region.value_or(PanelRect{}), fallback, t.found_panel)),
                  g.prefix + " " + t.band);
        } catch (const std::exception& e) {
          out += note(e.what());
        }
        if (t.registration) {
          const auto& reg = *t.registration;
          table += std::string("<tr") + (fallback ? " class=\"fallback\"" : "") +
                   "><td class=\"name\">" + escape(t.band) + "</td><td class=\"name\">" +
                   escape(reg.outcome + (fallback ? " → " + *t.fallback : "")) + "</td><td>" +
                   std::to_string(reg.reference_descriptors) + "</td><td>" +
                   std::to_string(reg.other_descriptors) + "</td><td>" +
                   std::to_string(reg.good_matches) + "</td><td>" + std::to_string(reg.inliers) +
                   "</td></tr>\n";
        }
      }
      out += "</div>\n" + table + "</table>\n";
    }
    out += "<h3>定标板辐亮度 (W m⁻² sr⁻¹ nm⁻¹)</h3>\n<table>\n<tr><th>定标板组</th>";
    for (int b : p.bands) out += "<th>" + std::to_string(b) + " nm</th>";
    out += "</tr>\n";
    for (const auto& g : p.groups) {
      out += "<tr><td class=\"name\">" + escape(g.prefix) + "</td>";
      if (g.radiance)
        for (double v : *g.radiance) out += "<td>" + number(v) + "</td>";
      out += "</tr>\n";
    }
    if (p.radiance_mean) {
      out += "<tr><th>平均</th>";
      for (double v : *p.radiance_mean) out += "<th>" + number(v) + "</th>";
      out += "</tr>\n";
    }
    return out + "</table>\n";
  }

  std::string sif() {
    std::string out = "<h2>SIF 图像</h2>\n";
    std::vector<fs::path> images;
    // Recorded products are relative and were checked to lie inside the output folder.
    for (const fs::path& p : r_.products)
      if (p.string().ends_with("_SIF.tif")) images.push_back(folder_ / p);
    if (images.empty()) return out + note("本次运行没有 SIF 图像。");
    std::vector<fs::path> chosen = {images.front()};
    if (images.size() > 2) chosen.push_back(images[images.size() / 2]);
    if (images.size() > 1) chosen.push_back(images.back());
    try {
      const SifThumbnails t = sif_thumbnails(chosen);
      out +=
          "<p>第一、中间和最后一幅, 同一色标 (mW m⁻² sr⁻¹ nm⁻¹); 灰色为无数据。</p>\n<div "
          "class=\"sif\">";
      for (std::size_t i = 0; i < chosen.size(); ++i)
        out += "<figure style=\"display:inline-block\">" +
               img(data_uri(t.png[i]), chosen[i].filename().string()) + "<figcaption>" +
               escape(chosen[i].filename().string()) + "</figcaption></figure>";
      out += "</div>\n<p>" + number(t.low, 3) + " " +
             img(data_uri(t.colour_bar_png), "色标", "bar") + " " + number(t.high, 3) + "</p>\n";
    } catch (const std::exception& e) {
      out += note(e.what());
    }
    return out;
  }

  std::string stages_and_products() {
    std::string out = "<h2>运行阶段耗时</h2>\n<table>\n<tr><th>阶段</th><th>秒</th></tr>\n";
    for (const auto& s : r_.stages)
      out += "<tr><td class=\"name\">" + escape(s.stage) + "</td><td>" + number(s.seconds, 3) +
             "</td></tr>\n";
    out += "</table>\n<h2>输出产品</h2>\n<pre>";
    for (const fs::path& p : r_.products) out += escape(p.string()) + "\n";
    out += "</pre>\n" + untagged() + "<h2>状态行</h2>\n<pre>";
    for (const auto& l : r_.status_lines) out += escape(l) + "\n";
    return out + "</pre>\n";
  }

  // Stacks kept without their tags, marked as fallbacks are.
  std::string untagged() const {
    if (r_.untagged.empty()) return "";
    std::string out = "<h3>未写标签的波段组合</h3>\n<table>\n<tr><th>产品</th><th>原因</th></tr>\n";
    for (const auto& u : r_.untagged)
      out += "<tr class=\"fallback\"><td class=\"name\">" + escape(u.product.string()) +
             "</td><td class=\"name\">" + escape(u.reason) + "</td></tr>\n";
    return out + "</table>\n";
  }

  fs::path folder_;
  RecordedRun r_;
};

}  // namespace

fs::path write_quality_report(const fs::path& output_folder) {
  Page page(output_folder, read_run_record(output_folder));
  const fs::path path = output_folder / kQualityReportName;
  write_whole_file(path, page.html());
  return path;
}

}  // namespace radcal::report
