// SPDX-License-Identifier: Apache-2.0
#pragma once

// Host-only control of the host sensor log, which the library cannot raise
// past: OpenBleSsc sets the verbose level each time it runs, so a tool that
// wants a readable standard error caps the level here instead.

namespace hostlog {

// Lines above `level` (0 silent ... 4 verbose) are dropped whatever
// sensors_log::set_level says. The environment variable SSC_LOG_LEVEL, read
// at the first line, sets the initial cap; without it, errors only (1).
void SetLevelCap(int level);
int LevelCap();
// True when SSC_LOG_LEVEL held a level (a single digit 0 to 4).
bool LevelCapFromEnvironment();

// Called with each line that is written (level, text without the newline),
// on the thread that logs, after the line is out. For tests that wait for a
// line; null removes it. The function must stay valid while installed.
using LineObserver = void (*)(int level, const char* line);
void SetLineObserver(LineObserver observer);

}  // namespace hostlog
