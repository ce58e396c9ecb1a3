// Links against the installed package and opens the link to the host
// stand-in's simulated hub: exits 0 when the link opened.

#include <SscBleClient.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
  OpenBleSsc([](const std::vector<uint8_t>&) {});
  const bool opened = static_cast<bool>(interceptEvents);
  const uint8_t command[] = {0x00, 0x04, 0x00};  // Sub-code 4: a request without payload.
  SendRequestToSsc(command, sizeof(command));
  CloseBleSsc();
  std::puts(opened ? "package consumer: link opened" : "package consumer: no link");
  return opened ? 0 : 1;
}
