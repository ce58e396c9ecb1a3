// SPDX-License-Identifier: Apache-2.0
// Files the stand-in reads and writes: nothing blocks on a FIFO, nothing
// grows without bound on a device, and a failed write is reported.

#include "link_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "adv_report.h"
#include "btsnoop.h"
#include "capture_files.h"
#include "child_process.h"
#include "hex_text.h"
#include "messages.h"
#include "temp_dir.h"

namespace standin {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.
namespace {

std::string Fifo() {
  std::string path = testsupport::ProcessDir() + "simhub_output_fifo";
  ::unlink(path.c_str());
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

TEST(OutputFile, RefusesWhatCannotBeWrittenWithoutBlocking) {
  const struct {
    std::string path;
    const char* reason;  // Empty: opens.
  } kCases[] = {
      {testsupport::ProcessDir() + "simhub_output_ok", ""},
      {"/dev/null", ""},
      {"/nonexistent/t.jsonl", "No such file"},
      {"/", "directory"},
      {Fifo(), "FIFO"},  // No reader: would block in a plain open.
  };
  for (const auto& c : kCases) {
    std::string error;
    std::FILE* file = OpenOutputFile(c.path, error);
    EXPECT_EQ(file != nullptr, *c.reason == '\0') << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    if (file != nullptr) std::fclose(file);
  }
}

TEST(OutputFile, TraceReportsEveryFailedWrite) {
  // A btsnoop trace writes its header at once: a full device fails to open.
  LinkTrace full;
  EXPECT_EQ(full.Open({"", "/dev/full", ""}), "/dev/full: No space left on device");
  // JSON lines fail at the first line, and the trace says so afterwards.
  LinkTrace json;
  ASSERT_EQ(json.Open({"/dev/full", "", ""}), "");
  EXPECT_TRUE(json.WriteErrors().empty());
  json.Request("");
  EXPECT_EQ(json.WriteErrors(),
            std::vector<std::string>{"/dev/full: write failed: No space left on device"});
  // One bad path beside a good one: neither is opened.
  LinkTrace mixed;
  const std::string good = testsupport::ProcessDir() + "simhub_output_good.jsonl";
  EXPECT_EQ(mixed.Open({good, "/nonexistent/t.btsnoop", ""}),
            "/nonexistent/t.btsnoop: No such file or directory");
  EXPECT_FALSE(mixed.Active());
}

TEST(ReadRegularFile, RefusesDevicesFifosAndOversizedFiles) {
  const std::string small = testsupport::ProcessDir() + "simhub_read_small";
  std::ofstream(small) << "0123456789";
  const struct {
    std::string path;
    size_t limit;
    const char* reason;  // Empty: reads.
  } kCases[] = {
      {small, 10, ""},
      {small, 9, "larger than the 9 bytes"},
      {"/dev/zero", 1 << 20, "not a regular file"},  // Would grow without end.
      {Fifo(), 1 << 20, "not a regular file"},       // No writer: would block.
      {"/", 1 << 20, "not a regular file"},
      {"/nonexistent/s.json", 1 << 20, "No such file"},
  };
  for (const auto& c : kCases) {
    std::string out;
    std::string error;
    EXPECT_EQ(ReadRegularFile(c.path, c.limit, out, error), *c.reason == '\0') << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    if (*c.reason == '\0') {
      EXPECT_EQ(out, "0123456789");
    }
  }
}

// The JSON-lines trace: each message named, its payload decoded, APCF
// commands field by field, beside the envelope's hex.
std::string Serialized(const google::protobuf::MessageLite& message) {
  return message.SerializeAsString();
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string HciSend(const std::string& raw) {
  tavro_ble_hci_send_cmd hci;
  hci.set_data(raw);
  return Serialized(hci);
}

std::string ScanStart() {
  tavro_ble_scan_start_cmd start;
  start.mutable_settings()->set_scan_mode(52);
  start.set_filter_count(2);
  tavro_ble_scan_filter* filter = start.add_filters();
  filter->set_client_id(7);
  filter->mutable_hci_cmd()->set_data(testmsg::Bytes(
      {0x01, 0x57, 0xFD, 0x09, 0x07, 0x00, 0x02, 0xAA, 0xFE, 0x10, 0xFF, 0xFF, 0xF0}));
  start.add_filters()->set_client_id(8);  // A filter sent without a command.
  return Serialized(start);
}

std::string Config() {
  tavro_ble_config_cmd config;
  config.set_config_value(1);
  return Serialized(config);
}

std::string Stop() {
  tavro_ble_scan_stop_cmd stop;
  stop.set_stop(true);
  return Serialized(stop);
}

AdvReport Heart() {
  AdvReport report;
  report.eventType = 4;
  report.addressType = 1;
  report.address = {0x01, 0x44, 0x33, 0x22, 0x11, 0xC0};
  report.rssi = -61;
  report.data = {0x03, 0x03, 0x0D, 0x18};
  return report;
}

std::string HeartEvent() {
  const Bytes event = EncodeReportEvent(Heart());
  return std::string(event.begin(), event.end());
}

struct JsonCase {
  const char* label;
  bool toHub;
  uint32_t msgId;
  std::string payload;
  const char* msg;
  std::string fields;  // JSON text.
};

TEST(JsonTrace, NamesAndDecodesEveryMessage) {
  const std::string heart = ToHex(EncodeReportEvent(Heart()));
  const JsonCase kCases[] = {
      {"config", true, 601, Config(), "config", R"({"config_value":1})"},
      {"no_payload", true, 602, "", "no_payload", "{}"},
      {"raw_apcf_code_0", true, 603,
       HciSend(testmsg::Bytes({0x00, 0x57, 0xFD, 0x03, 0x05, 0x01, 0x04})), "hci_send",
       R"({"cmd_code":0,"sub_code":64855,"hci":{"hex":"0157fd03050104","opcode":64855,
           "apcf":{"kind":"delete","sub_command":5,"feature":"local_name","action":1,
                   "filter_index":4,"pattern":"","mask":""}}})"},
      {"raw_other_command", true, 603, HciSend(testmsg::Bytes({0x01, 0x03, 0x0C, 0x00})),
       "hci_send", R"({"cmd_code":1,"sub_code":3075,"hci":{"hex":"01030c00","opcode":3075}})"},
      {"scan_start", true, 610, ScanStart(), "scan_start",
       R"({"scan_mode":52,"filter_count":2,"filters":[
           {"client_id":7,"hci":{"hex":"0157fd09070002aafe10fffff0","opcode":64855,
            "apcf":{"kind":"add","sub_command":7,"feature":"service_data","action":0,
                    "filter_index":2,"pattern":"aafe10","mask":"fffff0"}}},
           {"client_id":8}]})"},
      {"raw_apcf_length_wrong", true, 603,
       HciSend(testmsg::Bytes({0x01, 0x57, 0xFD, 0x09, 0x05, 0x00, 0x04})), "hci_send",
       R"({"cmd_code":1,"sub_code":64855,"hci":{"hex":"0157fd09050004","opcode":64855,
           "apcf":{"kind":"malformed"}}})"},
      {"scan_stop", true, 611, Stop(), "scan_stop", R"({"stop":true})"},
      {"adv_results", false, 1102, testmsg::AdvResults(1, {HeartEvent()}), "adv_results",
       R"({"event_count":1,"reports":[{"hex":")" + heart +
           R"(","extended":false,"event_type":4,"address":"C0:11:22:33:44:01",
           "address_type":1,"rssi":-61,"data":"03030d18"}]})"},
      {"hci_error", false, 1109, testmsg::HciError(603, 5), "hci_error",
       R"({"send_event":603,"send_msg":"hci_send","error":5})"},
      {"scan_start_status", false, 1110, testmsg::ScanStartStatus(0), "scan_start_status",
       R"({"status":0})"},
      {"scan_stop_status", false, 1111, testmsg::ScanStopStatus(1), "scan_stop_status",
       R"({"status":1})"},
      {"std_error", false, 130, testmsg::StdError(-3), "std_error", R"({"error":-3})"},
      {"unknown", false, 999, "\x08\x01", "unknown", "{}"},
      {"undecodable", false, 1110, "\xFF", "scan_start_status", R"({"undecodable":true})"},
  };
  for (const JsonCase& c : kCases) {
    const std::string path = testsupport::ProcessDir() + "simhub_trace_" + c.label + ".jsonl";
    const std::string envelope = c.toHub ? testmsg::RequestEnvelope(1, 2, c.msgId, c.payload)
                                         : testmsg::EventEnvelope({{c.msgId, c.payload}});
    {
      LinkTrace trace;
      ASSERT_EQ(trace.Open({path, "", ""}), "");
      if (c.toHub) {
        trace.Request(envelope);
      } else {
        trace.Event(envelope);
      }
    }
    std::ifstream in(path);
    std::string text;
    ASSERT_TRUE(std::getline(in, text)) << c.label;
    const nlohmann::json line = nlohmann::json::parse(text);
    // The keys the Wireshark checks read, as they were.
    EXPECT_GT(line.at("t_us").get<uint64_t>(), 0u) << c.label;
    EXPECT_EQ(line.at("dir"), c.toHub ? "to_hub" : "from_hub") << c.label;
    EXPECT_EQ(line.at("msg_id"), c.msgId) << c.label;
    EXPECT_EQ(line.at("hex"), ToHex(AsBytes(envelope))) << c.label;
    EXPECT_EQ(line.at("msg"), c.msg) << c.label;
    EXPECT_EQ(line.at("fields"), nlohmann::json::parse(c.fields)) << c.label;
  }
}

