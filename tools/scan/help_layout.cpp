// SPDX-License-Identifier: Apache-2.0
#include "help_layout.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>

namespace scantool {

namespace {

constexpr const char* kGroupOrder[] = {kGroupScan, kGroupFilters, kGroupViews, kGroupSimulatedHub,
                                       kGroupTraces};

class HelpLayout : public CLI::Formatter {
 public:
  // CLI11 prints groups in the order their first option was added, which puts
  // the help flag's group first; this prints them in the man page's order,
  // then any group it does not know, so that no option goes unlisted.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode /*mode*/) const override {
    std::string out = make_description(app) + make_usage(app, name);
    std::vector<std::string> groups(std::begin(kGroupOrder), std::end(kGroupOrder));
    for (const std::string& group : app->get_groups()) {
      if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
    }
    for (const std::string& group : groups) {
      const std::vector<const CLI::Option*> options =
          app->get_options([&group](const CLI::Option* option) {
            return option->get_group() == group && option->nonpositional();
          });
      if (!group.empty() && !options.empty()) out += make_group(group, false, options);
    }
    return out + "\n" + make_footer(app);
  }

  // Two-space indent, names, value; the description from kHelpColumn on,
  // wrapped, or on the next lines when the names reach that far.
  std::string make_option(const CLI::Option* option, bool positional) const override {
    const std::string left = "  " + make_option_name(option, positional) + make_option_opts(option);
    const std::vector<std::string> lines =
        WrapText(make_option_desc(option), kHelpWidth - kHelpColumn);
    const std::string indent(kHelpColumn, ' ');
    std::string out = left;
    size_t first = 0;
    if (!lines.empty() && left.size() < kHelpColumn) {
      out += std::string(kHelpColumn - left.size(), ' ') + lines[0];
      first = 1;
    }
    out += "\n";
    for (size_t i = first; i < lines.size(); ++i) out += indent + lines[i] + "\n";
    return out;
  }

  // The value's name, default and repetition; which options exclude each
  // other is the man page's to say, not a name column's.
  std::string make_option_opts(const CLI::Option* option) const override {
    if (!option->get_option_text().empty()) return " " + option->get_option_text();
    if (option->get_type_size() == 0) return "";
    std::string out;
    if (!option->get_type_name().empty()) out += " " + option->get_type_name();
    if (!option->get_default_str().empty()) out += "=" + option->get_default_str();
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
    return out;
  }
};

}  // namespace

std::vector<std::string> WrapText(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string word;
  std::string line;
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void UseHelpLayout(CLI::App& app, const std::vector<std::string>& examples) {
  app.formatter(std::make_shared<HelpLayout>());
  app.get_help_ptr()->group(kGroupViews);
  std::string footer = "Examples:\n";
  for (const std::string& example : examples) footer += "  " + example + "\n";
  footer += "\nEvery option in full: man ssc-ble-scan";
  app.footer(footer);
}

}  // namespace scantool
