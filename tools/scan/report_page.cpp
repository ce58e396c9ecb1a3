// SPDX-License-Identifier: Apache-2.0
#include "report_page.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include "capture_files.h"
#include "device_table.h"
#include "number_text.h"
#include "report_view.h"
#include "scan_options.h"

namespace scantool {

namespace {

// The table sort: reads cells' text and data-sort attributes only, never
// evaluates them; the device charts follow the rows' order. #sort=KEY or
// #sort=-KEY in the address sorts on load.
const char kScript[] =
    "(function () {\n"
    "  var table = document.getElementById('devices');\n"
    "  if (!table) return;\n"
    "  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);\n"
    "  function key(cell, numeric) {\n"
    "    var v = cell.getAttribute('data-sort');\n"
    "    if (v === null) v = cell.textContent;\n"
    "    if (!numeric) return v.toLowerCase();\n"
    "    var n = parseFloat(v);\n"
    "    return isNaN(n) ? -Infinity : n;\n"
    "  }\n"
    "  function sortBy(column, descending) {\n"
    "    var numeric = heads[column].getAttribute('data-type') === 'num';\n"
    "    var body = table.tBodies[0];\n"
    "    var rows = Array.prototype.slice.call(body.rows);\n"
    "    rows.sort(function (a, b) {\n"
    "      var x = key(a.cells[column], numeric), y = key(b.cells[column], numeric);\n"
    "      var c = x < y ? -1 : (x > y ? 1 : 0);\n"
    "      return descending ? -c : c;\n"
    "    });\n"
    "    rows.forEach(function (r) { body.appendChild(r); });\n"
    "    var charts = document.getElementById('charts');\n"
    "    if (charts) {\n"
    "      var byAddress = {};\n"
    "      Array.prototype.forEach.call(charts.children, function (s) {\n"
    "        byAddress[s.getAttribute('data-address')] = s;\n"
    "      });\n"
    "      rows.forEach(function (r) {\n"
    "        var s = byAddress[r.getAttribute('data-address')];\n"
    "        if (s) charts.appendChild(s);\n"
    "      });\n"
    "    }\n"
    "    heads.forEach(function (h) { h.removeAttribute('aria-sort'); });\n"
    "    heads[column].setAttribute('aria-sort', descending ? 'descending' : 'ascending');\n"
    "  }\n"
    "  heads.forEach(function (h, i) {\n"
    "    h.addEventListener('click', function () {\n"
    "      sortBy(i, h.getAttribute('aria-sort') === 'ascending');\n"
    "    });\n"
    "  });\n"
    "  var m = /^#sort=(-?)([a-z-]+)$/.exec(location.hash);\n"
    "  if (m) heads.forEach(function (h, i) {\n"
    "    if (h.getAttribute('data-key') === m[2]) sortBy(i, m[1] === '-');\n"
    "  });\n"
    "})();\n";
// SHA-256 of kScript, base64: the only script the page's policy lets run.
const char kScriptHash[] = "sha256-l9bzHkwBUujIsSTQsooPHLODdGZ50IatNmZFsGvhass=";

// Twelve trace colours for the overlay, told apart on screen and in print.
const char* const kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#393b79", "#637939"};
constexpr size_t kPaletteSize = sizeof(kPalette) / sizeof(kPalette[0]);

std::string PaletteStyle() {
  std::string style;
  for (size_t i = 0; i < kPaletteSize; ++i) {
    const std::string number = std::to_string(i);
    style.append(".overlay .c").append(number).append("{stroke:").append(kPalette[i]);
    style.append("}.legend .c").append(number).append("{background:").append(kPalette[i]);
    style += '}';
  }
  return style;
}

const char kStyle[] =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em}h3{font-size:1em;margin:1em 0 .2em}"
    "table{border-collapse:collapse}td,th{padding:2px 8px;border-bottom:1px solid #ddd;"
    "text-align:left;white-space:nowrap}th{cursor:pointer;background:#f3f3f3}"
    R"(th[aria-sort=ascending]::after{content:' \25B2'})"
    R"(th[aria-sort=descending]::after{content:' \25BC'})"
    "td.num{text-align:right}table.header "
    "td{white-space:normal}pre{background:#f7f7f7;padding:.6em;overflow:auto;"
    "white-space:pre-wrap;overflow-wrap:anywhere}"
    "svg{display:block;width:100%;height:auto}.axis{stroke:#999;stroke-width:1}"
    ".grid{stroke:#e6e6e6;stroke-width:1}.label{font-size:11px;fill:#555}"
    ".trace{fill:none;stroke:#4a7fc1;stroke-width:1;stroke-opacity:.45}.range{stroke:#4a7fc1;"
    "stroke-width:1}.overlay polyline{fill:none;stroke-width:1.2;stroke-opacity:.8}"
    ".overlay circle{fill:none;stroke-width:1.5}"
    // Scan responses as rings over the advertising dots: neither hides the other.
    "circle.adv{fill:#1f5fae}circle.rsp{fill:none;stroke:#e07b00;stroke-width:1}"
    ".bar{fill:#5a9e5a}.bar.none{fill:#b55}.note{color:#666}"
    ".legend{list-style:none;padding:0;display:flex;flex-wrap:wrap;gap:2px 14px;font-size:12px}"
    ".legend span{display:inline-block;width:12px;height:3px;margin-right:4px;"
    "vertical-align:middle}";

// Charts are drawn in these units and scaled to the page's width.
constexpr double kChartWidth = 960;
constexpr double kChartHeight = 130;
constexpr double kOverlayHeight = 280;
constexpr double kMarginLeft = 52;
constexpr double kMarginRight = 12;
constexpr double kMarginTop = 8;
constexpr double kMarginBottom = 30;
constexpr double kStripHeight = 34;
constexpr int kMinTimeTicks = 5;

std::string Num(double value) { return Fixed(value, 2); }

// The pieces of an element appended in place: a chart has a few elements
// per point, and a string for each of their numbers cost the page its time.
// A coordinate has two decimals.
void Put(std::string& out, const char* text) { out += text; }
void Put(std::string& out, double coordinate) { AppendFixed(out, coordinate, 2); }
void Put(std::string& out, uint64_t count) { out += std::to_string(count); }
template <typename First, typename... Rest>
void Put(std::string& out, const First& first, const Rest&... rest) {
  Put(out, first);
  Put(out, rest...);
}

// Times as the views print them: seconds with microseconds, trimmed.
std::string Seconds(double value) { return Fixed(value, 6); }

bool SameBucket(double a, double b, double width) {
  return std::floor(a / width) == std::floor(b / width);
}

void Merge(TimeBucket& into, const TimeBucket& from) {
  into.first = std::min(into.first, from.first);
  into.last = std::max(into.last, from.last);
  into.minRssi = std::min(into.minRssi, from.minRssi);
  into.maxRssi = std::max(into.maxRssi, from.maxRssi);
  into.count += from.count;
}

// Maps the scan's time span and an RSSI range onto a chart's area.
struct Axes {
  double t0 = 0, t1 = 1;
  int rssiLow = -100, rssiHigh = -20;
  double height = kChartHeight;
  double X(double t) const {
    const double span = t1 > t0 ? t1 - t0 : 1;
    return kMarginLeft + (t - t0) / span * (kChartWidth - kMarginLeft - kMarginRight);
  }
  double Y(double rssi) const {
    const double range = rssiHigh > rssiLow ? rssiHigh - rssiLow : 1;
    return kMarginTop + (rssiHigh - rssi) / range * (height - kMarginTop - kMarginBottom);
  }
};

// "1 report", "2 reports".
std::string Counted(uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The largest step of 1, 2 or 5 times a power of ten that puts at least
// kMinTimeTicks ticks on `span`.
double TimeStep(double span) {
  double step = std::pow(10.0, std::ceil(std::log10(span)));
  static const double kDivisors[] = {2, 2.5, 2};  // 10 -> 5 -> 2 -> 1.
  for (size_t i = 0; span / step < kMinTimeTicks; i = (i + 1) % 3) step /= kDivisors[i];
  return step;
}

// Tick labels with as many decimals as the step has.
int StepDecimals(double step) {
  return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

void AppendTimeAxis(std::string& svg, const Axes& axes, double height) {
  const double y = height - kMarginBottom;
  svg += "<g class='time-axis'><line class='axis' x1='" + Num(kMarginLeft) + "' y1='" + Num(y) +
         "' x2='" + Num(kChartWidth - kMarginRight) + "' y2='" + Num(y) + "'/>";
  const double step = TimeStep(axes.t1 - axes.t0);
  const int decimals = StepDecimals(step);
  for (double k = std::ceil(axes.t0 / step - 1e-9); k * step <= axes.t1 + step * 1e-9; ++k) {
    const double x = axes.X(k * step);
    svg += "<line class='axis tick' x1='" + Num(x) + "' y1='" + Num(y) + "' x2='" + Num(x) +
           "' y2='" + Num(y + 4) + "'/><text class='label' text-anchor='middle' x='" + Num(x) +
           "' y='" + Num(y + 15) + "'>" + Fixed(k * step, decimals) + "</text>";
  }
  svg += "<text class='label' text-anchor='end' x='" + Num(kChartWidth - kMarginRight) + "' y='" +
         Num(height - 2) + "'>time (s)</text></g>";
}

// Ticks every 10 dB, or 20 where the range is wide, with grid lines.
void AppendRssiAxis(std::string& svg, const Axes& axes) {
  const int step = axes.rssiHigh - axes.rssiLow > 60 ? 20 : 10;
  svg += "<g class='rssi-axis'>";
  for (int rssi = axes.rssiHigh - (((axes.rssiHigh % step) + step) % step); rssi >= axes.rssiLow;
       rssi -= step) {
    const double y = axes.Y(rssi);
    svg += "<line class='grid' x1='" + Num(kMarginLeft) + "' y1='" + Num(y) + "' x2='" +
           Num(kChartWidth - kMarginRight) + "' y2='" + Num(y) +
           "'/><text class='label tick' text-anchor='end' x='" + Num(kMarginLeft - 4) + "' y='" +
           Num(y + 4) + "'>" + std::to_string(rssi) + "</text>";
  }
  const double middle = (axes.Y(axes.rssiHigh) + axes.Y(axes.rssiLow)) / 2;
  svg += "<text class='label' text-anchor='middle' transform='translate(11," + Num(middle) +
         ") rotate(-90)'>RSSI (dBm)</text></g>";
}

std::string SvgOpen(const char* cls, double height) {
  return std::string("<svg class='") + cls + "' viewBox='0 0 " + Num(kChartWidth) + " " +
         Num(height) + "' preserveAspectRatio='xMinYMin meet'";
}

// A device's reports in time order, adverts and scan responses together.
std::vector<TimeBucket> InTimeOrder(const ReportPageRecorder::DeviceSeries& series) {
  std::vector<TimeBucket> all = series.adverts.Buckets();
  all.insert(all.end(), series.scanResponses.Buckets().begin(),
             series.scanResponses.Buckets().end());
  std::sort(all.begin(), all.end(),
            [](const TimeBucket& a, const TimeBucket& b) { return a.first < b.first; });
  return all;
}

// The point lists of a device's trace: one per stretch in which it was heard.
std::vector<std::string> TraceLines(const ReportPageRecorder::DeviceSeries& series,
                                    const Axes& axes) {
  const std::vector<TimeBucket> all = InTimeOrder(series);
  std::vector<double> gaps;
  for (size_t i = 1; i < all.size(); ++i) gaps.push_back(all[i].first - all[i - 1].last);
  double median = 0;
  if (!gaps.empty()) {
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2),
                     gaps.end());
    median = gaps[gaps.size() / 2];
  }
  // Not heard: a silence of ten of its usual gaps, and at least two seconds.
  const double silence = std::max(2.0, 10 * median);
  std::vector<std::string> lines;
  std::string line;
  const auto flush = [&] {
    if (line.find(' ') != std::string::npos) lines.push_back(line);
    line.clear();
  };
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0 && all[i].first - all[i - 1].last > silence) flush();
    const double mid = (static_cast<double>(all[i].minRssi) + all[i].maxRssi) / 2;
    if (!line.empty()) line += ' ';
    Put(line, axes.X((all[i].first + all[i].last) / 2), ",", axes.Y(mid));
  }
  flush();
  return lines;
}

