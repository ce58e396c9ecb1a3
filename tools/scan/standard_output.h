// SPDX-License-Identifier: Apache-2.0
#pragma once

// Standard output is an output like the others. Its first failed write (a
// full disk, a file-size limit, a closed pipe) is noted with its reason;
// the scan stops on it, what is left to say goes to standard error, and at
// the end a regular file is cut back to its last whole line.

#include <cstddef>
#include <cstdio>

namespace scantool {

// The block an output is written in: in the file system's few kilobytes, a
// line or row per report costs a write per few of them.
constexpr size_t kOutputBufferBytes = size_t{1} << 16;

// Standard output, unless a terminal, is written in blocks of
// kOutputBufferBytes (a live scan still flushes each report event). Call
// before anything is written to it.
void BufferStandardOutput();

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
