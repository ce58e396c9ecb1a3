// SPDX-License-Identifier: Apache-2.0
#pragma once

// ssc-ble-scan's --help for an 80-column terminal: the options in the man
// page's groups and order, each description wrapped beside its option,
// examples at the end. The long explanations are the man page's.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace scantool {

// The help groups, in the order --help prints them (the man page's). The
// simulated hub's and the traces' exist on the workstation only, and say so.
inline constexpr char kGroupScan[] = "Scan";
inline constexpr char kGroupFilters[] = "Filters";
inline constexpr char kGroupViews[] = "Views";
inline constexpr char kGroupSimulatedHub[] = "Simulated hub (workstation only)";
inline constexpr char kGroupTraces[] = "Traces (workstation only)";

// The terminal width the help fits, and where descriptions start.
inline constexpr size_t kHelpWidth = 80;
inline constexpr size_t kHelpColumn = 28;

// `text` in lines of at most `width` columns, broken at spaces; a word longer
// than `width` stands alone on its line rather than being cut.
std::vector<std::string> WrapText(const std::string& text, size_t width);

// Gives `app` this layout, with `examples` (one command each) at the end;
// the help flag joins the views.
void UseHelpLayout(CLI::App& app, const std::vector<std::string>& examples);

}  // namespace scantool