// A device's RSSI: adverts and scan responses as points (one per report
// until the series is decimated, then one per bucket with its min/max
// range), joined by a line that breaks where the device was not heard.
std::string DeviceChart(const ReportPageRecorder::DeviceSeries& series, const Axes& axes) {
  const size_t points = series.adverts.Buckets().size() + series.scanResponses.Buckets().size();
  std::string svg =
      SvgOpen("rssi", axes.height) + " data-reports='" + std::to_string(series.reports) +
      "' data-points='" + std::to_string(points) + "' data-decimated='" +
      (series.adverts.Decimated() || series.scanResponses.Decimated() ? "1" : "0") + "'>";
  AppendRssiAxis(svg, axes);
  AppendTimeAxis(svg, axes, axes.height);
  for (const std::string& line : TraceLines(series, axes)) {
    svg += "<polyline class='trace' points='" + line + "'/>";
  }
  const auto appendPoints = [&](const BucketSeries& buckets, const char* kind, const char* r) {
    for (const TimeBucket& b : buckets.Buckets()) {
      const double x = axes.X((b.first + b.last) / 2);
      if (b.maxRssi != b.minRssi) {
        Put(svg, "<line class='range' x1='", x, "' y1='", axes.Y(b.minRssi), "' x2='", x, "' y2='",
            axes.Y(b.maxRssi), "'/>");
      }
      Put(svg, "<circle class='", kind, "' cx='", x, "' cy='",
          axes.Y((static_cast<double>(b.minRssi) + b.maxRssi) / 2), "' r='", r, "' data-count='",
          b.count, "'/>");
    }
  };
  appendPoints(series.adverts, "adv", "1.8");
  appendPoints(series.scanResponses, "rsp", "2.8");
  svg += "</svg>";
  return svg;
}

