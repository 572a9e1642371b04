#pragma once

#include <array>

// Service language codes of the seven targets, indexed like the window's radio buttons.
inline constexpr std::array<const char*, 7> DST = {"zh", "en", "jp", "wyw", "ru", "kor", "cht"};
