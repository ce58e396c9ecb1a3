// SPDX-License-Identifier: Apache-2.0
// btsnoop files into the simulated hub's capture reader.

#include <cstddef>
#include <cstdint>

#include "adv_report.h"
#include "btsnoop.h"
#include "fuzz_platform.h"
#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ble::CaptureContents capture = ble::ParseBtsnoop(data, size);
  // Each report comes out as an event holding that report alone; a faulty
  // report event comes out whole, as it was.
  for (const ble::CapturedReport& report : capture.reports) {
    const ble::CheckedReports checked =
        ble::ParseReportEventChecked(report.event.data(), report.event.size());
    FUZZ_CHECK(checked.reportEvent);
    FUZZ_CHECK(checked.fault != ble::ReportFault::kNone ||
               ble::SplitReportEvent(report.event.data(), report.event.size()).size() == 1);
  }
  simhub::ScenarioFromBtsnoop(data, size);
  return 0;
}