std::string IndexLabel(int index, const std::map<int, std::string>& labels) {
  if (index == kIndexNone) return "no index";
  const auto label = labels.find(index);
  return "index " + std::to_string(index) +
         (label != labels.end() && !label->second.empty() ? ": " + label->second : "");
}

// One strip per filter index, those that passed nothing included: bars of
// the reports it passed per time bucket, each strip scaled to its own
// busiest bucket.
std::string FilterStrips(const ReportPageRecorder& recorder,
                         const std::map<int, std::string>& labels, const Axes& axes) {
  const std::map<int, BucketSeries>& filters = recorder.Filters();
  if (filters.empty() && labels.empty()) {
    return "<p class='note'>The source did not say which filter index passed each "
           "report.</p>";
  }
  // "no index" last: the reports no filter index passed.
  std::vector<int> order;
  order.reserve(labels.size() + filters.size());
  for (const auto& entry : labels) order.push_back(entry.first);
  for (const auto& entry : filters) {
    if (entry.first != kIndexNone && labels.count(entry.first) == 0) order.push_back(entry.first);
  }
  std::sort(order.begin(), order.end());
  if (filters.count(kIndexNone) != 0) order.push_back(kIndexNone);
  static const BucketSeries kNothing;
  const auto seriesOf = [&](int index) -> const BucketSeries& {
    const auto found = filters.find(index);
    return found != filters.end() ? found->second : kNothing;
  };
  const double height = kStripHeight * static_cast<double>(order.size()) + kMarginBottom;
  std::string html = SvgOpen("filters", height) + ">";
  for (size_t row = 0; row < order.size(); ++row) {
    const BucketSeries& series = seriesOf(order[row]);
    // Each strip to its own peak: a busy index must not flatten a quiet one.
    uint64_t peak = 1;
    for (const TimeBucket& b : series.Buckets()) peak = std::max(peak, b.count);
    const double top = kStripHeight * static_cast<double>(row);
    const double base = top + kStripHeight - 3;
    html += "<g class='strip' data-index='" + std::to_string(order[row]) + "' data-reports='" +
            std::to_string(series.Count()) + "'>";
    html += "<text class='label' x='" + Num(kMarginLeft) + "' y='" + Num(top + 11) + "'>" +
            HtmlEscape(IndexLabel(order[row], labels)) + " (" + Counted(series.Count(), "report") +
            ")</text>";
    for (const TimeBucket& b : series.Buckets()) {
      const double barHeight =
          (kStripHeight - 16) * static_cast<double>(b.count) / static_cast<double>(peak);
      const double x0 = axes.X(b.first);
      const double x1 = std::max(axes.X(b.last), x0 + 1);
      html += std::string("<rect class='bar") + (order[row] == kIndexNone ? " none" : "") +
              "' x='" + Num(x0) + "' y='" + Num(base - barHeight) + "' width='" + Num(x1 - x0) +
              "' height='" + Num(std::max(barHeight, 0.5)) + "'/>";
    }
    html += "</g>";
  }
  AppendTimeAxis(html, axes, height);
  html += "</svg><ul>";
  for (const int index : order) {
    html += "<li>" + HtmlEscape(IndexLabel(index, labels)) + ": " +
            Counted(seriesOf(index).Count(), "report") + "</li>";
  }
  return html + "</ul>";
}

