#include "report/quality_report.hpp"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/run_driver.hpp"
#include "app/run_record.hpp"
#include "capture/listing.hpp"
#include "capture/metadata.hpp"
#include "capture/xmp_reader.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "irradiance/flight_lines.hpp"
#include "report/charts.hpp"
#include "report/pictures.hpp"

namespace radcal::report {

namespace {

using nlohmann::json;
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

json read_record(const fs::path& folder) {
  const fs::path path = folder / kRunRecordName;
  std::ifstream in(path);
  if (!in) throw Error(Message(MessageId::run_record_missing, path));
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    throw Error(Message(MessageId::run_record_not_json, path, e.what()));
  }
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
  Page(const fs::path& folder, json record) : folder_(folder), r_(std::move(record)) {
    channel_num_ = r_["settings"].value("channel_num", 3);
    for (const auto& g : r_["registration"]["captures"]) {
      groups_.push_back(g);
      prefixes_.push_back(g.value("prefix", ""));
    }
  }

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
  std::string overview() {
    const json& s = r_["settings"];
    const json& f = r_["fallbacks"];
    std::string out = "<h2>运行概况</h2>\n<table>\n";
    const auto row = [&](const std::string& k, const std::string& v) {
      out += "<tr><th>" + escape(k) + "</th><td class=\"name\">" + escape(v) + "</td></tr>\n";
    };
    const auto text = [](const json& v) {
      return v.is_string() ? v.get<std::string>() : v.is_null() ? std::string("–") : v.dump();
    };
    row("程序", "radcal " + text(r_["program"]["version"]));
    row("开始", text(r_["started"]));
    row("结束", text(r_["finished"]));
    row("结果", text(r_["outcome"]));
    row("输入文件夹", text(s["input_folder"]));
    row("输出文件夹", text(s["output_folder"]));
    row("平场文件", text(s["flat_field"]));
    row("灰板图像", text(s["grey_panel"]));
    row("模式", text(s["mode"]));
    row("反射率 / 辐照度 / SIF",
        text(s["reflectance"]) + " / " + text(s["irradiance"]) + " / " + text(s["sif"]));
    out += "</table>\n";
    const bool clean = f.value("panel_fallbacks", 0) == 0 && f.value("capture_fallbacks", 0) == 0;
    out += std::string("<p class=\"") + (clean ? "summary-ok" : "summary-bad") + "\">" +
           escape(f.value("summary", std::string())) + "</p>\n";
    if (!clean) {
      out += "<table>\n";
      for (const auto& line : f["lines"])
        out += "<tr class=\"fallback\"><td class=\"name\">" + escape(line.get<std::string>()) +
               "</td></tr>\n";
      out += "</table>\n";
    }
    return out;
  }

  // Row of the irradiance matrix that holds `band` nm, or -1.
  int irradiance_row(int band) const {
    const json& e = r_["irradiance"];
    if (e.is_null()) return -1;
    for (std::size_t i = 0; i < e["bands"].size(); ++i)
      if (e["bands"][i].get<int>() == band) return static_cast<int>(i);
    return -1;
  }

