#pragma once
// The program's version, as the build names it.

namespace bf {

inline constexpr const char* kVersion = BF_VERSION;

}  // namespace bf