std::string OptionalNumber(const std::optional<double>& value, int decimals) {
  return value ? Fixed(*value, decimals) : "n/a";
}

std::string Cell(const std::string& text, const std::string& sortKey = {}, bool numeric = false) {
  std::string cell = numeric ? "<td class='num'" : "<td";
  if (!sortKey.empty()) cell += " data-sort='" + HtmlEscape(sortKey) + "'";
  return cell + ">" + HtmlEscape(text) + "</td>";
}

std::string DeviceTableHtml(const std::vector<PageDeviceRow>& rows) {
  struct Column {
    const char* key;
    const char* title;
    bool numeric;
  };
  static const Column kColumns[] = {
      {"address", "Address", false},   {"type", "Type", false},
      {"name", "Name", false},         {"count", "Reports", true},
      {"rssi-min", "RSSI min", true},  {"rssi", "RSSI avg", true},
      {"rssi-max", "RSSI max", true},  {"first", "First seen (s)", true},
      {"last", "Last seen (s)", true}, {"interval", "Interval (ms)", true}};
  std::string html = "<table id='devices'><thead><tr>";
  for (const Column& column : kColumns) {
    html += std::string("<th data-key='") + column.key + "'" +
            (column.numeric ? " data-type='num'" : "") + ">" + column.title + "</th>";
  }
  html += "</tr></thead><tbody>";
  for (const PageDeviceRow& row : rows) {
    const auto rssi = [](const std::optional<int>& v) {
      return v ? std::to_string(*v) : std::string("n/a");
    };
    html += "<tr data-address='" + HtmlEscape(row.address) + "'>";
    html += Cell(row.address) + Cell(row.addressType) + Cell(row.name);
    html += Cell(std::to_string(row.reports), std::to_string(row.reports), true);
    html += Cell(rssi(row.minRssi), rssi(row.minRssi), true);
    html += Cell(OptionalNumber(row.avgRssi, 1), OptionalNumber(row.avgRssi, 3), true);
    html += Cell(rssi(row.maxRssi), rssi(row.maxRssi), true);
    html += Cell(Fixed(row.firstSeen, 3), Seconds(row.firstSeen), true);
    html += Cell(Fixed(row.lastSeen, 3), Seconds(row.lastSeen), true);
    html += Cell(OptionalNumber(row.intervalMs, 1), OptionalNumber(row.intervalMs, 3), true);
    html += "</tr>";
  }
  return html + "</tbody></table>";
}

