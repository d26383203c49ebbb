#pragma once
// Exit ends the whole process, so the tests that press it run in a child: this test program
// started again with "--exit-scenario NAME ADDRESS". A fresh process, not a fork, since a fork
// would copy locks held by the test servers' and Qt's threads and could hang in the child.

#include <string>

namespace bf {

// In the child: runs the scenario and returns the exit code for when it does not end the
// process itself (it should).
int RunExitScenario(const std::string& name, const std::string& address);

// In the test: runs the scenario in a child with the current directory and environment;
// returns the child's exit code; its standard output goes to *out.
int RunExitScenarioInChild(const std::string& name, const std::string& address = "",
                           std::string* out = nullptr);

inline constexpr int kScenarioNotEnded = 9;

}  // namespace bf
