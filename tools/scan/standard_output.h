// SPDX-License-Identifier: Apache-2.0
#pragma once

// Standard output is an output like the others. Its first failed write (a
// full disk, a file-size limit, a closed pipe) is noted with its reason;
// the scan stops on it, what is left to say goes to standard error, and at
// the end a regular file is cut back to its last whole line.

#include <cstdio>

namespace scantool {

// Whether a write to standard output has failed; the first time it is seen
// to, its reason is kept. Safe from any thread.
bool StandardOutputFailed();

// Where the lines after the reports go: standard error with --json (whose
// standard output holds JSON alone) or once standard output has failed.
std::FILE* ClosingStream(bool json);

// At the end of the run: flushes standard output and, when it failed, cuts
// a regular file back to its last whole line and says why in one line
// (not for a closed pipe, which a reader closes on purpose). Returns
// `status`, or 1 when it was 0 and standard output failed.
int FinishStandardOutput(int status);

}  // namespace scantool