// The RSSI range every chart shares, so that charts compare at a glance.
Axes SharedAxes(const ReportPageRecorder& recorder) {
  Axes axes;
  axes.t0 = recorder.First();
  axes.t1 = recorder.Last() > recorder.First() ? recorder.Last() : recorder.First() + 1;
  bool any = false;
  int low = 0;
  int high = 0;
  for (const auto& entry : recorder.Devices()) {
    for (const BucketSeries* series : {&entry.second.adverts, &entry.second.scanResponses}) {
      for (const TimeBucket& b : series->Buckets()) {
        low = any ? std::min(low, b.minRssi) : b.minRssi;
        high = any ? std::max(high, b.maxRssi) : b.maxRssi;
        any = true;
      }
    }
  }
  if (any) {
    axes.rssiLow = (low / 10 - (low % 10 != 0 ? 1 : 0)) * 10;  // Down to a multiple of 10.
    axes.rssiHigh = std::max(axes.rssiLow + 10, (high / 10 + (high % 10 > 0 ? 1 : 0)) * 10);
  }
  return axes;
}

// The charted devices in the table's order, then any the table lacks.
std::vector<std::pair<const std::string*, const ReportPageRecorder::DeviceSeries*>> ChartOrder(
    const ReportPageData& data, const ReportPageRecorder& recorder) {
  std::vector<std::pair<const std::string*, const ReportPageRecorder::DeviceSeries*>> order;
  std::set<std::string> listed;
  for (const PageDeviceRow& row : data.devices) {
    const auto found = recorder.Devices().find(row.address);
    if (found != recorder.Devices().end() && listed.insert(row.address).second) {
      order.emplace_back(&found->first, &found->second);
    }
  }
  for (const auto& [address, series] : recorder.Devices()) {
    if (listed.count(address) == 0) order.emplace_back(&address, &series);
  }
  return order;
}

