#pragma once
// The single-download call's result codes: 0 for success, 1 to 6 for the step that failed.
// The error table gives each error's code, so they live below that call.

namespace bf {

inline constexpr int kHttpOk = 0;
inline constexpr int kHttpCreateFailed = 1;
inline constexpr int kHttpBindFailed = 2;
inline constexpr int kHttpConnectFailed = 3;
inline constexpr int kHttpSendFailed = 4;
inline constexpr int kHttpIncomplete = 5;
inline constexpr int kHttpBadResponse = 6;

}  // namespace bf
