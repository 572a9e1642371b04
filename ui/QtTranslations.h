#pragma once

// Qt's own texts (the file dialog, the buttons of the message boxes) in Chinese like the rest of
// the window, whatever the system's locale. Installs Qt's catalogue once per application; false
// when it is missing.
namespace QtTranslations {
bool install();
} // namespace QtTranslations