std::string DeviceTitle(const std::string& address,
                        const std::map<std::string, std::string>& names) {
  const auto name = names.find(address);
  return name != names.end() && !name->second.empty() ? address + " " + name->second : address;
}

// Every charted device's RSSI on one axis, one colour each, with a legend.
std::string OverlayChart(const ReportPageData& data, const ReportPageRecorder& recorder,
                         const Axes& shared, const std::map<std::string, std::string>& names) {
  const auto order = ChartOrder(data, recorder);
  if (order.empty()) return "<p class='note'>No report with an RSSI.</p>";
  Axes axes = shared;
  axes.height = kOverlayHeight;
  std::string svg =
      SvgOpen("overlay", axes.height) + " data-devices='" + std::to_string(order.size()) + "'>";
  AppendRssiAxis(svg, axes);
  AppendTimeAxis(svg, axes, axes.height);
  std::string legend = "<ul class='legend'>";
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string colour = "c" + std::to_string(i % kPaletteSize);
    svg += "<g class='" + colour + "' data-address='" + HtmlEscape(*order[i].first) + "'>";
    const std::vector<std::string> lines = TraceLines(*order[i].second, axes);
    for (const std::string& line : lines) svg += "<polyline points='" + line + "'/>";
    // A device heard once, or only in moments far apart, still shows: as rings.
    if (lines.empty()) {
      for (const TimeBucket& b : InTimeOrder(*order[i].second)) {
        svg += "<circle r='2' cx='" + Num(axes.X((b.first + b.last) / 2)) + "' cy='" +
               Num(axes.Y((static_cast<double>(b.minRssi) + b.maxRssi) / 2)) + "'/>";
      }
    }
    svg += "</g>";
    legend += "<li><span class='" + colour + "'></span>" +
              HtmlEscape(DeviceTitle(*order[i].first, names)) + "</li>";
  }
  return svg + "</svg>" + legend + "</ul>";
}

std::string Charts(const ReportPageData& data, const ReportPageRecorder& recorder, const Axes& axes,
                   const std::map<std::string, std::string>& names) {
  std::string html = "<div id='charts'>";
  size_t number = 0;
  for (const auto& [address, series] : ChartOrder(data, recorder)) {
    ++number;
    html += "<section class='device' id='device-" + std::to_string(number) + "' data-address='" +
            HtmlEscape(*address) + "'><h3>" + HtmlEscape(DeviceTitle(*address, names));
    html += " <span class='note'>" + Counted(series->reports, "report");
    if (series->scanResponses.Count() != 0) {
      html += ", " + Counted(series->scanResponses.Count(), "scan response") + " (orange rings)";
    }
    if (series->rssiNotAvailable != 0) {
      html += ", " + std::to_string(series->rssiNotAvailable) + " without RSSI";
    }
    html += "</span></h3>" + DeviceChart(*series, axes) + "</section>";
  }
  html += "</div>";
  if (recorder.NotCharted() != 0) {
    html += "<p class='note'>" + Counted(recorder.NotCharted(), "report") +
            " of devices past the first " + std::to_string(kMaxChartedDevices) +
            " are in the table, not charted.</p>";
  }
  return html;
}

}  // namespace

