#pragma once

// A recording fake of the sensor-hub client API: it captures every log line
// and every request, and lets a test script the lookup's answer and the
// connection's behaviour. All state is process-wide, like the library's.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "qsh_interface.h"
#include "sensor_uid.h"

namespace fake {

constexpr sensor_uid kSuid = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};

// A log line as written, with its source line number replaced by "N":
// "SendRequestToSsc:N, SendRequestToSsc: invalid data length 2".
struct LogLine {
  int level;
  std::string text;
  bool operator==(const LogLine& other) const { return level == other.level && text == other.text; }
};

// Lets test failures show a line as "<level> <text>".
inline void PrintTo(const LogLine& line, std::ostream* os) {
  *os << line.level << " \"" << line.text << "\"";
}

struct SentRequest {
  sensor_uid suid;
  bool wakeup;
  std::string bytes;
};

class FakeConnection final : public qsh_interface {
 public:
  FakeConnection();
  ~FakeConnection() override;

  void bind_sensor_callbacks(sensor_uid suid, resp_cb resp, error_cb error,
                             event_cb event) override;
  void send_sensor_request(sensor_uid suid, bool wakeup, std::string request) override;
  bool is_reconnecting() override;

  // Calls the bound event callback on the calling thread.
  void Deliver(const std::string& envelope, uint64_t timestamp = 0);
  event_cb BoundEvent();
  std::vector<SentRequest> Requests();
  int BindCount();

  void SetReconnecting(bool reconnecting);
  // Makes the next `count` sends throw std::runtime_error.
  void ThrowOnSend(int count);

 private:
  std::mutex mutex_;
  event_cb event_;
  int binds_ = 0;
  bool reconnecting_ = false;
  int throwsLeft_ = 0;
  std::vector<SentRequest> requests_;
};

enum class LookupAnswer {
  kInline,  // Answered inside request_suid, before the caller waits.
  kThread,  // Answered on a thread of the lookup after `answerDelay`.
  kNever,   // Never answered.
  kThrow,   // request_suid throws std::runtime_error.
};

struct LookupScript {
  LookupAnswer answer = LookupAnswer::kInline;
  std::chrono::milliseconds answerDelay{0};
  std::vector<sensor_uid> suids = {kSuid};
  int answerCount = 1;  // How many times the lookup answers.
};

// Resets every setting, record and count. Tests call ResetLibraryAndFake()
// (library_state.h), which also takes the library's link down first.
void Reset();

void SetLookupScript(const LookupScript& script);
std::vector<std::string> LookedUpDatatypes();
int LookupsAlive();

// When set, qsh_interface::create returns null.
void SetCreateFails(bool fails);
// The most recently created connection still alive, or null.
FakeConnection* LatestConnection();
// Every connection not yet destroyed, oldest first.
std::vector<FakeConnection*> AliveConnections();
int ConnectionsCreated();
int ConnectionsDestroyed();

std::string WithoutLineNumber(const std::string& text);

std::vector<LogLine> Logs();
void ClearLogs();
// Log lines whose text contains `needle`.
std::vector<LogLine> LogsContaining(const std::string& needle);

struct LogSettings {
  std::string tag;
  int level = -1;
  bool stderrLogging = false;
  int calls = 0;                        // set_* calls in total.
  size_t linesLoggedBeforeLastSet = 0;  // Log lines recorded when the latest set_* ran.
};
LogSettings CurrentLogSettings();

}  // namespace fake