  std::string track_and_irradiance() {
    std::string out = "<h2>航迹与辐照度</h2>\n";
    std::vector<ExposureTags> tags;
    for (const json& g : groups_) {
      try {
        tags.push_back(read_tags(g["files"].at(0).get<std::string>()));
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

    const int row761 = irradiance_row(761);
    std::vector<TrackPoint> points;
    for (std::size_t k = 0; k < tags.size(); ++k) {
      double value = 0;
      if (row761 >= 0) value = r_["irradiance"]["values"][row761].at(k).get<double>();
      points.push_back({tags[k].lon, tags[k].lat, value, line_of[k]});
    }
    std::vector<TrackPoint> panel_points;
    if (r_["panel"].is_object()) {
      for (const json& g : r_["panel"]["groups"]) {
        try {
          const ExposureTags t = read_tags(g["files"].at(0).get<std::string>());
          panel_points.push_back({t.lon, t.lat, 0, -1});
        } catch (const std::exception& e) {
          out += note(std::string("航迹缺少定标板拍摄: ") + e.what());
        }
      }
    }
    out += img(data_uri(track_chart(points, panel_points, row761 >= 0)), "航迹", "chart") + "\n";
    if (row761 < 0) out += note("本次运行未计算辐照度: 航迹未着色。");

    if (!r_["irradiance"].is_null()) {
      std::vector<Series> series;
      const json& e = r_["irradiance"];
      for (std::size_t b = 0; b < e["bands"].size(); ++b)
        series.push_back({QStringLiteral("%1 nm").arg(e["bands"][b].get<int>()),
                          e["values"][b].get<std::vector<double>>()});
      out += "<h3>各波段辐照度</h3>\n" +
             img(data_uri(exposure_chart(QStringLiteral("各波段辐照度"),
                                         QStringLiteral("辐照度 (W m⁻² nm⁻¹)"), series, spans)),
                 "各波段辐照度", "chart") +
             "\n";
    }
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

  std::string registration() {
    std::string out = "<h2>配准</h2>\n";
    if (groups_.empty()) return out + note("本次运行没有配准任何曝光。");
    std::vector<std::string> bands;
    for (const json& b : groups_.front()["bands"]) bands.push_back(b.value("band", ""));
    out += "<p>每格: 内点数, 配准结果; 红色为回退。</p>\n<table>\n<tr><th>曝光</th>";
    for (const auto& b : bands) out += "<th>" + escape(b) + "</th>";
    out += "</tr>\n";
    for (const json& g : groups_) {
      out += "<tr><td class=\"name\">" + escape(g.value("prefix", "")) + "</td>";
      for (const json& b : g["bands"]) {
        const bool fallback = !b["fallback"].is_null();
        std::string cell =
            std::to_string(b.value("inliers", 0)) + ", " + b.value("outcome", std::string());
        if (fallback) cell += " → " + b["fallback"].get<std::string>();
        out += std::string("<td") + (fallback ? " class=\"fallback\"" : "") + ">" + escape(cell) +
               "</td>";
      }
      out += "</tr>\n";
    }
    return out + "</table>\n";
  }

  std::string panel() {
    std::string out = "<h2>定标板</h2>\n";
    const json& p = r_["panel"];
    if (!p.is_object()) return out + note("本次运行未使用定标板。");
    out += "<p>单应矩阵来源: " + escape(p.value("homographies_from", std::string())) + "</p>\n";
    if (p.contains("regions_from"))
      out += "<p>标定板范围来源: " + escape(p.value("regions_from", std::string())) + "</p>\n";
    for (const json& g : p["groups"]) {
      out += "<h3>" + escape(g.value("prefix", "")) + "</h3>\n<div class=\"tiles\">";
      std::string table =
          "<table><tr><th>波段</th><th>结果</th><th>参考描述子</th><th>描述子</th>"
          "<th>良好匹配</th><th>内点</th></tr>\n";
      for (const json& t : g["tiles"]) {
        const int tile = t.value("tile", 0);
        const std::string file = g["files"].at(static_cast<std::size_t>(tile)).get<std::string>();
        std::optional<Homography> h;
        if (t["homography"].is_array()) {
          Homography m{};
          for (int i = 0; i < 9; ++i)
            m[static_cast<std::size_t>(i)] = t["homography"][i / 3][i % 3];
          h = m;
        }
        const bool fallback = !t["fallback"].is_null();
        PanelRect region{};
        if (t.contains("region")) region = t["region"].get<PanelRect>();
        std::vector<std::array<int, 2>> outline;
        if (t.contains("found_panel")) outline = t["found_panel"].get<decltype(outline)>();
        try {
          out += img(data_uri(panel_tile_png(file, tile, h, region, fallback, outline)),
                     g.value("prefix", "") + " " + t.value("band", ""));
        } catch (const std::exception& e) {
          out += note(e.what());
        }
        if (t["registration"].is_object()) {
          const json& reg = t["registration"];
          table += std::string("<tr") + (fallback ? " class=\"fallback\"" : "") +
                   "><td class=\"name\">" + escape(t.value("band", "")) +
                   "</td><td class=\"name\">" +
                   escape(reg.value("outcome", std::string()) +
                          (fallback ? " → " + t["fallback"].get<std::string>() : "")) +
                   "</td><td>" + std::to_string(reg.value("reference_descriptors", 0)) +
                   "</td><td>" + std::to_string(reg.value("other_descriptors", 0)) + "</td><td>" +
                   std::to_string(reg.value("good_matches", 0)) + "</td><td>" +
                   std::to_string(reg.value("inliers", 0)) + "</td></tr>\n";
        }
      }
      out += "</div>\n" + table + "</table>\n";
    }
    out += "<h3>定标板辐亮度 (W m⁻² sr⁻¹ nm⁻¹)</h3>\n<table>\n<tr><th>定标板组</th>";
    for (const json& b : p["bands"]) out += "<th>" + std::to_string(b.get<int>()) + " nm</th>";
    out += "</tr>\n";
    for (const json& g : p["groups"]) {
      out += "<tr><td class=\"name\">" + escape(g.value("prefix", "")) + "</td>";
      if (g.contains("radiance"))
        for (const json& v : g["radiance"]) out += "<td>" + number(v.get<double>()) + "</td>";
      out += "</tr>\n";
    }
    if (p["radiance_mean"].is_array()) {
      out += "<tr><th>平均</th>";
      for (const json& v : p["radiance_mean"]) out += "<th>" + number(v.get<double>()) + "</th>";
      out += "</tr>\n";
    }
    return out + "</table>\n";
  }

  std::string sif() {
    std::string out = "<h2>SIF 图像</h2>\n";
    std::vector<fs::path> images;
    for (const json& p : r_["products"]) {
      const std::string name = p.get<std::string>();
      if (name.ends_with("_SIF.tif")) images.push_back(folder_ / fs::path(name));
    }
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
    for (const json& s : r_["stages"])
      out += "<tr><td class=\"name\">" + escape(s.value("stage", "")) + "</td><td>" +
             number(s.value("seconds", 0.0), 3) + "</td></tr>\n";
    out += "</table>\n<h2>输出产品</h2>\n<pre>";
    for (const json& p : r_["products"]) out += escape(p.get<std::string>()) + "\n";
    out += "</pre>\n" + untagged() + "<h2>状态行</h2>\n<pre>";
    for (const json& l : r_["status_lines"]) out += escape(l.get<std::string>()) + "\n";
    return out + "</pre>\n";
  }

  // Stacks kept without their tags, marked as fallbacks are; records from before the field have
  // none.
  std::string untagged() const {
    const auto list = r_.find("untagged");
    if (list == r_.end() || !list->is_array() || list->empty()) return "";
    std::string out = "<h3>未写标签的波段组合</h3>\n<table>\n<tr><th>产品</th><th>原因</th></tr>\n";
    for (const json& u : *list)
      out += "<tr class=\"fallback\"><td class=\"name\">" +
             escape(u.value("product", std::string())) + "</td><td class=\"name\">" +
             escape(u.value("reason", std::string())) + "</td></tr>\n";
    return out + "</table>\n";
  }

  fs::path folder_;
  json r_;
  int channel_num_ = 3;
  std::vector<json> groups_;
  std::vector<std::string> prefixes_;
};

}  // namespace

fs::path write_quality_report(const fs::path& output_folder) {
  Page page(output_folder, read_record(output_folder));
  const std::string html = page.html();
  const fs::path path = output_folder / kQualityReportName;
  const fs::path partial = output_folder / (std::string(kQualityReportName) + ".partial");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << html;
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      throw Error(Message(MessageId::file_write_failed, path));
    }
  }
  std::error_code ec;
  fs::rename(partial, path, ec);
  if (ec) throw Error(Message(MessageId::file_not_written, path, ec.message()));
  return path;
}

}  // namespace radcal::report