void BucketSeries::Add(double seconds, int rssi) {
  ++count_;
  const TimeBucket point{seconds, seconds, rssi, rssi, 1};
  if (width_ > 0 && !buckets_.empty() && SameBucket(buckets_.back().first, seconds, width_)) {
    Merge(buckets_.back(), point);
  } else {
    buckets_.push_back(point);
  }
  if (buckets_.size() > kMaxPointsPerSeries) Coarsen();
}

void BucketSeries::Coarsen() {
  while (buckets_.size() > kMaxPointsPerSeries) {
    if (width_ == 0) {
      const double span = buckets_.back().last - buckets_.front().first;
      width_ = span > 0 ? 2 * span / static_cast<double>(kMaxPointsPerSeries) : 1e-6;
    } else {
      width_ *= 2;
    }
    std::vector<TimeBucket> merged;
    merged.reserve(buckets_.size());
    for (const TimeBucket& bucket : buckets_) {
      if (!merged.empty() && SameBucket(merged.back().first, bucket.first, width_)) {
        Merge(merged.back(), bucket);
      } else {
        merged.push_back(bucket);
      }
    }
    buckets_ = std::move(merged);
  }
}

void ReportPageRecorder::Add(const PageReport& report) {
  first_ = reports_ == 0 ? report.seconds : std::min(first_, report.seconds);
  last_ = reports_ == 0 ? report.seconds : std::max(last_, report.seconds);
  ++reports_;
  if (report.frame != 0) {
    firstFrame_ = firstFrame_ == 0 ? report.frame : std::min(firstFrame_, report.frame);
    lastFrame_ = std::max(lastFrame_, report.frame);
  }
  if (report.filters != nullptr) {
    if (report.filters->none()) {
      filters_[kIndexNone].Add(report.seconds, 0);
    } else {
      for (size_t index = 0; index < report.filters->size(); ++index) {
        if (report.filters->test(index)) filters_[static_cast<int>(index)].Add(report.seconds, 0);
      }
    }
  }
  auto device = devices_.find(report.address);
  if (device == devices_.end()) {
    if (devices_.size() >= kMaxChartedDevices) {
      ++notCharted_;
      return;
    }
    device = devices_.emplace(report.address, DeviceSeries{}).first;
  }
  DeviceSeries& series = device->second;
  ++series.reports;
  if (report.rssi == kRssiNotAvailable) {
    ++series.rssiNotAvailable;
    return;
  }
  (report.scanResponse ? series.scanResponses : series.adverts).Add(report.seconds, report.rssi);
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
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
      case '\'':
        out += "&#39;";
        break;
      case '\n':
      case '\t':
        out += c;  // Lines of the findings' text.
        break;
      default:
        // Bytes of 0x80 and above are our own UTF-8: the radio's reach here escaped.
        if (byte < 0x20 || byte == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

const char* ReportPageScript() { return kScript; }

std::string RenderReportPage(const ReportPageData& data, const ReportPageRecorder& recorder) {
  const Axes axes = SharedAxes(recorder);
  std::string html =
      "<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'>"
      R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; )"
      R"(style-src 'unsafe-inline'; script-src ')";
  html += kScriptHash;
  html += R"('"><title>)" + HtmlEscape(data.title) + "</title><style>" + kStyle + PaletteStyle() +
          "</style></head><body>\n<h1>" + HtmlEscape(data.title) + "</h1>\n<table class='header'>";
  for (const auto& [label, value] : data.header) {
    html += "<tr><th>" + HtmlEscape(label) + "</th><td>" + HtmlEscape(value) + "</td></tr>";
  }
  html += "</table>\n<h2>Filters</h2>";
  if (data.filtersTyped.empty() && data.filtersSent.empty()) {
    html += "<p class='note'>none: every report passes</p>";
  } else {
    html += "<table class='filters-given'><tr><th>as typed</th><td>";
    for (const std::string& typed : data.filtersTyped) html += HtmlEscape(typed) + "<br>";
    html += "</td></tr><tr><th>as sent</th><td><code>";
    for (const std::string& sent : data.filtersSent) html += HtmlEscape(sent) + "<br>";
    html += "</code></td></tr></table>";
  }
  std::map<std::string, std::string> names;
  for (const PageDeviceRow& row : data.devices) names[row.address] = row.name;
  html += "\n<h2>Devices</h2><p class='note'>" + Counted(data.devices.size(), "device") +
          "; click a column to sort (the charts below follow).</p>" + DeviceTableHtml(data.devices);
  if (!data.filtersTyped.empty() || !data.filtersSent.empty()) {
    html += std::string("<p class='note'>") + kFilteredIntervalNote + ".</p>";
  }
  html +=
      "\n<h2>What each filter index passed</h2>" + FilterStrips(recorder, data.filterLabels, axes);
  html += "\n<h2>RSSI of every device</h2>" + OverlayChart(data, recorder, axes, names);
  html +=
      "\n<h2>RSSI over time, per device</h2><p class='note'>Blue dots: advertising PDUs; orange "
      "rings: scan responses; a vertical bar is the RSSI range of merged reports; the line breaks "
      "where the device was not heard.</p>" +
      Charts(data, recorder, axes, names);
  for (const auto& [title, text] : data.findings) {
    html += "\n<h2>" + HtmlEscape(title) + "</h2><pre>" + HtmlEscape(text) + "</pre>";
  }
  html += "\n<script>";
  html += kScript;
  html += "</script>\n</body></html>\n";
  return html;
}

