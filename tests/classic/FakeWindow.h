#pragma once
// Window services for the fetch tests: a settable address, and a log of what the fetch did
// to the window, in order.

#include <functional>
#include <string>
#include <vector>

#include "classic/WindowServices.h"

namespace bf {

struct ShownMessage {
  Text text;
  Text title;
  int flags = 0;
};

class FakeWindow : public FetchWindow {
 public:
  explicit FakeWindow(Text address = Text()) : address(std::move(address)) {}

  Text ReadUrlBox() override {
    ++urlReads;
    return address;
  }
  void SetStatus(const Text& text) override {
    statuses.push_back(text);
    log.push_back("status " + text);
  }
  void ProcessPendingEvents() override {
    ++eventPoints;
    log.push_back("events");
    if (onEvents) onEvents(eventPoints);
  }
  void ShowMessage(const Text& text, const Text& title, int flags) override {
    messages.push_back({text, title, flags});
    log.push_back("message " + title);
  }
  void Pause(int milliseconds) override { log.push_back("pause " + std::to_string(milliseconds)); }

  Text address;
  int urlReads = 0;
  int eventPoints = 0;
  std::vector<Text> statuses;
  std::vector<ShownMessage> messages;
  std::vector<std::string> log;
  // Runs at each event point with its 1-based number: stands for what the user did meanwhile.
  std::function<void(int)> onEvents;
};

}  // namespace bf