// Raw commands in the btsnoop trace are HCI command packets, whatever the
// command code in front of them.
TEST(BtsnoopTrace, RawCommandIsAnHciCommand) {
  const std::string path = testsupport::ProcessDir() + "simhub_trace_raw.btsnoop";
  const Bytes raw = {0x00, 0x57, 0xFD, 0x03, 0x05, 0x01, 0x04};
  {
    LinkTrace trace;
    ASSERT_EQ(trace.Open({"", path, ""}), "");
    trace.Request(
        testmsg::RequestEnvelope(1, 2, 603, HciSend(std::string(raw.begin(), raw.end()))));
  }
  std::string file;
  std::string error;
  ASSERT_TRUE(ReadRegularFile(path, 1 << 20, file, error)) << error;
  const CaptureContents capture =
      ParseBtsnoop(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  EXPECT_EQ(capture.error, "");
  EXPECT_EQ(capture.records, 1u);
  // After the file header (16 bytes) and the record header (24), the packet.
  ASSERT_EQ(file.size(), 16u + 24u + raw.size());
  EXPECT_EQ(ToHex(AsBytes(file.substr(40))), "0157fd03050104");

  // Wireshark reads it as the vendor command, not as an unknown packet type.
  const std::string tshark = testsupport::FindOnPath("tshark");
  if (tshark.empty()) GTEST_SKIP() << "no tshark";
  const testsupport::ChildRun run = testsupport::RunChild(
      {tshark, "-n", "-r", path, "-T", "fields", "-e", "hci_h4.type", "-e", "bthci_cmd.opcode"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0x01\t0xfd57\n");
}

}  // namespace
}  // namespace standin