std::vector<PageDeviceRow> PageDeviceRows(const DeviceTable& table) {
  std::vector<PageDeviceRow> rows;
  for (const auto& [address, stats] : table.Devices()) {
    PageDeviceRow row;
    row.address = address;
    row.addressType = stats.addressType;
    row.name = stats.name;
    row.reports = stats.reports;
    // Reports without an RSSI are in no RSSI figure.
    if (stats.HasRssi()) {
      row.minRssi = stats.minRssi;
      row.maxRssi = stats.maxRssi;
      row.avgRssi = stats.AverageRssi();
    }
    row.firstSeen = stats.firstSeen;
    row.lastSeen = stats.lastSeen;
    const std::optional<double> interval = stats.Interval();
    if (interval) row.intervalMs = *interval * 1000;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string UtcText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

namespace {

// A replay that delivered nothing is still a capture: only reports without
// a record say the source has none.
std::string CaptureFramesText(const ReportPageRecorder& recorder) {
  if (recorder.FirstFrame() != 0) {
    return std::to_string(recorder.FirstFrame()) + " to " + std::to_string(recorder.LastFrame());
  }
  return recorder.Reports() == 0 ? "none (no report)" : "none (not a capture)";
}

}  // namespace

ReportPageData ScanPageData(const ScanRecord& record, std::vector<std::string> filtersTyped,
                            int status) {
  ReportPageData data;
  const ReportPageRecorder& recorder = record.recorder;
  data.header = {{"scanned", record.source},
                 {"reports", std::to_string(recorder.Reports()) + " from " +
                                 std::to_string(record.devices.size()) + " devices" +
                                 (record.untabled.empty() ? "" : "; " + record.untabled)},
                 {"time span", recorder.Reports() != 0 ? Fixed(recorder.First(), 6) + " s to " +
                                                             Fixed(recorder.Last(), 6) + " s"
                                                       : "no report"},
                 {"capture frames", CaptureFramesText(recorder)},
                 {"started", UtcText(record.started)},
                 {"ended", UtcText(record.ended)},
                 {"exit status", std::to_string(status)}};
  data.filtersTyped = std::move(filtersTyped);
  data.devices = record.devices;
  if (!record.verifyFindings.empty()) data.findings.emplace_back("--verify", record.verifyFindings);
  return data;
}

int WriteReportPage(std::FILE* out, const std::string& path, const ReportPageData& data,
                    const ReportPageRecorder& recorder, int status) {
  const std::string page = RenderReportPage(data, recorder);
  errno = 0;
  const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
  const int writeError = errno;
  const bool closed = std::fclose(out) == 0;
  if (written && closed) return status;
  std::fprintf(stderr, "error: --report %s: %s\n", Printable(path).c_str(),
               ble::ErrorText(written ? errno : writeError).c_str());
  return status != 0 ? status : 1;
}

}  // namespace scantool
